/*
 * Pins down how HostMessage keeps text under dotted paths, renders it as JSON and links a reply to
 * its request.
 */
#include <gtest/gtest.h>

#include "HostMessage.h"

namespace {

using Host::HostMessage;

TEST(HostMessageTest, MissingPathReadsAsEmptyText) {
    auto request = HostMessage::Request(L"scanner.startscan");
    EXPECT_EQ(request->GetValue(L"payload.profile"), L"");
    EXPECT_EQ(request->GetValue(nullptr), L"");
    request->SetValue(L"payload.profile", L"Quick");
    EXPECT_EQ(request->GetValue(L"payload.profile"), L"Quick");
    // Setting payload.profile makes payload a container, which reads as empty text rather than as
    // its contents.
    EXPECT_EQ(request->GetValue(L"payload"), L"");
}

TEST(HostMessageTest, ValuesNestByTheirDottedPaths) {
    auto reply = HostMessage::Reply(*HostMessage::Request(L"x"), false);
    EXPECT_EQ(reply->ValuesJson(), "{}");
    reply->SetValue(L"payload.exceptionid", L"id");
    reply->SetValue(L"payload.errormsg", L"say \"no\"");
    reply->SetValue(L"top", L"\u20AC");
    // Keys come out sorted, errormsg before exceptionid although it was set second; quotes are
    // escaped and U+20AC becomes the three UTF-8 bytes E2 82 AC.
    EXPECT_EQ(reply->ValuesJson(),
              "{\"payload\":{\"errormsg\":\"say \\\"no\\\"\",\"exceptionid\":\"id\"},"
              "\"top\":\"\xE2\x82\xAC\"}");
}

TEST(HostMessageTest, RejectsPathsThatCannotNest) {
    auto message = HostMessage::Request(L"x");
    message->SetValue(L"a.b", L"1");
    // Once a.b holds text, a cannot become text and a.b cannot gain a child; the other four paths
    // each contain an empty segment.
    for (const wchar_t* path : {L"a", L"a.b.c", L"", L".a", L"a..b", L"a."}) {
        EXPECT_THROW(message->SetValue(path, L"2"), std::invalid_argument)
            << testing::PrintToString(std::wstring(path));
    }
    EXPECT_NO_THROW(message->SetValue(L"a.b", L"3")) << "overwriting a value is fine";
    EXPECT_NO_THROW(message->SetValue(L"a.c", L"4"));
}

TEST(HostMessageTest, RepliesNameTheirRequestAndOutcome) {
    auto request = HostMessage::Request(L"scanner.getprofilelist");
    auto reply = HostMessage::Reply(*request, true);
    EXPECT_FALSE(request->IsReply());
    EXPECT_EQ(reply->RepliesTo(), request->Id());
    EXPECT_EQ(reply->GetCommand(), L"scanner.getprofilelist");
    EXPECT_EQ(reply->ToString(), L"{\"command\":\"scanner.getprofilelist\",\"id\":" +
                                     std::to_wstring(reply->Id()) + L",\"repliesTo\":" +
                                     std::to_wstring(request->Id()) +
                                     L",\"success\":true,\"values\":{}}");
    // An unset payload is nullopt, distinct from empty text; once set, it keeps its trailing
    // newline.
    EXPECT_FALSE(reply->Payload().has_value());
    reply->SetPayload(L"{}\n");
    EXPECT_EQ(reply->Payload(), L"{}\n");
}

}  // namespace
