#pragma once

// How this platform spells the paths that tests hand to the product or expect back from it.
namespace TestPlatform {

// The separator that the product puts between a directory and a name it joins to it.
inline constexpr char kSeparator[] = "/";
inline constexpr wchar_t kWideSeparator[] = L"/";
// A directory outside every test's own, spelt as an absolute path.
inline constexpr char kAbsoluteRoot[] = "/srv";
inline constexpr wchar_t kWideAbsoluteRoot[] = L"/srv";
// "C:\..." is an ordinary relative name here.
inline constexpr bool kDrivePathsAreAbsolute = false;
// File names may hold a double quote, so the product itself must refuse one in a command line.
inline constexpr bool kFileNamesMayHoldDoubleQuotes = true;

}  // namespace TestPlatform
