# Windows: each companion is a DLL under the name that the plug-in's delay-import table gives
# it, in lib/ beside the plug-in, exporting only its own code (not that of the static
# libraries in it). Its link also writes the list of its exports; from the companion's own
# functions in it dlltool makes the delay-import library <name>_delay that the plug-in links
# instead of the DLL's import library: calls then go through the linker's lazy thunks, and
# the DLL is not loaded with the plug-in.
find_program(DLLTOOL_PROGRAM NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)

function(companion_platform_settings name)
    set_target_properties(${name} PROPERTIES PREFIX ""
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set(delay_library ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${name}.delay.a)
    target_link_options(${name} PRIVATE -Wl,--output-def,${exports} -Wl,--exclude-libs,ALL)
    set(delay_imports ${CMAKE_CURRENT_BINARY_DIR}/${name}.delay.def)
    # The list is written after each link, so a change of its script must relink.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
                 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DelayImportList.cmake)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DINPUT=${exports} -DOUTPUT=${delay_imports}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DelayImportList.cmake
        # Named relative to its folder: dlltool names the library's symbols after the path it
        # is given, and a build folder's path must not end up in the plug-in.
        COMMAND ${DLLTOOL_PROGRAM} -d ${delay_imports} -D $<TARGET_FILE_NAME:${name}>
                -y lib${name}.delay.a
        WORKING_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}
        BYPRODUCTS ${delay_library}
        COMMENT "Making the delay-import library of $<TARGET_FILE_NAME:${name}>"
        VERBATIM)
    add_library(${name}_delay INTERFACE)
    target_link_libraries(${name}_delay INTERFACE ${delay_library})
    add_dependencies(${name}_delay ${name})
endfunction()
