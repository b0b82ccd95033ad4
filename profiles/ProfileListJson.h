#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <string_view>

#include "ProfileListEntry.h"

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

// The same document for the list that CScannerProfile::LoadProfileList returns, written without
// building a tree, into a string sized to the document beforehand.
std::wstring ProfileListDocument(const ProfileList& list);

// The escaped form of one key or string value, without the surrounding quotes, escaped by
// UTF-16 code unit: with a 32-bit wchar_t a character above U+FFFF is written as the two
// surrogate halves that a 16-bit wchar_t holds, so that text with the same UTF-16 units gives
// the same document on either platform. A value above U+10FFFF, which only a 32-bit wchar_t
// can hold, is written as U+FFFD.
void AppendEscapedJsonText(std::wstring& out, std::wstring_view text);

// The same for text given as UTF-16 or UTF-32 code units, whatever wchar_t holds: each form is
// escaped as on the platform whose wide text it is.
void AppendEscapedJsonText(std::wstring& out, std::u16string_view text);
void AppendEscapedJsonText(std::wstring& out, std::u32string_view text);
