# The release: the installer's compiled-in version, the `release` line of the tree's Manifest
# and the name of the release tarball all come from PRODUCT_VERSION.
set(PRODUCT_VERSION 6.9.23869.1147245 CACHE STRING
  "The release (MAJOR.MINOR[.MORE]): the installer's version, the Manifest's release line and the tarball's name")
# Digits, letters and dots only: it is one word of the Manifest, part of a file name, and a C
# string literal.
if(NOT PRODUCT_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(\\.[0-9A-Za-z]+)*$")
  message(FATAL_ERROR "PRODUCT_VERSION \"${PRODUCT_VERSION}\" is not MAJOR.MINOR[.MORE] "
    "(numbers without leading zeros, then digits, letters and dots)")
endif()
set(PRODUCT_VERSION_MAJOR ${CMAKE_MATCH_1})
set(PRODUCT_VERSION_MINOR ${CMAKE_MATCH_2})
set(PRODUCT_VERSION_DEFINITIONS
  INSTALLER_PRODUCT_VERSION="${PRODUCT_VERSION}"
  INSTALLER_PRODUCT_VERSION_MAJOR=${PRODUCT_VERSION_MAJOR}
  INSTALLER_PRODUCT_VERSION_MINOR=${PRODUCT_VERSION_MINOR})
