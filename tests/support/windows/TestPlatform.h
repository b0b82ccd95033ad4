#pragma once

// How this platform spells the paths that tests hand to the product or expect back from it.
namespace TestPlatform {

// The separator that the product puts between a directory and a name it joins to it.
inline constexpr char kSeparator[] = "\\";
inline constexpr wchar_t kWideSeparator[] = L"\\";
// A directory outside every test's own, spelt as an absolute path ("/srv" would be relative to
// the current drive).
inline constexpr char kAbsoluteRoot[] = "C:/srv";
inline constexpr wchar_t kWideAbsoluteRoot[] = L"C:/srv";
inline constexpr bool kDrivePathsAreAbsolute = true;
// No file name holds a double quote.
inline constexpr bool kFileNamesMayHoldDoubleQuotes = false;

}  // namespace TestPlatform
