# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): completes the
# -dbgsym package that CPack's DEB generator makes, which Debian's tools would refuse as it
# comes. CMake 3.25 writes its md5sums with the absolute staging paths (so dpkg --verify checks
# nothing), gives it no copyright or changelog, keeps the .debug files executable, and knows
# only the debug information it split off itself, not that of the files signed in the build.
# This unpacks it, adds the signed files' debug information under their build IDs (the
# companion libraries and the demo scanner, whose .debug files the build made before signing),
# sets the modes, the doc link, Build-Ids, Installed-Size and relative md5sums, and packs it
# again with dpkg-deb, which takes its time stamps from SOURCE_DATE_EPOCH as CPack does.
#
# From CPackConfig.cmake: CPACK_PACKAGE_FILES (what cpack made) and CPACK_SCANNER_DEBUG_LIST
# (a file that names the signed files' .debug files, one a line).

function(fail message)
    message(FATAL_ERROR "completing the -dbgsym package: ${message}")
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        fail("${command}: ${errors}")
    endif()
    set(run_output "${output}" PARENT_SCOPE)
endfunction()

function(complete_debug_package package)
    get_filename_component(package_dir ${package} DIRECTORY)
    set(root ${package_dir}/dbgsym-root)
    file(REMOVE_RECURSE ${root})
    run(dpkg-deb --raw-extract ${package} ${root})
    file(READ ${root}/DEBIAN/control control)
    string(REGEX MATCH "(^|\n)Package: ([^\n]+)" found "${control}")
    set(name ${CMAKE_MATCH_2})
    if(name STREQUAL "")
        fail("${package} has no Package field")
    endif()

    # The signed files' debug information, found by debuggers under its build ID.
    string(REGEX MATCH "(^|\n)Build-Ids: ([^\n]+)" found "${control}")
    set(build_ids "${CMAKE_MATCH_2}")
    file(STRINGS ${CPACK_SCANNER_DEBUG_LIST} debug_files)
    foreach(debug IN LISTS debug_files)
        if(NOT EXISTS ${debug})
            fail("${debug} does not exist")
        endif()
        run(readelf --notes --wide ${debug})
        if(NOT run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
            fail("${debug} has no build ID")
        endif()
        set(target ${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
        file(MAKE_DIRECTORY ${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1})
        file(COPY_FILE ${debug} ${target})
        string(APPEND build_ids " ${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endforeach()
    string(STRIP "${build_ids}" build_ids)
    string(REGEX REPLACE "(^|\n)Build-Ids: [^\n]+" "\\1Build-Ids: ${build_ids}" control "${control}")

    # Its copyright and changelog are the main package's, which it depends on: its doc folder
    # is a link to that package's, as debhelper makes it (a debug package holds .debug files
    # only).
    string(REGEX MATCH "(^|\n)Depends: ([^ \n]+) \\(= " found "${control}")
    set(main_package ${CMAKE_MATCH_2})
    if(NOT name STREQUAL "${main_package}-dbgsym")
        fail("${name} does not depend on its main package with its exact version")
    endif()
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${main_package} ${root}/usr/share/doc/${name} SYMBOLIC)

    # Modes as dpkg installs them: folders 755, files 644 (nothing in it is run), and the
    # md5sums and installed size of what is there now.
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE ${root} ${root}/usr/*)
    list(REMOVE_ITEM folders ${files})
    list(REMOVE_ITEM files usr/share/doc/${name})
    list(SORT files)
    set(md5sums "")
    set(kilobytes 0)
    foreach(file IN LISTS files)
        file(CHMOD ${root}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${root}/${file} md5)
        string(APPEND md5sums "${md5}  ${file}\n")
        file(SIZE ${root}/${file} size)
        math(EXPR kilobytes "${kilobytes} + (${size} + 1023) / 1024")
    endforeach()
    foreach(folder IN LISTS folders)
        file(CHMOD ${root}/${folder} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        math(EXPR kilobytes "${kilobytes} + 1")
    endforeach()
    math(EXPR kilobytes "${kilobytes} + 1") # the doc link
    string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+" "\\1Installed-Size: ${kilobytes}" control
           "${control}")
    file(WRITE ${root}/DEBIAN/control "${control}")
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

    # The members compressed with CPack's method, at the fastest level: level 9 makes the
    # package 10 % smaller (9.5 instead of 10.5 MB) in ten times the time (4.2 s instead of
    # 0.4 s of CPU here), which every package test would pay.
    run(ar t ${package})
    if(NOT run_output MATCHES "data\\.tar\\.([a-z0-9]+)")
        fail("no data member in ${package}: ${run_output}")
    endif()
    set(compression ${CMAKE_MATCH_1})
    if(compression STREQUAL "gz")
        set(compression gzip)
    endif()
    file(REMOVE ${package})
    run(dpkg-deb --root-owner-group -Z${compression} -z1 --build ${root} ${package})
    file(REMOVE_RECURSE ${root})
endfunction()

set(completed 0)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "-dbgsym_[^/]*\\.ddeb$")
        complete_debug_package(${package})
        math(EXPR completed "${completed} + 1")
    endif()
endforeach()
if(completed EQUAL 0)
    fail("cpack made no -dbgsym package: ${CPACK_PACKAGE_FILES}")
endif()
