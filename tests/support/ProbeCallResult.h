#pragma once

// What a test probe reports about one call it made, across the probe library's C interface.
extern "C" {

struct ProbeCallResult {
    int value;                  // what the function returned
    int raised;                 // 1 when it raised Quellon::Utilities::Exception
    unsigned long long code;    // GetErrorCode()
    wchar_t fullMessage[1024];  // GetFullMessage()
    wchar_t location[128];      // GetSourceLocation()
};
}
