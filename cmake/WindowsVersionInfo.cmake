# The product's details, and a version resource (Properties > Details) in every Windows
# program and library that ships: packaging/windows/VersionInfo.rc.in configured per target
# and compiled by the toolchain's windres. The installer takes the same details.
set(PRODUCT_NAME "Quellon Scanner Plug-in")
set(PRODUCT_COMPANY "Quellon")
set(PRODUCT_COPYRIGHT "Copyright 2026 The Quellon scanner plug-in developers")

enable_language(RC)

#   windows_version_info(TARGET FILE_NAME DESCRIPTION)
function(windows_version_info target file_name description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(VERSION_FILE_TYPE VFT_DLL)
    else()
        set(VERSION_FILE_TYPE VFT_APP)
    endif()
    set(VERSION_FILE_NAME ${file_name})
    set(VERSION_FILE_DESCRIPTION ${description})
    get_filename_component(VERSION_INTERNAL_NAME ${file_name} NAME_WE)
    set(rc ${CMAKE_BINARY_DIR}/version-info/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/VersionInfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# The command-line tools' application manifest (packaging/windows/LongPathAware.manifest):
# paths past MAX_PATH where the machine enables them, and no installer heuristics.
function(windows_long_path_manifest target)
    set(rc ${CMAKE_BINARY_DIR}/version-info/${target}-manifest.rc)
    file(WRITE ${rc}
         "1 24 \"${PROJECT_SOURCE_DIR}/packaging/windows/LongPathAware.manifest\"\n")
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
                 ${PROJECT_SOURCE_DIR}/packaging/windows/LongPathAware.manifest)
endfunction()

windows_long_path_manifest(mbhost)
windows_long_path_manifest(qlsign)

windows_version_info(mbhost mbhost.exe "Message-bus host for the scanner plug-in")
windows_version_info(qlsign qlsign.exe "QLSign signing tool")
windows_version_info(ScannerPlugin ScannerPlugin.dll "Scanner plug-in of the message bus")
windows_version_info(QuellonProductUtilities QuellonProductUtilities.dll
                     "Product utility library")
windows_version_info(QuellonSystemUtilities QuellonSystemUtilities.dll "System utility library")
windows_version_info(demo_scanner avscan "Demo scanner program")
