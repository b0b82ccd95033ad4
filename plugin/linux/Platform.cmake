# Linux: a version script keeps GetMBPlugin the only dynamic symbol; relocations are resolved at
# load and then made read-only, so that no later write can redirect a call.
set_target_properties(ScannerPlugin PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../ScannerPlugin.map)
target_link_options(ScannerPlugin PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/../ScannerPlugin.map -Wl,-z,relro,-z,now)
