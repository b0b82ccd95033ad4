# Read by cpack before it makes each package: its archives' dates (and those of dpkg-deb in
# cmake/DebugSymbolsPackage.cmake) come from SOURCE_DATE_EPOCH, which defaults to the date the
# build configured (cmake/Reproducible.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_SCANNER_SOURCE_DATE_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SCANNER_SOURCE_DATE_EPOCH}")
endif()
