#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>

// `root` as the profile-list document: pretty-printed JSON, four blanks per level, a
// container value on the line after its key, every scalar as a string, escapes over UTF-16
// code units, and one line break after the root.
//
// Boost.PropertyTree's own write_json cannot produce this text: it puts a container on its
// key's line, escapes a tab as \t where the document needs \u0009, and with a 32-bit wchar_t
// clamps characters above U+FFFF. Hence this small writer.
std::wstring WriteProfileListJson(const boost::property_tree::wptree& root);

// The whole profile-list document for `list`, the tree that CScannerProfile::LoadProfiles
// returns: the text that WriteProfileListJson gives for a root whose one child "profiles" is
// the list.
std::wstring ProfileListDocument(const boost::property_tree::wptree& list);

// The escaped form of one key or string value, without the surrounding quotes. Characters above
// U+FFFF are written as their two UTF-16 surrogate halves, as a 16-bit wchar_t platform holds
// them, so that both platforms write the same document.
void AppendEscapedJsonText(std::wstring& out, const std::wstring& text);
