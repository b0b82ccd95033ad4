# Installation in the layout Debian users expect, and a .deb of it made by CPack (with its
# -dbgsym package):
#   bin/                             qlsign, mbhost
#   lib/<multiarch>/scanner-plugin/  the plug-in and its two companion libraries side by side,
#                                    since the plug-in loads them from its own folder
#   share/man/man1/                  the manual pages
#   share/doc/scanner-plugin/        copyright and changelog
#   share/scanner-plugin/demo-product/  the demo product (texts, profiles, signed scanner)
# Tools and plug-in are stripped when packed, their debug symbols going to the -dbgsym package;
# the companions and the demo scanner were stripped before they were signed (stripping a signed
# file would break its signature), and their .debug files join the -dbgsym package too.
include(GNUInstallDirs)
add_subdirectory(man)

install(TARGETS qlsign mbhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ScannerPlugin LIBRARY DESTINATION ${SCANNER_PLUGIN_INSTALL_DIR})
# As files, not targets: an installed target is stripped when the package is made, and the
# companions must stay exactly as they were signed.
install(FILES $<TARGET_FILE:QuellonProductUtilities> $<TARGET_FILE:QuellonSystemUtilities>
        DESTINATION ${SCANNER_PLUGIN_INSTALL_DIR})

set(default_maintainer "Quellon scanner plug-in developers <scanner-plugin@example.org>")
set(SCANNER_PACKAGE_MAINTAINER "${default_maintainer}"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
# A build tree configured before kept the earlier default, a local address Debian refuses.
if(SCANNER_PACKAGE_MAINTAINER STREQUAL "Scanner plug-in developers <scanner-plugin@localhost>")
    set_property(CACHE SCANNER_PACKAGE_MAINTAINER PROPERTY VALUE "${default_maintainer}")
endif()
if(NOT SCANNER_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
    message(FATAL_ERROR "SCANNER_PACKAGE_MAINTAINER is \"${SCANNER_PACKAGE_MAINTAINER}\"; "
                        "it must read \"Name <user@host.domain>\"")
endif()
set(package_doc ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(
    OUTPUT ${package_doc}/changelog.gz
    COMMAND gzip -9 -n -c ${package_doc}/changelog > ${package_doc}/changelog.gz
    DEPENDS ${package_doc}/changelog
    COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${package_doc}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scanner-plugin)

# The demo product, to try the installed tools on at once. Its scanner is installed as a file
# too: it is signed, and must reach the package as it was signed.
set(demo_install_dir ${CMAKE_INSTALL_DATAROOTDIR}/scanner-plugin/demo-product)
install(FILES ${DEMO_PRODUCT_DIR}/texts.json ${DEMO_PRODUCT_DIR}/profiles.json
        DESTINATION ${demo_install_dir})
install(PROGRAMS ${DEMO_PRODUCT_DIR}/avscan DESTINATION ${demo_install_dir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME scanner-plugin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanner-plugin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Strips the installed targets, the tools and the plug-in; not the companions (files above).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "anti-virus UI scanner plug-in, its bus host and signer")
if(QLSIGN_TRUSTS_DEVELOPMENT_KEY)
    string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (DEVELOPMENT BUILD)")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The scanner plug-in loads its companion libraries only when their QLSign
signatures verify against the public key built into it. mbhost sends it one
message-bus request; qlsign signs, verifies and inspects QLSign signature
blocks.")
if(QLSIGN_TRUSTS_DEVELOPMENT_KEY)
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
DEVELOPMENT BUILD: this build's verifier trusts a public test key, so a
file that verifies proves nothing. Never ship it.")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCANNER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The -dbgsym package completed as Debian's tools expect it (cmake/DebugSymbolsPackage.cmake),
# with the debug information of the signed files, which CPack cannot split off itself.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-debug-files.txt
     CONTENT "$<TARGET_FILE:QuellonProductUtilities>.debug
$<TARGET_FILE:QuellonSystemUtilities>.debug
${DEMO_SCANNER_DEBUG_FILE}
")
set(CPACK_SCANNER_DEBUG_LIST ${CMAKE_BINARY_DIR}/package-debug-files.txt)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebugSymbolsPackage.cmake)
# The packages' members are dated SCANNER_SOURCE_DATE_EPOCH (cmake/Reproducible.cmake), unless
# cpack is run with a SOURCE_DATE_EPOCH of its own.
set(CPACK_SCANNER_SOURCE_DATE_EPOCH "${SCANNER_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake)
include(CPack)
