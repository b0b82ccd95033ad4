# Linux: a version script keeps GetMBPlugin the only dynamic symbol.
set_target_properties(ScannerPlugin PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../ScannerPlugin.map)
target_link_options(ScannerPlugin PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/../ScannerPlugin.map)
