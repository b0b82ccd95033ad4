#pragma once

// What the platform layer's interface (Platform.h) leaves to each platform: the types of its
// handles and the spelling of its paths, here as Linux has them.
namespace Quellon::Platform {

// An open file descriptor.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// What dlopen returns.
using ModuleHandle = void*;

// Separates a module's directory from its file name in the paths reported by this layer.
inline constexpr wchar_t kPathSeparator = L'/';

}  // namespace Quellon::Platform
