// A list with a name that only begins like one that the system utility library exports.
#define QUELLON_SYSTEM_UTILITIES_FUNCTIONS(FUNCTION) FUNCTION(Path::Comb)
