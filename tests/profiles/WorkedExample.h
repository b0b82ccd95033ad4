#pragma once

namespace ProfileTests {

// The profile-list document that lists "Whole computer" (type 11, "All local drives") and then
// "Documents / pictures" (type 7, no description), shared by the tests that build it.
inline constexpr wchar_t kWorkedExampleDocument[] =
    L"{\n"
    L"    \"profiles\":\n"
    L"    [\n"
    L"        {\n"
    L"            \"name\": \"Whole computer\",\n"
    L"            \"description\": \"All local drives\",\n"
    L"            \"id\": \"11\",\n"
    L"            \"isDefault\": \"true\"\n"
    L"        },\n"
    L"        {\n"
    L"            \"name\": \"Documents \\/ pictures\",\n"
    L"            \"description\": \"\",\n"
    L"            \"id\": \"7\",\n"
    L"            \"isDefault\": \"false\"\n"
    L"        }\n"
    L"    ]\n"
    L"}\n";

}  // namespace ProfileTests
