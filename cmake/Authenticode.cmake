# Authenticode signatures on the Windows build's signed files, after their QLSign signature:
# its certificate table must be the last thing in the file, right after the QLSign block, which
# leaves the table out of what it signs. The certificate is a self-signed code-signing one,
# made once per build tree; the signatures carry no time stamp (that needs a network service).
#
#   authenticode_append_steps(STEPS FILE)
#
# appends to the list STEPS the custom-command steps that sign FILE in place; on other
# platforms it appends nothing. AUTHENTICODE_CERTIFICATE is the certificate to verify with,
# and every target whose steps sign must depend on the target authenticode_certificate.
if(NOT WIN32)
    function(authenticode_append_steps list_name file)
    endfunction()
    return()
endif()

find_program(OSSLSIGNCODE_EXECUTABLE osslsigncode REQUIRED)
find_program(QLSIGN_OPENSSL_EXECUTABLE openssl REQUIRED)
set(AUTHENTICODE_CERTIFICATE ${CMAKE_BINARY_DIR}/authenticode/code-signing.pem)
set(AUTHENTICODE_KEY ${CMAKE_BINARY_DIR}/authenticode/code-signing-key.pem)
add_custom_command(
    OUTPUT ${AUTHENTICODE_CERTIFICATE} ${AUTHENTICODE_KEY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/authenticode
    COMMAND ${QLSIGN_OPENSSL_EXECUTABLE} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
            -subj "/CN=Quellon development code signing" -addext "keyUsage=digitalSignature"
            -addext "extendedKeyUsage=codeSigning" -keyout ${AUTHENTICODE_KEY}
            -out ${AUTHENTICODE_CERTIFICATE}
    COMMENT "Making the build's Authenticode code-signing certificate"
    VERBATIM)
add_custom_target(authenticode_certificate
                  DEPENDS ${AUTHENTICODE_CERTIFICATE} ${AUTHENTICODE_KEY})

# The parameters' names are unlikely ones: the caller's list is read through its name.
function(authenticode_append_steps _authenticode_list _authenticode_file)
    set(file ${_authenticode_file})
    set(signed ${file}.authenticode)
    set(${_authenticode_list} ${${_authenticode_list}}
        COMMAND ${OSSLSIGNCODE_EXECUTABLE} sign -certs ${AUTHENTICODE_CERTIFICATE}
                -key ${AUTHENTICODE_KEY} -h sha256 -n "Quellon ${PROJECT_NAME}"
                -in ${file} -out ${signed}
        COMMAND ${CMAKE_COMMAND} -E rename ${signed} ${file}
        PARENT_SCOPE)
endfunction()
