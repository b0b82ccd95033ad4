# The cross build for 32-bit Windows (cmake/i686-w64-mingw32.toolchain.cmake): where its
# dependencies come from, the C++ runtime DLLs beside the modules, and what runs under Wine.
#
#   QLSIGN_WINDOWS_OPENSSL   directory with include/ and lib/libcrypto.a built for i686
#                            (scripts/build-openssl-windows)
#   QLSIGN_WINDOWS_BOOST     directory that holds only a `boost` link to Boost's headers, so
#                            that the cross compiler sees Boost without the build machine's
#                            C library headers
#   QLSIGN_GOOGLETEST_SOURCE GoogleTest's sources, built here for the target

set(QLSIGN_WINDOWS_OPENSSL "" CACHE PATH "libcrypto built for i686 Windows")
set(QLSIGN_WINDOWS_BOOST "" CACHE PATH "directory holding only a boost link to Boost's headers")
set(QLSIGN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")

foreach(required IN ITEMS QLSIGN_WINDOWS_OPENSSL QLSIGN_WINDOWS_BOOST)
    if(NOT IS_DIRECTORY "${${required}}")
        message(FATAL_ERROR "${required} is not a directory: '${${required}}' "
                            "(scripts/build-windows sets it up)")
    endif()
endforeach()

set(OPENSSL_INCLUDE_DIR ${QLSIGN_WINDOWS_OPENSSL}/include CACHE PATH "" FORCE)
# FindOpenSSL looks for MinGW's libcrypto under this name.
set(LIB_EAY ${QLSIGN_WINDOWS_OPENSSL}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
# The static libcrypto's own system imports.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ws2_32 crypt32 user32 advapi32)

set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${QLSIGN_WINDOWS_BOOST} CACHE PATH "" FORCE)
# The compiler names Boost's headers by the folder the link leads to (/usr/include/boost), and
# their assertion texts carry that name into the programs: on Windows a path that starts with
# "/" names a folder below the root of the current drive. They are written as "boost" instead.
file(REAL_PATH ${QLSIGN_WINDOWS_BOOST}/boost boost_headers)
add_compile_options(-ffile-prefix-map=${boost_headers}=boost)

# There is no Google Benchmark build for this target.
set(QLSIGN_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
set(QLSIGN_BUILD_FUZZERS OFF CACHE BOOL "" FORCE)

# Exceptions cross module boundaries (companion to plug-in to host), which needs one shared C++
# runtime for all of them; these DLLs ship beside the modules.
set(QLSIGN_WINDOWS_RUNTIME_DLLS libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
set(runtime_dlls "")
foreach(dll IN LISTS QLSIGN_WINDOWS_RUNTIME_DLLS)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    list(APPEND runtime_dlls ${found})
endforeach()
set(QLSIGN_WINDOWS_RUNTIME_DLL_FILES ${runtime_dlls} CACHE INTERNAL "")

# One folder for the programs, the plug-in, its companions and the C++ runtime DLLs, as the
# product installs them: every DLL that a program imports is found in the program's own folder,
# which Windows searches first, so nothing has to be put on PATH and nothing planted in the
# current directory or on PATH is ever loaded in its place.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(runtime_copies "")
foreach(dll IN LISTS runtime_dlls)
    get_filename_component(name ${dll} NAME)
    set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
    add_custom_command(OUTPUT ${copy}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${copy}
                       DEPENDS ${dll} VERBATIM)
    list(APPEND runtime_copies ${copy})
endforeach()
add_custom_target(windows_runtime_dlls ALL DEPENDS ${runtime_copies})

# Programs, tests and the build's own signing steps run under Wine, in the session that
# scripts/with-wine sets up.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run
    ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

if(QLSIGN_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QLSIGN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    # Its archives with the others, so that lib/ holds only what is loaded at run time.
    set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES
                          ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY})
endif()
