/*
 * Pins the texts and codes that Exception builds from a message, an optional error code and a
 * source location. A given code adds a suffix to the full message, while the plain message stays
 * as passed in. The same data must also be readable through std::exception, and must survive
 * copying and rethrowing.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "Exception.h"

namespace {

using Quellon::Utilities::Exception;
using Quellon::Utilities::SourceLocation;

// The largest 64-bit value, 2^64 - 1. It is reported when no code was given but is also a legal
// code, so the value alone cannot tell the two apart.
constexpr std::uint64_t kAllBits = 18446744073709551615ull;

TEST(ExceptionTest, WithoutCodeAllBitsAreSetAndNoSuffix) {
    const Exception error(L"Module name is empty", {L"Source\\Helper", 78});
    EXPECT_EQ(error.GetErrorCode(), kAllBits);
    EXPECT_EQ(error.GetErrorCodeText(), L"18446744073709551615");
    EXPECT_EQ(error.GetPlainMessage(), L"Module name is empty");
    EXPECT_EQ(error.GetFullMessage(), L"Module name is empty");
    EXPECT_EQ(error.GetSourceLocation(), L"Source\\Helper Line:78");
}

TEST(ExceptionTest, CodeSuffixAndLocationTexts) {
    struct Case {
        std::wstring message;
        std::uint64_t code;
        SourceLocation location;
        std::wstring fullMessage;
        std::wstring locationText;
    };
    const Case cases[] = {
        {L"Could not lock the binary before secure loading. File: C:/Prog/Lib.dll",
         32,
         {L"Source\\LoadQuellonSignedBinary", 97},
         L"Could not lock the binary before secure loading. File: C:/Prog/Lib.dll (ErrorCode: 32)",
         L"Source\\LoadQuellonSignedBinary Line:97"},
        {L"m", 0, {L"Source\\DelayHook", 0}, L"m (ErrorCode: 0)", L"Source\\DelayHook Line:0"},
        {L"", 5, {L"S", 4294967295u}, L" (ErrorCode: 5)", L"S Line:4294967295"},
        // A code that has every bit set is still a given code, so it gets its suffix.
        {L"m", kAllBits, {L"S", 1}, L"m (ErrorCode: 18446744073709551615)", L"S Line:1"},
        {L"m", 7, {std::wstring(L"Source\0Tail", 11), 3}, L"m (ErrorCode: 7)", L"Source Line:3"},
    };
    for (const auto& c : cases) {
        const Exception error(c.message, c.code, c.location);
        EXPECT_EQ(error.GetFullMessage(), c.fullMessage);
        EXPECT_EQ(error.GetPlainMessage(), c.message);
        EXPECT_EQ(error.GetSourceLocation(), c.locationText);
        EXPECT_EQ(error.GetErrorCode(), c.code);
    }
}

// A caller that knows only std::exception reads what failed, and where, in UTF-8.
TEST(ExceptionTest, WhatGivesTheFullMessageAndTheRaiseSiteInUtf8) {
    struct Case {
        std::wstring message;
        bool withCode;
        const char* what;
    };
    // Literals are split after \xBC and \xBD because the b that follows is a hex digit and would
    // be read as part of the escape. The lone surrogate becomes EF BF BD, the UTF-8 form of the
    // replacement character U+FFFD.
    const Case cases[] = {
        {L"Error loading the binary: /x", true,
         "Error loading the binary: /x (ErrorCode: 2) [Source\\DelayHook Line:71]"},
        {L"Module name is empty", false, "Module name is empty [Source\\DelayHook Line:71]"},
        {L"File: /opt/\u00fcber/\u4e2d", false,
         "File: /opt/\xC3\xBC"
         "ber/\xE4\xB8\xAD [Source\\DelayHook Line:71]"},
        // Half a surrogate pair has no UTF-8 form of its own.
        {std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b", false,
         "a\xEF\xBF\xBD"
         "b [Source\\DelayHook Line:71]"},
    };
    for (const auto& c : cases) {
        try {
            if (c.withCode) throw Exception(c.message, 2, {L"Source\\DelayHook", 71});
            throw Exception(c.message, {L"Source\\DelayHook", 71});
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.what);
            // The cast throws std::bad_cast if the caught object is not an Exception, and the copy
            // must give the same text as the original.
            const Exception copy(dynamic_cast<const Exception&>(error));
            EXPECT_STREQ(copy.what(), c.what);
        }
    }
}

TEST(ExceptionTest, CopyHoldsEqualFieldsAndSurvivesRethrow) {
    try {
        try {
            throw Exception(L"message", 42, {L"Source\\Helper", 97});
        } catch (const Exception& caught) {
            // This throws a new object made by the copy constructor, where a bare throw would pass
            // on the original. The original is destroyed when this handler is left, so the outer
            // checks read text that the copy must hold by itself.
            throw Exception(caught);
        }
    } catch (const Exception& copy) {
        EXPECT_EQ(copy.GetErrorCode(), 42u);
        EXPECT_EQ(copy.GetPlainMessage(), L"message");
        EXPECT_EQ(copy.GetFullMessage(), L"message (ErrorCode: 42)");
        EXPECT_EQ(copy.GetSourceLocation(), L"Source\\Helper Line:97");
    }
}

}  // namespace
