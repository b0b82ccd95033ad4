#pragma once

#include <cstdint>

#include "NativeFileHandle.h"

// Verifies the QLSign signature of the file behind `file`, a handle that the caller already
// holds (and keeps), against the built-in public key, reading through that handle and never by
// a path: what is checked is the file that the caller then loads or starts through it. Returns
// what QLSignVerifyFile returns.
std::int16_t QLSignVerifyHeldFile(QLSign::NativeFileHandle file, std::int32_t* errorCode);
