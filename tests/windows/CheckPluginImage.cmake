# Fails unless the plug-in DLL (LIBRARY) exports GetMBPlugin alone, under its decorated name,
# and names neither companion library among the DLLs that Windows loads with it. OBJDUMP is
# the toolchain's objdump; COMPANIONS lists the companions' file names.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

set(expected "_Z11GetMBPluginSt10shared_ptrIN7Quellon9Utilities28IMessageBusCallbackConnectorEE")
# Export table rows: "[   0] name" (the rows with "+base[" are the address table).
string(REGEX MATCHALL "\n[\t ]+\\[ *[0-9]+\\] [^\n+][^\n]*" rows "${headers}")
set(exports "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n[\t ]+\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exports "${name}")
endforeach()
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} must export only ${expected}; it exports: ${exports}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
    message(FATAL_ERROR "no import table found in ${LIBRARY}")
endif()
foreach(companion IN LISTS COMPANIONS)
    string(TOLOWER "${companion}" companion)
    foreach(import IN LISTS imports)
        string(TOLOWER "${import}" import)
        if(import STREQUAL "dll name: ${companion}")
            message(FATAL_ERROR "${LIBRARY} imports ${companion} at load time")
        endif()
    endforeach()
endforeach()
