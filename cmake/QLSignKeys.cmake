# Which key the verifier trusts and which key signs what the build produces.
#
#   QLSIGN_PUBLIC_KEY       PEM file ("BEGIN PUBLIC KEY") of the RSA-2048 key built into the
#                           verifier, or a list of them ("new.pem;old.pem") while a key is
#                           rotated: the verifier then accepts a file that any of them opens.
#                           Configuring fails while one of them is the development key, unless
#   QLSIGN_DEVELOPMENT_KEY  is ON: a build for development and tests, whose verifier trusts a
#                           key whose private half is public.
#   QLSIGN_PRIVATE_KEY      PEM file or pkcs11: URI that signs the companion libraries, the demo
#                           scanner and the test fixtures. Empty (the default outside
#                           development builds): nothing is signed, and the tests, benchmarks
#                           and fuzzers, which all need signed files, are not built.
#
# Afterwards QLSIGN_PRIVATE_KEY holds the key to sign with (or nothing), QLSIGN_PRIVATE_KEY_FILE
# the same when it is a file (for DEPENDS), and QLSIGN_TRUSTS_DEVELOPMENT_KEY says whether the
# verifier trusts the development key.
set(QLSIGN_DEVELOPMENT_PUBLIC_KEY "${PROJECT_SOURCE_DIR}/keys/development-public.pem")
set(QLSIGN_DEVELOPMENT_PRIVATE_KEY "${PROJECT_SOURCE_DIR}/keys/development-private.pem")

option(QLSIGN_DEVELOPMENT_KEY
       "Let the verifier trust the development key, whose private half is public (tests only)"
       OFF)
set(QLSIGN_PUBLIC_KEY "${QLSIGN_DEVELOPMENT_PUBLIC_KEY}" CACHE STRING
    "PEM file with the RSA public key that the verifier builds in, or a ;-list of such files")
set(QLSIGN_PRIVATE_KEY "" CACHE STRING
    "PEM file or pkcs11: URI of the private key that signs the companion libraries, the demo scanner and the test fixtures")

if(QLSIGN_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: empty; name at least one PEM public key")
endif()
foreach(key IN LISTS QLSIGN_PUBLIC_KEY)
    if(NOT EXISTS "${key}")
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: no such file: ${key}")
    endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QLSIGN_PUBLIC_KEY})

# The key itself is compared, not the file's name: the base64 of its DER encoding, which is
# the same for every copy of the key. The build step that embeds the key parses it properly.
function(qlsign_public_key_body pem out)
    file(READ "${pem}" text)
    string(REGEX MATCH "-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----"
           block "${text}")
    string(REGEX REPLACE "[\r\n\t ]" "" body "${CMAKE_MATCH_1}")
    set(${out} "${body}" PARENT_SCOPE)
endfunction()
qlsign_public_key_body("${QLSIGN_DEVELOPMENT_PUBLIC_KEY}" development_key)
set(QLSIGN_TRUSTS_DEVELOPMENT_KEY OFF)
foreach(key IN LISTS QLSIGN_PUBLIC_KEY)
    qlsign_public_key_body("${key}" configured_key)
    if(configured_key STREQUAL development_key)
        set(QLSIGN_TRUSTS_DEVELOPMENT_KEY ON)
    endif()
endforeach()

if(QLSIGN_TRUSTS_DEVELOPMENT_KEY AND NOT QLSIGN_DEVELOPMENT_KEY)
    message(FATAL_ERROR
        "The verifier would trust the development key (keys/development-public.pem), whose "
        "private half is public: anyone could sign a library that the plug-in then loads.\n"
        "For a product build pass -DQLSIGN_PUBLIC_KEY=/path/to/product-public.pem (and "
        "-DQLSIGN_PRIVATE_KEY=... to sign); for development and tests pass "
        "-DQLSIGN_DEVELOPMENT_KEY=ON.")
endif()

set(signing_key "${QLSIGN_PRIVATE_KEY}")
if(QLSIGN_TRUSTS_DEVELOPMENT_KEY)
    message(WARNING
        "QLSIGN_DEVELOPMENT_KEY: this build's verifier trusts the public development test key; "
        "files that verify prove nothing. Never ship it.")
    if(signing_key STREQUAL "")
        set(signing_key "${QLSIGN_DEVELOPMENT_PRIVATE_KEY}")
    endif()
endif()
set(QLSIGN_PRIVATE_KEY "${signing_key}")
set(QLSIGN_PRIVATE_KEY_FILE "")
if(QLSIGN_PRIVATE_KEY STREQUAL "")
    message(STATUS "No QLSIGN_PRIVATE_KEY: the companion libraries and the demo scanner stay "
                   "unsigned; tests, benchmarks and fuzzers are not built")
elseif(NOT QLSIGN_PRIVATE_KEY MATCHES "^pkcs11:")
    if(NOT EXISTS "${QLSIGN_PRIVATE_KEY}")
        message(FATAL_ERROR "QLSIGN_PRIVATE_KEY: no such file: ${QLSIGN_PRIVATE_KEY}")
    endif()
    set(QLSIGN_PRIVATE_KEY_FILE "${QLSIGN_PRIVATE_KEY}")
endif()
