# Linux: the system services through the C library and the dynamic loader, and the delay-load
# machinery that the linker does not make here, built by the plug-in's own tables.
set(SECURE_LOADING_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlatformLinux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SealedCopy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MappedModule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WritersFromBefore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DelayLoadEntryPoints.cpp)
set(SECURE_LOADING_PLATFORM_LIBRARIES trusted_place)

# How the plug-in reaches its two companion libraries: its own definitions of the companion
# functions that it calls, each calling through its library's import table, so that neither
# library is loaded with the plug-in and the first call into either loads it securely.
# Their exported names come from the built libraries themselves.
find_program(CXXFILT_PROGRAM c++filt REQUIRED)
set(companion_import_names ${CMAKE_CURRENT_BINARY_DIR}/generated/CompanionImportNames.h)
add_custom_command(
    OUTPUT ${companion_import_names}
    COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_CURRENT_LIST_DIR}/CompanionImportList.h
            -DOUTPUT=${companion_import_names} -DNM=${CMAKE_NM} -DCXXFILT=${CXXFILT_PROGRAM}
            "-DLIBRARIES=PRODUCT_UTILITIES=$<TARGET_FILE:QuellonProductUtilities>;SYSTEM_UTILITIES=$<TARGET_FILE:QuellonSystemUtilities>"
            -P ${CMAKE_CURRENT_LIST_DIR}/CompanionImportNames.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/CompanionImportList.h
            ${CMAKE_CURRENT_LIST_DIR}/CompanionImportNames.cmake
            QuellonProductUtilities QuellonSystemUtilities
    COMMENT "Reading the companion functions' exported names"
    VERBATIM)
add_library(companion_imports STATIC ${CMAKE_CURRENT_LIST_DIR}/CompanionImports.cpp
                                     ${companion_import_names})
target_include_directories(companion_imports PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(companion_imports PUBLIC secure_loading interfaces PRIVATE qlsign_verifier)
target_compile_options(companion_imports PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
                                                 $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
