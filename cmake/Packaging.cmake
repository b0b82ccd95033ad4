# Installation in the layout Debian users expect, and a .deb of it made by CPack:
#   bin/                             qlsign, mbhost
#   lib/<multiarch>/scanner-plugin/  the plug-in and its two companion libraries side by side,
#                                    since the plug-in loads them from its own folder
#   share/man/man1/                  the manual pages
# The companions' .debug files stay in the build tree. Nothing installed may be stripped or
# have its run path rewritten: that would break the companions' signatures.
include(GNUInstallDirs)
add_subdirectory(man)

install(TARGETS qlsign mbhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ScannerPlugin QuellonProductUtilities QuellonSystemUtilities
        LIBRARY DESTINATION ${SCANNER_PLUGIN_INSTALL_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanner-plugin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "scanner plug-in of the anti-virus UI, with its message-bus host and signing tool")
if(QLSIGN_TRUSTS_DEVELOPMENT_KEY)
    string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY
           " (DEVELOPMENT BUILD: trusts a public test key)")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The scanner plug-in loads its companion libraries only when their QLSign signatures\n\
verify against the public key built into it. mbhost sends it one message-bus request;\n\
qlsign signs, verifies and inspects QLSign signature blocks.")
set(SCANNER_PACKAGE_MAINTAINER "Scanner plug-in developers <scanner-plugin@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCANNER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
