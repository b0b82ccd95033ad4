# Writes CompanionImportNames.h: for each row of CompanionImportList.h, the name under which its
# companion library exports the function, read from the library's dynamic symbol table, so that
# no compiler's spelling of a signature is written by hand. A function counts as found when the
# demangled exported name is the function's qualified name followed by its parameter list (or
# an ABI tag); anything but exactly one such name fails with a message naming the function.
#
#   cmake -DLIST=CompanionImportList.h -DOUTPUT=CompanionImportNames.h -DNM=nm -DCXXFILT=c++filt
#         "-DLIBRARIES=PRODUCT_UTILITIES=/path/libA.so;SYSTEM_UTILITIES=/path/libB.so"
#         -P CompanionImportNames.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required LIST OUTPUT NM CXXFILT LIBRARIES)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "CompanionImportNames.cmake: -D${required}=... is missing")
    endif()
endforeach()

file(READ "${LIST}" list_text)
string(REPLACE "\\\n" " " list_text "${list_text}")

set(header "// Written by the build from CompanionImportList.h and the companion libraries'\n")
string(APPEND header "// dynamic symbol tables (Source/linux/CompanionImportNames.cmake); do not edit.\n")
string(APPEND header "#pragma once\n\n#include \"CompanionImportList.h\"\n")

foreach(entry IN LISTS LIBRARIES)
    string(REGEX MATCH "^([A-Z_]+)=(.+)$" matched "${entry}")
    if(NOT matched)
        message(FATAL_ERROR "CompanionImportNames.cmake: '${entry}' is not GROUP=library")
    endif()
    set(group "${CMAKE_MATCH_1}")
    set(library "${CMAKE_MATCH_2}")
    get_filename_component(library_name "${library}" NAME)

    string(REGEX MATCH "#define QUELLON_${group}_FUNCTIONS\\(FUNCTION\\)[^\n]*" rows "${list_text}")
    string(REGEX MATCHALL "FUNCTION\\(([A-Za-z0-9_:]+)\\)" rows "${rows}")
    if(NOT rows)
        message(FATAL_ERROR "${LIST}: no rows in QUELLON_${group}_FUNCTIONS")
    endif()

    execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${library}"
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "${NM} could not read ${library}: ${error}")
    endif()
    # Functions only: "name type value size" with type T (text) or W (weak).
    string(REGEX MATCHALL "[^\n ]+ [TW] [^\n]*" symbols "${symbols}")
    set(mangled_names "")
    foreach(symbol IN LISTS symbols)
        string(REGEX REPLACE " .*" "" symbol "${symbol}")
        string(APPEND mangled_names "${symbol}\n")
    endforeach()
    set(names_file "${OUTPUT}.${group}.names")
    file(WRITE "${names_file}" "${mangled_names}")
    execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${names_file}"
                    OUTPUT_VARIABLE demangled_names RESULT_VARIABLE failed ERROR_VARIABLE error)
    file(REMOVE "${names_file}")
    if(failed)
        message(FATAL_ERROR "${CXXFILT} failed on the names of ${library}: ${error}")
    endif()
    string(REPLACE "\n" ";" mangled_names "${mangled_names}")
    string(REPLACE "\n" ";" demangled_names "${demangled_names}")

    string(APPEND header "\n#define QUELLON_${group}_LIBRARY \"${library_name}\"\n")
    string(APPEND header "#define QUELLON_${group}_IMPORTS(IMPORT)")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^FUNCTION\\((.*)\\)$" "\\1" function "${row}")
        set(qualified "Quellon::Utilities::${function}")
        string(LENGTH "${qualified}" qualified_length)
        set(found "")
        set(found_demangled "")
        set(index 0)
        foreach(demangled IN LISTS demangled_names)
            string(FIND "${demangled}" "${qualified}" position)
            string(LENGTH "${demangled}" length)
            set(next "")
            if(position EQUAL 0 AND length GREATER qualified_length)
                string(SUBSTRING "${demangled}" ${qualified_length} 1 next)
            endif()
            if(next STREQUAL "(" OR next STREQUAL "[")
                list(GET mangled_names ${index} name)
                list(APPEND found "${name}")
                list(APPEND found_demangled "${demangled}")
            endif()
            math(EXPR index "${index} + 1")
        endforeach()
        list(LENGTH found count)
        if(count EQUAL 0)
            message(FATAL_ERROR "Companion import ${function}: ${library_name} exports no "
                                "function ${qualified}")
        elseif(count GREATER 1)
            string(REPLACE ";" "\n    " found_demangled "${found_demangled}")
            message(FATAL_ERROR "Companion import ${function}: ${library_name} exports "
                                "${count} functions of that name, the import cannot choose:\n"
                                "    ${found_demangled}")
        endif()
        string(APPEND header " \\\n    IMPORT(${function}, \"${found}\")")
    endforeach()
    string(APPEND header "\n")
endforeach()

# Rewritten only when it changes, so that the plug-in is not rebuilt after every companion link.
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
