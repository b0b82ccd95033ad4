# Windows: GetMBPlugin is marked for export, which leaves every other symbol unexported. The
# DLL carries the name the host loads, beside its companions in lib/.
set_target_properties(ScannerPlugin PROPERTIES PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
