// The program that owns the test programs' precompiled header (tests/CMakeLists.txt): it only
// has to compile it; GoogleTest's main runs no test here, and ctest never starts it.
