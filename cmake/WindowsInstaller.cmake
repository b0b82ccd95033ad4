# The Windows installer (NSIS, Debian's makensis) and a .zip of the same folder, in
# package/ of the build tree:
#   scanner-plugin-<version>-win32-setup.exe   installs into one folder, with an uninstaller
#   scanner-plugin-<version>-win32.zip         that folder's files
# Every .exe and .dll in them, the installer and its uninstaller get the build's Authenticode
# signature (cmake/Authenticode.cmake); the companions and the demo scanner inside carry both of
# theirs already.
find_program(MAKENSIS_EXECUTABLE makensis REQUIRED)
find_program(ZIP_EXECUTABLE zip REQUIRED)

set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_name scanner-plugin-${PROJECT_VERSION}-win32)
set(INSTALLER_FILE ${package_dir}/${package_name}-setup.exe)
set(installer_zip ${package_dir}/${package_name}.zip)
set(stage ${package_dir}/${package_name})

set(SIGN_COMMAND "${AUTHENTICODE_SIGN_COMMAND}")

set(program_targets mbhost qlsign ScannerPlugin QuellonProductUtilities QuellonSystemUtilities)
set(program_files "")
foreach(target IN LISTS program_targets)
    list(APPEND program_files $<TARGET_FILE:${target}>)
endforeach()
list(APPEND program_files ${QLSIGN_WINDOWS_RUNTIME_DLL_FILES})
set(staged_runtime_dlls ${QLSIGN_WINDOWS_RUNTIME_DLLS})
list(TRANSFORM staged_runtime_dlls PREPEND ${stage}/)
set(demo_files ${DEMO_PRODUCT_DIR}/texts.json ${DEMO_PRODUCT_DIR}/profiles.json
               ${DEMO_PRODUCT_DIR}/avscan)

# The installer's list of the files it installs, each with its index (the installer holds each
# one open in a variable of that number), its path in the staged folder and its path below the
# install folder; the uninstaller removes exactly those.
set(installed_names "")
foreach(target IN LISTS program_targets)
    list(APPEND installed_names $<TARGET_FILE_NAME:${target}>)
endforeach()
foreach(file IN LISTS QLSIGN_WINDOWS_RUNTIME_DLL_FILES)
    get_filename_component(name ${file} NAME)
    list(APPEND installed_names ${name})
endforeach()
foreach(file IN LISTS demo_files)
    get_filename_component(name ${file} NAME)
    list(APPEND installed_names demo-product/${name})
endforeach()
set(PRODUCT_FILES "")
set(HELD_VARIABLES "")
set(index 0)
foreach(name IN LISTS installed_names)
    string(REPLACE "/" "\\" windows_name "${name}")
    string(APPEND PRODUCT_FILES "    !insertmacro \${_action} ${index} \"${name}\" \"${windows_name}\"\n")
    string(APPEND HELD_VARIABLES "Var held${index}\n")
    math(EXPR index "${index} + 1")
endforeach()
# What may be at the top of a folder that holds the product already.
set(PRODUCT_ENTRIES "")
foreach(name IN LISTS installed_names)
    if(NOT name MATCHES "/")
        string(APPEND PRODUCT_ENTRIES "    StrCmp $R0 \"${name}\" product_entry\n")
    endif()
endforeach()
string(APPEND PRODUCT_ENTRIES "    StrCmp $R0 \"demo-product\" product_entry\n")
set(INSTALLER_STAGE ${stage})
set(VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
# The licence the installer shows, when the source tree has one.
set(LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
# The permissions of every folder the installer makes, as SDDL: owned by Administrators; SYSTEM,
# Administrators and TrustedInstaller may do anything, Users may read and run, and nothing comes
# from the folder above (P). What is made inside inherits them (OICI).
set(INSTALL_FOLDER_SDDL
    "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICI;0x1200a9;;;BU)")
set(sign_staged "")
foreach(target IN ITEMS mbhost qlsign ScannerPlugin)
    authenticode_append_steps(sign_staged ${stage}/$<TARGET_FILE_NAME:${target}>)
endforeach()
foreach(dll IN LISTS QLSIGN_WINDOWS_RUNTIME_DLL_FILES)
    get_filename_component(name ${dll} NAME)
    authenticode_append_steps(sign_staged ${stage}/${name})
endforeach()
set(date_staged "")
if(NOT SCANNER_SOURCE_DATE_EPOCH STREQUAL "")
    set(date_staged COMMAND find ${stage} -exec touch -h -d @${SCANNER_SOURCE_DATE_EPOCH} {} +)
endif()
set(zip_list ${CMAKE_BINARY_DIR}/package-zip-files.txt)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi.in
               ${CMAKE_BINARY_DIR}/installer.nsi.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installer.nsi
     INPUT ${CMAKE_BINARY_DIR}/installer.nsi.configured)

add_custom_command(
    OUTPUT ${INSTALLER_FILE} ${installer_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/demo-product
    COMMAND ${CMAKE_COMMAND} -E copy ${program_files} ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${demo_files} ${stage}/demo-product
    # Their debug information stays in the build tree (for the runtime DLLs, the toolchain's,
    # most of their size). The companions and the scanner are signed and came without it.
    COMMAND ${SCANNER_WITH_DATE} ${CMAKE_STRIP} --strip-debug ${stage}/$<TARGET_FILE_NAME:mbhost>
            ${stage}/$<TARGET_FILE_NAME:qlsign> ${stage}/$<TARGET_FILE_NAME:ScannerPlugin>
            ${staged_runtime_dlls}
    # Every .exe and .dll shipped carries an Authenticode signature; the companions and the
    # scanner have theirs from the build, after their QLSign signature.
    ${sign_staged}
    # Dated SCANNER_SOURCE_DATE_EPOCH, which the installer and the .zip record, and put into
    # the .zip in the order of their names, so that a rebuild makes the same files.
    ${date_staged}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${INSTALLER_FILE} ${installer_zip}
    COMMAND ${MAKENSIS_EXECUTABLE} -V2 -NOCD ${CMAKE_BINARY_DIR}/installer.nsi
    # Info-ZIP's zip with -X, which leaves out the extra fields (access and change times, owners)
    # that would differ from build to build; the time zone fixed, since a .zip dates its
    # entries in local time.
    COMMAND sh -c "cd '${package_dir}' && find '${package_name}' -type f | LC_ALL=C sort >'${zip_list}' && TZ=UTC '${ZIP_EXECUTABLE}' -X -D -q -@ '${installer_zip}' <'${zip_list}'"
    DEPENDS ${program_targets} demo_product ${AUTHENTICODE_SIGNING_FILES}
            ${CMAKE_BINARY_DIR}/installer.nsi ${demo_files}
    COMMENT "Making the Windows installer ${package_name}-setup.exe and ${package_name}.zip"
    VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${INSTALLER_FILE} ${installer_zip})
set(WINDOWS_INSTALLER_FILE ${INSTALLER_FILE} CACHE INTERNAL "the Windows installer")
set(WINDOWS_PACKAGE_STAGE ${stage} CACHE INTERNAL "the folder that the installer installs")
set(WINDOWS_INSTALLER_SCRIPT ${CMAKE_BINARY_DIR}/installer.nsi CACHE INTERNAL "its NSIS script")
set(WINDOWS_INSTALLER_ZIP ${installer_zip} CACHE INTERNAL "the .zip of the installed folder")
