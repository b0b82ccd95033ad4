#pragma once

#if defined(_WIN32)
#define SCANNER_PLUGIN_EXPORT __declspec(dllexport)
#else
// The library is built with hidden visibility; a linker version script keeps this the only
// dynamic symbol, so it must be marked visible explicitly.
#define SCANNER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
