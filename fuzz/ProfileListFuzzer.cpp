// Arbitrary profile records through the catalogue and the profile-list writer; the document
// must parse back, with an independent JSON parser, to exactly the listed profiles in order.

#include <algorithm>
#include <array>
#include <boost/property_tree/json_parser.hpp>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CScannerProfile.h"
#include "ProfileListJson.h"
#include "ProfileRecords.h"
#include "ScanProfiles.h"
#include "Utf8.h"

// The catalogue always gets a fixed source here, so the product's own store is never read;
// the definitions only satisfy the link without the product utility library.
std::vector<Quellon::Utilities::ScanProfile>
Quellon::Utilities::ScanProfiles::ReadProductProfiles() {
    std::abort();
}
std::wstring Quellon::Utilities::ScanProfiles::AddProductProfile(const ScanProfile&) {
    std::abort();
}

namespace {

using boost::property_tree::ptree;
using Quellon::Utilities::ScanProfile;

class FixedSource final : public Quellon::Utilities::IScanProfiles {
  public:
    explicit FixedSource(std::vector<ScanProfile> profiles) : profiles(std::move(profiles)) {}
    std::vector<ScanProfile> GetAllProfiles() override { return profiles; }
    std::wstring Create(const ScanProfile& profile) override { return profile.file; }

  private:
    std::vector<ScanProfile> profiles;
};

[[noreturn]] void Fail(const char* what, const std::string& document) {
    std::fprintf(stderr, "profile-list document: %s\n--- document (UTF-8) ---\n%s---\n", what,
                 document.c_str());
    std::abort();
}

// The oracle: which records the list shows and in which order, from the rules rather than
// from the catalogue's own tables.
std::vector<ScanProfile> ExpectedList(const std::vector<ScanProfile>& profiles) {
    constexpr std::array<std::int32_t, 18> kShownOrder = {11, 7, 6, 5, 4,  16, 3,  2,  8,
                                                          10, 9, 1, 0, 15, 17, 12, 13, 14};
    auto position = [&](std::int32_t type) {
        return std::find(kShownOrder.begin(), kShownOrder.end(), type) - kShownOrder.begin();
    };
    std::vector<ScanProfile> listed;
    for (const auto& profile : profiles) {
        const auto type = static_cast<std::int32_t>(profile.type);
        if (type == 1 || profile.excluded != 0 || type < 0 || type > 17) continue;
        listed.push_back(profile);
    }
    std::stable_sort(listed.begin(), listed.end(), [&](const auto& a, const auto& b) {
        return position(a.type) < position(b.type);
    });
    return listed;
}

void CheckLayout(const std::wstring& document, const std::string& utf8) {
    if (document.empty() || document.back() != L'\n') Fail("does not end with a line break", utf8);
    for (std::size_t i = 0; i < document.size(); ++i) {
        const wchar_t c = document[i];
        if (static_cast<std::uint32_t>(c) > 0xFF)
            Fail("holds an unescaped character above U+00FF", utf8);
        if (c == L'\r') Fail("holds a carriage return", utf8);
        if (c == L'\n' && i > 0 && document[i - 1] == L' ') Fail("has a trailing blank", utf8);
    }
}

const ptree& OnlyChild(const ptree& node, const char* key, const std::string& utf8) {
    if (node.size() != 1 || node.begin()->first != key) Fail("unexpected root members", utf8);
    return node.begin()->second;
}

void CheckMember(const ptree& entry, ptree::const_iterator& member, const char* key,
                 const std::wstring& expected, const std::string& utf8) {
    if (member == entry.end() || member->first != key || !member->second.empty()) {
        Fail("profile members missing, misnamed or out of order", utf8);
    }
    std::wstring value;
    try {
        value = Quellon::Text::Utf8ToWide(member->second.data());
    } catch (const std::invalid_argument&) {
        Fail("a value does not decode to valid text", utf8);
    }
    if (value != expected) Fail(key, utf8);
    ++member;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto profiles = FuzzInput::DecodeProfiles({data, size});
    const auto expected = ExpectedList(profiles);

    CScannerProfile catalogue(std::make_shared<FixedSource>(std::move(profiles)));
    // The command's document, from the catalogue's list; the tree writer must agree with it.
    const std::wstring document = ProfileListDocument(catalogue.LoadProfileList());
    if (document != ProfileListDocument(catalogue.LoadProfiles())) {
        Fail("the list and tree writers disagree", Quellon::Text::WideToUtf8(document));
    }

    // Every character of the document is at most U+00FF, so it always has a UTF-8 form.
    const std::string utf8 = Quellon::Text::WideToUtf8(document);
    CheckLayout(document, utf8);

    ptree parsed;
    try {
        std::istringstream input(utf8);
        boost::property_tree::read_json(input, parsed);
    } catch (const boost::property_tree::json_parser_error& error) {
        Fail(error.what(), utf8);
    }
    const ptree& list = OnlyChild(parsed, "profiles", utf8);
    if (expected.empty()) {
        if (!list.empty() || !list.data().empty()) Fail("an empty list is not \"\"", utf8);
        return 0;
    }
    if (list.size() != expected.size()) Fail("wrong number of profiles", utf8);
    auto want = expected.begin();
    for (const auto& [key, entry] : list) {
        if (!key.empty() || !entry.data().empty() || entry.size() != 4) {
            Fail("a list element is not an object of four members", utf8);
        }
        const auto type = static_cast<std::int32_t>(want->type);
        auto member = entry.begin();
        CheckMember(entry, member, "name", want->name, utf8);
        CheckMember(entry, member, "description", want->description, utf8);
        CheckMember(entry, member, "id", std::to_wstring(type), utf8);
        CheckMember(entry, member, "isDefault", type == 11 ? L"true" : L"false", utf8);
        ++want;
    }
    return 0;
}
