# Authenticode signatures on the Windows build's shipped files. On the QLSign-signed ones (the
# companions, the demo scanner) it comes after their QLSign signature: its certificate table
# must be the last thing in the file, right after the QLSign block, which leaves the table out
# of what it signs.
#
#   QLSIGN_AUTHENTICODE_CERTIFICATE    PEM file with the code-signing certificate (and the
#                                      certificates of its chain, which the signature carries)
#   QLSIGN_AUTHENTICODE_KEY            its private key: a PEM file, or a pkcs11: URI of a key in a
#                                      token (through the OpenSSL engine of Debian's
#                                      libengine-pkcs11-openssl)
#   QLSIGN_AUTHENTICODE_PKCS12         or instead of both: a PKCS#12 file holding key and chain
#   QLSIGN_AUTHENTICODE_PASSWORD_FILE  file whose first line is the password of the PKCS#12 file
#                                      or of the key, or the token's PIN (never a setting: it
#                                      would stand in the clear in CMakeCache.txt)
#   QLSIGN_AUTHENTICODE_PKCS11_MODULE  the token's PKCS#11 module, for a pkcs11: key
#   QLSIGN_AUTHENTICODE_TIMESTAMP_URL  an RFC 3161 time-stamp service: each signature gets a
#                                      counter-signed time stamp from it, so it stays valid
#                                      after the certificate expires (signing then needs the
#                                      network, and the time stamps differ from build to build)
#
# A development build (one whose verifier trusts the development key) signs by default with the
# development certificate in keys/, whose private key is public; any other build must name its
# own, and may not name that one. Without a time-stamp service the signing time is
# SCANNER_SOURCE_DATE_EPOCH (cmake/Reproducible.cmake), so that a rebuild signs identically.
#
#   authenticode_append_steps(STEPS FILE)
#
# appends to the list STEPS the custom-command steps that sign FILE in place; on other
# platforms it appends nothing. AUTHENTICODE_SIGN_COMMAND does the same as one shell command
# with %1 for the file (for NSIS's !finalize), AUTHENTICODE_CERTIFICATE the certificate to
# verify with, and AUTHENTICODE_SIGNING_FILES the files signing reads (for DEPENDS).
# AUTHENTICODE_KEY is the key when it is a file.
if(NOT WIN32)
    function(authenticode_append_steps list_name file)
    endfunction()
    return()
endif()

find_program(OSSLSIGNCODE_EXECUTABLE osslsigncode REQUIRED)
find_program(QLSIGN_OPENSSL_EXECUTABLE openssl REQUIRED)

set(AUTHENTICODE_DEVELOPMENT_CERTIFICATE ${PROJECT_SOURCE_DIR}/keys/development-authenticode.pem)
set(AUTHENTICODE_DEVELOPMENT_KEY ${PROJECT_SOURCE_DIR}/keys/development-authenticode-key.pem)
set(QLSIGN_AUTHENTICODE_CERTIFICATE "" CACHE FILEPATH
    "PEM file with the Authenticode code-signing certificate and its chain")
set(QLSIGN_AUTHENTICODE_KEY "" CACHE STRING
    "PEM file or pkcs11: URI of the Authenticode certificate's private key")
set(QLSIGN_AUTHENTICODE_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the Authenticode key and certificate chain (instead of the two above)")
set(QLSIGN_AUTHENTICODE_PASSWORD_FILE "" CACHE FILEPATH
    "file holding the password of the PKCS#12 file or key, or the token's PIN")
set(QLSIGN_AUTHENTICODE_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the token that holds a pkcs11: Authenticode key")
set(QLSIGN_AUTHENTICODE_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp service for the Authenticode signatures")

function(authenticode_refuse)
    string(CONCAT text ${ARGN})
    message(FATAL_ERROR "Authenticode: ${text}")
endfunction()
function(authenticode_require_file option)
    if(NOT EXISTS "${${option}}" OR IS_DIRECTORY "${${option}}")
        authenticode_refuse("${option}: no such file: ${${option}}")
    endif()
endfunction()

set(authenticode_certificate "${QLSIGN_AUTHENTICODE_CERTIFICATE}")
set(authenticode_key "${QLSIGN_AUTHENTICODE_KEY}")
set(authenticode_pkcs12 "${QLSIGN_AUTHENTICODE_PKCS12}")
if(authenticode_pkcs12 STREQUAL "" AND authenticode_certificate STREQUAL "" AND authenticode_key STREQUAL "")
    if(NOT QLSIGN_TRUSTS_DEVELOPMENT_KEY)
        authenticode_refuse(
            "a build that trusts a product key signs its Windows files with the product's own "
            "code-signing certificate: pass -DQLSIGN_AUTHENTICODE_CERTIFICATE=cert.pem and "
            "-DQLSIGN_AUTHENTICODE_KEY=key.pem (or a pkcs11: URI), or "
            "-DQLSIGN_AUTHENTICODE_PKCS12=file.p12 (docs/windows.md)")
    endif()
    set(authenticode_certificate ${AUTHENTICODE_DEVELOPMENT_CERTIFICATE})
    set(authenticode_key ${AUTHENTICODE_DEVELOPMENT_KEY})
    message(STATUS "Authenticode: signing with the development TEST certificate in keys/, "
                   "whose private key is public")
elseif(NOT authenticode_pkcs12 STREQUAL "")
    if(NOT authenticode_certificate STREQUAL "" OR NOT authenticode_key STREQUAL "")
        authenticode_refuse("QLSIGN_AUTHENTICODE_PKCS12 holds key and certificate: give it, or "
                            "QLSIGN_AUTHENTICODE_CERTIFICATE with QLSIGN_AUTHENTICODE_KEY, not both")
    endif()
    authenticode_require_file(QLSIGN_AUTHENTICODE_PKCS12)
elseif(authenticode_certificate STREQUAL "" OR authenticode_key STREQUAL "")
    authenticode_refuse("QLSIGN_AUTHENTICODE_CERTIFICATE and QLSIGN_AUTHENTICODE_KEY go together")
else()
    authenticode_require_file(QLSIGN_AUTHENTICODE_CERTIFICATE)
    if(NOT authenticode_key MATCHES "^pkcs11:")
        authenticode_require_file(QLSIGN_AUTHENTICODE_KEY)
    endif()
endif()

set(AUTHENTICODE_SIGN_ARGUMENTS "")
set(AUTHENTICODE_SIGNING_FILES "")
set(AUTHENTICODE_KEY "")
if(NOT authenticode_pkcs12 STREQUAL "")
    list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -pkcs12 ${authenticode_pkcs12})
    list(APPEND AUTHENTICODE_SIGNING_FILES ${authenticode_pkcs12})
    # The certificate to verify with is the one the PKCS#12 file holds.
    set(authenticode_certificate ${CMAKE_BINARY_DIR}/authenticode/certificate.pem)
    set(authenticode_password_in "")
    if(NOT QLSIGN_AUTHENTICODE_PASSWORD_FILE STREQUAL "")
        authenticode_require_file(QLSIGN_AUTHENTICODE_PASSWORD_FILE)
        set(authenticode_password_in -passin file:${QLSIGN_AUTHENTICODE_PASSWORD_FILE})
    else()
        set(authenticode_password_in -passin pass:)
    endif()
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/authenticode)
    execute_process(COMMAND ${QLSIGN_OPENSSL_EXECUTABLE} pkcs12 -in ${authenticode_pkcs12} -nokeys -clcerts
                            ${authenticode_password_in} -out ${authenticode_certificate}
                    RESULT_VARIABLE authenticode_status ERROR_VARIABLE authenticode_errors)
    if(NOT authenticode_status EQUAL 0)
        authenticode_refuse("cannot read the certificate of ${authenticode_pkcs12}: ${authenticode_errors}")
    endif()
else()
    list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -certs ${authenticode_certificate})
    list(APPEND AUTHENTICODE_SIGNING_FILES ${authenticode_certificate})
    if(authenticode_key MATCHES "^pkcs11:")
        if(QLSIGN_AUTHENTICODE_PKCS11_MODULE STREQUAL "")
            authenticode_refuse("a pkcs11: key needs QLSIGN_AUTHENTICODE_PKCS11_MODULE, the "
                                "token's module (e.g. /usr/lib/softhsm/libsofthsm2.so)")
        endif()
        authenticode_require_file(QLSIGN_AUTHENTICODE_PKCS11_MODULE)
        find_file(AUTHENTICODE_PKCS11_ENGINE pkcs11.so
                  PATHS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/engines-3
                        /usr/lib/x86_64-linux-gnu/engines-3 /usr/lib/engines-3
                  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(NOT AUTHENTICODE_PKCS11_ENGINE)
            authenticode_refuse("a pkcs11: key needs OpenSSL's pkcs11 engine "
                                "(Debian's libengine-pkcs11-openssl)")
        endif()
        # The URI's semicolons stay in the one argument: as $<SEMICOLON> in the build steps'
        # lists, written back into the script below.
        string(REPLACE ";" "$<SEMICOLON>" authenticode_uri "${authenticode_key}")
        list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -pkcs11engine ${AUTHENTICODE_PKCS11_ENGINE}
                    -pkcs11module ${QLSIGN_AUTHENTICODE_PKCS11_MODULE} -key "${authenticode_uri}")
    else()
        list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -key ${authenticode_key})
        list(APPEND AUTHENTICODE_SIGNING_FILES ${authenticode_key})
        set(AUTHENTICODE_KEY ${authenticode_key})
    endif()
endif()
if(NOT QLSIGN_AUTHENTICODE_PASSWORD_FILE STREQUAL "")
    authenticode_require_file(QLSIGN_AUTHENTICODE_PASSWORD_FILE)
    list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -readpass ${QLSIGN_AUTHENTICODE_PASSWORD_FILE})
    list(APPEND AUTHENTICODE_SIGNING_FILES ${QLSIGN_AUTHENTICODE_PASSWORD_FILE})
endif()

# A product build may not sign with the development certificate, whose key anyone has.
file(READ ${authenticode_certificate} authenticode_certificate_text)
file(READ ${AUTHENTICODE_DEVELOPMENT_CERTIFICATE} authenticode_development_text)
string(REGEX MATCH "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----" authenticode_signing_pem
       "${authenticode_certificate_text}")
string(REGEX MATCH "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----"
       authenticode_development_pem "${authenticode_development_text}")
string(REGEX REPLACE "[\r\n\t ]" "" authenticode_signing_pem "${authenticode_signing_pem}")
string(REGEX REPLACE "[\r\n\t ]" "" authenticode_development_pem "${authenticode_development_pem}")
if(authenticode_signing_pem STREQUAL "")
    authenticode_refuse("no PEM certificate in ${authenticode_certificate}")
endif()
if(authenticode_signing_pem STREQUAL authenticode_development_pem AND NOT QLSIGN_TRUSTS_DEVELOPMENT_KEY)
    authenticode_refuse("${authenticode_certificate} is the development TEST certificate, whose private key "
                        "is public: a build that trusts a product key signs with its own")
endif()
set(AUTHENTICODE_CERTIFICATE ${authenticode_certificate})

list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -h sha256 -n "Quellon ${PROJECT_NAME}")
if(NOT QLSIGN_AUTHENTICODE_TIMESTAMP_URL STREQUAL "")
    if(NOT QLSIGN_AUTHENTICODE_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
        authenticode_refuse("QLSIGN_AUTHENTICODE_TIMESTAMP_URL is not an http(s) URL: "
                            "${QLSIGN_AUTHENTICODE_TIMESTAMP_URL}")
    endif()
    list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -ts ${QLSIGN_AUTHENTICODE_TIMESTAMP_URL})
elseif(NOT SCANNER_SOURCE_DATE_EPOCH STREQUAL "")
    list(APPEND AUTHENTICODE_SIGN_ARGUMENTS -time ${SCANNER_SOURCE_DATE_EPOCH})
endif()

# The same as a shell script that signs the file it is given in place, for NSIS's !finalize.
set(authenticode_script "#!/bin/sh\n# Made by cmake/Authenticode.cmake: signs FILE in place.\nset -e\n")
string(APPEND authenticode_script "'${OSSLSIGNCODE_EXECUTABLE}' sign")
foreach(authenticode_argument IN LISTS AUTHENTICODE_SIGN_ARGUMENTS)
    string(REPLACE "$<SEMICOLON>" ";" authenticode_argument "${authenticode_argument}")
    string(REPLACE "'" "'\\''" authenticode_quoted "${authenticode_argument}")
    string(APPEND authenticode_script " '${authenticode_quoted}'")
endforeach()
string(APPEND authenticode_script " -in \"$1\" -out \"$1.signed\" >/dev/null\nmv -f \"$1.signed\" \"$1\"\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/authenticode/sign CONTENT "${authenticode_script}" @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/authenticode/sign PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(AUTHENTICODE_SIGN_COMMAND "\"${CMAKE_BINARY_DIR}/authenticode/sign\" \"%1\"")

# The parameters' names are unlikely ones: the caller's list is read through its name.
function(authenticode_append_steps _authenticode_list _authenticode_file)
    set(file ${_authenticode_file})
    set(signed ${file}.authenticode)
    set(${_authenticode_list} ${${_authenticode_list}}
        COMMAND ${OSSLSIGNCODE_EXECUTABLE} sign ${AUTHENTICODE_SIGN_ARGUMENTS} -in ${file} -out ${signed}
        COMMAND ${CMAKE_COMMAND} -E rename ${signed} ${file}
        PARENT_SCOPE)
endfunction()
