# Fails unless the DLL LIBRARY exports the plug-in entry point alone and imports neither
# companion library when it is loaded: both are named only by its delay-import tables, which
# the linker's thunks use on the first call. OBJDUMP is the toolchain's objdump.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

set(expected "_Z11GetMBPluginSt10shared_ptrIN7Quellon9Utilities28IMessageBusCallbackConnectorEE")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(.*)" names "${headers}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]*" exports "\n${CMAKE_MATCH_1}")
list(LENGTH exports count)
if(NOT count EQUAL 1 OR NOT exports MATCHES "\\] ${expected}$")
    message(FATAL_ERROR "${LIBRARY} must export only ${expected}; it exports:${exports}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
foreach(companion IN ITEMS QuellonProductUtilities.dll QuellonSystemUtilities.dll)
    if(imports MATCHES "${companion}")
        message(FATAL_ERROR "${LIBRARY} imports ${companion} at load time: ${imports}")
    endif()
    file(STRINGS ${LIBRARY} named REGEX "^${companion}$")
    if(NOT named)
        message(FATAL_ERROR "${LIBRARY} does not name ${companion} for delay loading")
    endif()
endforeach()
