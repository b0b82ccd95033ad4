// A list with a function that the system utility library does not have.
#define QUELLON_SYSTEM_UTILITIES_FUNCTIONS(FUNCTION) \
    FUNCTION(Path::Combine)                          \
    FUNCTION(Path::Split)
