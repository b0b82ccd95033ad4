# Turns an RSA public key PEM file into the verifier's built-in key constants.
#
#   qlsign_embed_public_key(PEM OUTPUT)
#
# writes OUTPUT, a C++ fragment defining `constexpr PublicKey kBuiltInPublicKey`. Needs the
# openssl command-line tool at configure time; configuring again picks up a changed PEM file.
function(qlsign_embed_public_key pem output)
    if(NOT EXISTS "${pem}")
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: no such file: ${pem}")
    endif()
    find_program(QLSIGN_OPENSSL_EXECUTABLE openssl REQUIRED)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")

    execute_process(
        COMMAND "${QLSIGN_OPENSSL_EXECUTABLE}" rsa -pubin -in "${pem}" -noout -modulus
        OUTPUT_VARIABLE modulus_text ERROR_VARIABLE error_text RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR NOT modulus_text MATCHES "^Modulus=([0-9A-Fa-f]+)$")
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: ${pem} is not an RSA public key (PEM, "
                            "BEGIN PUBLIC KEY): ${error_text}")
    endif()
    set(modulus_hex "${CMAKE_MATCH_1}")
    string(LENGTH "${modulus_hex}" modulus_digits)
    if(NOT modulus_digits EQUAL 512 OR modulus_hex MATCHES "^[0-7]")
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: ${pem} is not a 2048-bit RSA key")
    endif()

    execute_process(
        COMMAND "${QLSIGN_OPENSSL_EXECUTABLE}" rsa -pubin -in "${pem}" -noout -text
        OUTPUT_VARIABLE key_text RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT key_text MATCHES "Exponent: ([0-9]+)")
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: cannot read the public exponent of ${pem}")
    endif()
    set(exponent "${CMAKE_MATCH_1}")
    if(exponent GREATER 4294967295)
        message(FATAL_ERROR "QLSIGN_PUBLIC_KEY: the public exponent of ${pem} exceeds 32 bits")
    endif()
    math(EXPR exponent_hex "${exponent}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${exponent_hex}" 2 -1 exponent_hex)
    string(LENGTH "${exponent_hex}" exponent_digits)
    math(EXPR padding "8 - ${exponent_digits}")
    string(REPEAT "0" ${padding} zeros)
    set(exponent_hex "${zeros}${exponent_hex}")

    string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," modulus_bytes "${modulus_hex}")
    string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," exponent_bytes "${exponent_hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " modulus_bytes "${modulus_bytes}")
    file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from ${pem}; do not edit.
constexpr PublicKey kBuiltInPublicKey{
    {${modulus_bytes}},
    {${exponent_bytes}},
};
" @ONLY)
endfunction()
