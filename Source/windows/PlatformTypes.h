#pragma once

// What the platform layer's interface (Platform.h) leaves to each platform: the types of its
// handles and the spelling of its paths, here as Windows has them. Declared without
// <windows.h>, so that code above the layer does not take in its macros.
struct HINSTANCE__;

namespace Quellon::Windows {
class HeldFile;
}

namespace Quellon::Platform {

// An open library file with every folder above it held (common/windows/HeldFile.h); null when
// no file is open.
using FileHandle = Quellon::Windows::HeldFile*;
inline constexpr FileHandle kNoFile = nullptr;

// What LoadLibraryExW returns (an HMODULE).
using ModuleHandle = HINSTANCE__*;

// Separates a module's directory from its file name in the paths reported by this layer.
inline constexpr wchar_t kPathSeparator = L'\\';

}  // namespace Quellon::Platform
