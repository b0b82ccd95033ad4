# Fails unless each of LIBRARIES (a list) resolves every relocation at load (BIND_NOW) and has a
# read-only relocation segment (GNU_RELRO).
foreach(library IN LISTS LIBRARIES)
    execute_process(COMMAND readelf -d -l -W ${library} OUTPUT_VARIABLE headers
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "readelf failed on ${library}")
    endif()
    if(NOT headers MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT headers MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
        message(FATAL_ERROR "${library} is not linked with -z now: its dynamic section has no BIND_NOW")
    endif()
    if(NOT headers MATCHES "GNU_RELRO")
        message(FATAL_ERROR "${library} has no GNU_RELRO segment")
    endif()
endforeach()
