# Writes OUTPUT, the export list from which a companion's delay-import library is made: the
# companion's own functions (those of namespace Quellon) from the list that its link wrote
# (INPUT). Template code of the C++ runtime that the companion happens to export too, and its
# data, stay out, so that no call of the plug-in can ever be bound to the companion by accident.
file(STRINGS ${INPUT} lines)
set(kept "EXPORTS\n")
foreach(line IN LISTS lines)
    if(line MATCHES "[ \t]DATA([ \t]|$)")
        continue()
    endif()
    if(line MATCHES "^[ \t]+(_ZNK?7Quellon[^ \t]*)")
        string(APPEND kept "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
if(kept STREQUAL "EXPORTS\n")
    message(FATAL_ERROR "${INPUT} exports no function of namespace Quellon")
endif()
file(WRITE ${OUTPUT} "${kept}")
