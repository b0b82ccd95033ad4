# The same commit gives the same files, whichever folder it is built in and whenever
# (scripts/check-reproducible checks it):
#
# - SCANNER_SOURCE_DATE_EPOCH, the time that stands for "now" wherever a file records one: the
#   environment's SOURCE_DATE_EPOCH when set, else the time of the source tree's last commit
#   (taken when configuring). It dates the Debian packages' members, the Windows programs' and
#   libraries' PE headers, the files in the Windows installer and .zip, and the Authenticode
#   signing time.
# - The source and build folders are written into objects (debug information, __FILE__) as
#   "." and "build".
# - Run paths are relative to the file ($ORIGIN, tools/mbhost), the same in the build tree as
#   installed.
set(SCANNER_WITH_DATE "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(SCANNER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
    set(epoch_origin "SOURCE_DATE_EPOCH")
else()
    find_package(Git QUIET)
    set(SCANNER_SOURCE_DATE_EPOCH "")
    if(GIT_EXECUTABLE)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                        RESULT_VARIABLE git_status OUTPUT_VARIABLE SCANNER_SOURCE_DATE_EPOCH
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT git_status EQUAL 0)
            set(SCANNER_SOURCE_DATE_EPOCH "")
        endif()
    endif()
    set(epoch_origin "the last commit")
endif()
if(SCANNER_SOURCE_DATE_EPOCH STREQUAL "")
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git history of ${PROJECT_SOURCE_DIR}: the "
                    "packages and the Windows files record the time they are made, and no two "
                    "builds are alike. Set SOURCE_DATE_EPOCH (seconds since 1970) to rebuild a "
                    "release identically.")
elseif(NOT SCANNER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${SCANNER_SOURCE_DATE_EPOCH}\"; it must be a "
                        "number of seconds since 1970")
else()
    message(STATUS "Dates in the built files: ${SCANNER_SOURCE_DATE_EPOCH}, from ${epoch_origin}")
    # The linker dates each PE file from it, and so do objcopy and strip when they rewrite one
    # (GNU binutils read SOURCE_DATE_EPOCH, and take the time of day without it); ELF files
    # hold no date. SCANNER_WITH_DATE goes before such a command in a build step.
    if(WIN32)
        set(SCANNER_WITH_DATE ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SCANNER_SOURCE_DATE_EPOCH})
        foreach(language IN ITEMS C CXX)
            set(CMAKE_${language}_LINKER_LAUNCHER ${SCANNER_WITH_DATE})
        endforeach()
    endif()
endif()

# The longer folder last: the compiler tries the last map first, so a build folder inside the
# source folder is written as "build", not as "./build".
set(prefix_maps "${PROJECT_SOURCE_DIR}=." "${CMAKE_BINARY_DIR}=build")
string(LENGTH "${PROJECT_SOURCE_DIR}" source_length)
string(LENGTH "${CMAKE_BINARY_DIR}" build_length)
if(source_length GREATER build_length)
    list(REVERSE prefix_maps)
endif()
foreach(map IN LISTS prefix_maps)
    add_compile_options(-ffile-prefix-map=${map})
endforeach()
