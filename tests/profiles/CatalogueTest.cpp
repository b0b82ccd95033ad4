/*
 * Tests CScannerProfile against a fake source whose profiles and failures the tests set and whose
 * calls they count. One load feeds two views: the list tree that LoadProfiles returns, ordered by
 * profile type, and the name-to-file view that GetProfileFile searches. The tests settle which
 * profiles enter each view, how order and duplicate names are resolved, and when a lookup goes
 * back to the source. Each test gets a new source and catalogue, so call counts do not carry over.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CScannerProfile.h"
#include "FakeProfileSource.h"

namespace {

using boost::property_tree::wptree;
using ProfileTests::FakeProfileSource;
using ProfileTests::Profile;

// Shows the name-to-file view, which the catalogue keeps to itself.
struct Catalogue : CScannerProfile {
    using CScannerProfile::CScannerProfile;
    // An empty view is what makes a lookup load, so this count tells a filled view from one that
    // will ask the source again.
    std::size_t FileCount() const { return profileFiles.size(); }
};

// Returns the names in list order. The keys must be empty because that is how a property tree
// marks array elements, and the JSON writer depends on it.
std::vector<std::wstring> ListedNames(const wptree& list) {
    std::vector<std::wstring> names;
    for (const auto& [key, entry] : list) {
        EXPECT_EQ(key, L"");
        names.push_back(entry.get<std::wstring>(L"name"));
    }
    return names;
}

class CatalogueTest : public ::testing::Test {
  protected:
    // The test shares ownership with the catalogue so that it can change the source between loads.
    // It is declared first because the catalogue's initializer uses it.
    std::shared_ptr<FakeProfileSource> source = std::make_shared<FakeProfileSource>();
    Catalogue catalogue{source};
};

TEST_F(CatalogueTest, EntryHoldsExactlyTheFourTextChildrenInOrder) {
    source->profiles = {Profile(L"Whole computer", 11, L"sysscan.qlp"),
                        Profile(L"Quick", 7, L"quick.qlp", L"Memory")};
    const wptree list = catalogue.LoadProfiles();
    EXPECT_EQ(list.data(), L"");
    ASSERT_EQ(list.size(), 2u);

    struct Expected {
        const wchar_t* name;
        const wchar_t* description;
        const wchar_t* id;
        const wchar_t* isDefault;
    };
    // The id is the type as decimal text, and type 11 is the one marked as default.
    const Expected expected[] = {{L"Whole computer", L"", L"11", L"true"},
                                 {L"Quick", L"Memory", L"7", L"false"}};
    auto entry = list.begin();
    for (const auto& e : expected) {
        const wptree& tree = entry++->second;
        EXPECT_EQ(tree.data(), L"");
        std::vector<std::pair<std::wstring, std::wstring>> children;
        for (const auto& [key, child] : tree) {
            // For a property tree, empty() means no children, whatever text the node holds, so
            // this checks that each field is a leaf.
            EXPECT_TRUE(child.empty()) << "child " << testing::PrintToString(key);
            children.emplace_back(key, child.data());
        }
        const std::vector<std::pair<std::wstring, std::wstring>> want = {
            {L"name", e.name},
            {L"description", e.description},
            {L"id", e.id},
            {L"isDefault", e.isDefault}};
        // Comparing whole vectors makes a missing, extra or reordered child fail, which lookups by
        // name would not show.
        EXPECT_EQ(children, want);
    }
}

// Each type's position in the fixed order, with two profiles per type given in reverse table
// order and interleaved, so that neither the source order nor the type value explains the result.
TEST_F(CatalogueTest, ListFollowsTheTypeOrderTableKeepingSourceOrderWithinAType) {
    // The expected order of the 17 listed types: 0 and 2 to 17. Type 1 is absent because such
    // profiles are not eligible.
    const std::int32_t table[] = {11, 7, 6, 5, 4, 16, 3, 2, 8, 10, 9, 0, 15, 17, 12, 13, 14};
    for (int round = 0; round < 2; ++round) {
        // The source receives 14/0, 13/0 and so on to 11/0, then 14/1 down to 11/1. The expected
        // list starts 11/0, 11/1, 7/0, 7/1, which needs both the table order and a stable order
        // within a type.
        for (auto type = std::rbegin(table); type != std::rend(table); ++type) {
            source->profiles.push_back(
                Profile(std::to_wstring(*type) + L"/" + std::to_wstring(round), *type));
        }
    }
    std::vector<std::wstring> expected;
    for (std::int32_t type : table) {
        expected.push_back(std::to_wstring(type) + L"/0");
        expected.push_back(std::to_wstring(type) + L"/1");
    }
    const wptree list = catalogue.LoadProfiles();
    EXPECT_EQ(ListedNames(list), expected);
    int defaults = 0;
    for (const auto& [key, entry] : list) {
        const bool isDefault = entry.get<std::wstring>(L"isDefault") == L"true";
        EXPECT_EQ(isDefault, entry.get<std::wstring>(L"id") == L"11");
        defaults += isDefault;
    }
    // Both profiles of type 11 are marked, so the flag follows the type and is not limited to one
    // entry.
    EXPECT_EQ(defaults, 2);
}

TEST_F(CatalogueTest, IneligibleProfilesAreInNeitherView) {
    // Update is left out for its type 1, the next two for a nonzero last argument. That argument
    // excludes a profile whether positive or negative, and even when its type is the default one.
    source->profiles = {
        Profile(L"Update", 1, L"update.qlp"), Profile(L"Shares", 3, L"shares.qlp", L"", 1),
        Profile(L"Hidden default", 11, L"hidden.qlp", L"", -7), Profile(L"Quick", 7, L"quick.qlp")};
    EXPECT_EQ(ListedNames(catalogue.LoadProfiles()), std::vector<std::wstring>{L"Quick"});
    EXPECT_EQ(catalogue.FileCount(), 1u);
    for (const wchar_t* name : {L"Update", L"Shares", L"Hidden default"}) {
        EXPECT_EQ(catalogue.GetProfileFile(name), L"") << testing::PrintToString(name);
    }
    EXPECT_EQ(catalogue.GetProfileFile(L"Quick"), L"quick.qlp");
}

TEST_F(CatalogueTest, TypeOutsideTheTableIsNotListedButFoundByName) {
    // The values lie below the table, just past its highest type 17, and at the largest 32-bit
    // integer. Such profiles are dropped from the list alone; their files can still be looked up.
    source->profiles = {Profile(L"Minus", -5, L"minus.qlp"), Profile(L"Eighteen", 18, L"18.qlp"),
                        Profile(L"Huge", 0x7FFFFFFF, L"huge.qlp"), Profile(L"Listed", 0, L"0.qlp")};
    EXPECT_EQ(ListedNames(catalogue.LoadProfiles()), std::vector<std::wstring>{L"Listed"});
    EXPECT_EQ(catalogue.GetProfileFile(L"Minus"), L"minus.qlp");
    EXPECT_EQ(catalogue.GetProfileFile(L"Eighteen"), L"18.qlp");
    EXPECT_EQ(catalogue.GetProfileFile(L"Huge"), L"huge.qlp");
}

TEST_F(CatalogueTest, DuplicateNamesAreBothListedAndTheLaterFileWins) {
    // The list puts type 11 before type 7, so filling the file view in list order would leave
    // first.qlp as the winner. Expecting second.qlp proves that source order decides. The third
    // profile is ineligible and must not overwrite it.
    source->profiles = {Profile(L"Twice", 7, L"first.qlp"), Profile(L"Twice", 11, L"second.qlp"),
                        Profile(L"Twice", 1, L"ineligible.qlp")};
    EXPECT_EQ(ListedNames(catalogue.LoadProfiles()),
              (std::vector<std::wstring>{L"Twice", L"Twice"}));
    EXPECT_EQ(catalogue.GetProfileFile(L"Twice"), L"second.qlp");
}

TEST_F(CatalogueTest, NamesMatchExactly) {
    // The cases rule out case folding, trimming, prefix matches and treating an accented letter as
    // its plain form.
    source->profiles = {Profile(L"Quick", 7, L"quick.qlp"), Profile(L"Quick\u00E9", 7, L"e.qlp")};
    struct Case {
        const wchar_t* name;
        const wchar_t* file;
    };
    const Case cases[] = {{L"Quick", L"quick.qlp"},   {L"quick", L""},  {L"QUICK", L""},
                          {L"Quick ", L""},           {L" Quick", L""}, {L"Quic", L""},
                          {L"Quick\u00E9", L"e.qlp"}, {L"QuickE", L""}, {L"", L""}};
    for (const auto& c : cases) {
        EXPECT_EQ(catalogue.GetProfileFile(c.name), c.file) << testing::PrintToString(c.name);
    }
}

TEST_F(CatalogueTest, EmptyNameMatchesOnlyAProfileWithAnEmptyName) {
    // An empty name is an ordinary key, not a shortcut for a missing one, and a single space stays
    // distinct from it.
    source->profiles = {Profile(L"", 7, L"nameless.qlp"), Profile(L" ", 7, L"blank.qlp")};
    EXPECT_EQ(catalogue.GetProfileFile(L""), L"nameless.qlp");
    EXPECT_EQ(catalogue.GetProfileFile(L" "), L"blank.qlp");
}

TEST_F(CatalogueTest, LookupLoadsOnceAndReloadsOnlyOnAListRequest) {
    source->profiles = {Profile(L"Quick", 7, L"old.qlp")};
    EXPECT_EQ(catalogue.GetProfileFile(L"Quick"), L"old.qlp");
    EXPECT_EQ(source->calls, 1);

    // The view is already filled, so this change stays invisible to lookups, for the altered file
    // and the added profile alike, until LoadProfiles runs.
    source->profiles = {Profile(L"Quick", 7, L"new.qlp"), Profile(L"Added", 7, L"added.qlp")};
    EXPECT_EQ(catalogue.GetProfileFile(L"Quick"), L"old.qlp");
    EXPECT_EQ(catalogue.GetProfileFile(L"Added"), L"");
    EXPECT_EQ(source->calls, 1) << "a filled view is used as it is";

    catalogue.LoadProfiles();
    EXPECT_EQ(source->calls, 2);
    EXPECT_EQ(catalogue.GetProfileFile(L"Quick"), L"new.qlp");
    EXPECT_EQ(catalogue.GetProfileFile(L"Added"), L"added.qlp");
    EXPECT_EQ(source->calls, 2);
}

TEST_F(CatalogueTest, WithoutEligibleProfilesEveryLookupAsksTheSourceAgain) {
    source->profiles = {Profile(L"Update", 1, L"update.qlp")};
    EXPECT_TRUE(catalogue.LoadProfiles().empty());
    EXPECT_EQ(catalogue.GetProfileFile(L"Update"), L"");
    EXPECT_EQ(catalogue.GetProfileFile(L"Update"), L"");
    // One call from the load and one from each lookup: a view that stays empty after loading looks
    // the same as one never loaded.
    EXPECT_EQ(source->calls, 3);
}

TEST_F(CatalogueTest, FailingSourceLeavesBothViewsEmptyAndTheNextLookupLoadsAgain) {
    source->profiles = {Profile(L"Quick", 7, L"quick.qlp")};
    catalogue.LoadProfiles();
    ASSERT_EQ(catalogue.FileCount(), 1u);

    source->failWith = "profiles.json: broken";
    EXPECT_THROW(catalogue.LoadProfiles(), std::runtime_error);
    // The entry from the earlier successful load is gone, so a failure cannot leave old files
    // being served.
    EXPECT_EQ(catalogue.FileCount(), 0u);
    EXPECT_THROW(catalogue.GetProfileFile(L"Quick"), std::runtime_error)
        << "the lookup reaches the source again, and its failure reaches the caller";

    source->failWith = nullptr;
    EXPECT_EQ(catalogue.GetProfileFile(L"Quick"), L"quick.qlp");
    // The calls are the first load, the failed load, the failed lookup and this last lookup; the
    // fake counts failing calls as well.
    EXPECT_EQ(source->calls, 4);
}

// The list tree is the caller's own copy: changing it does not reach the catalogue's next load.
TEST_F(CatalogueTest, EveryLoadRebuildsFromTheSource) {
    source->profiles = {Profile(L"A", 7), Profile(L"B", 6)};
    wptree first = catalogue.LoadProfiles();
    // Type 7 sorts before 6, so the first entry is A. Its original name must return on the next
    // load, while B disappears with its source profile.
    first.begin()->second.put(L"name", L"changed");
    source->profiles.pop_back();
    EXPECT_EQ(ListedNames(catalogue.LoadProfiles()), std::vector<std::wstring>{L"A"});
}

}  // namespace
