/*
 * Checks how ScanProfiles reads profiles.json from the product directory and how Create adds to
 * it. The fixture gives each test its own directory and registers it in the container, where the
 * store's location comes from. Tests then write the file as raw bytes or through Create, and look
 * at it through GetAllProfiles or as raw bytes again. Each call is made on a new ScanProfiles
 * object, so a read after Create shows what the file holds and not what an object remembers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "DiContainer.h"
#include "FakeProfileSource.h"
#include "IProductDirectories.h"
#include "ScanProfiles.h"

namespace {

namespace fs = std::filesystem;
using ProfileTests::Profile;
using Quellon::Utilities::DiContainer;
using Quellon::Utilities::ScanProfile;
using Quellon::Utilities::ScanProfiles;
using testing::HasSubstr;
using testing::StartsWith;

struct Directories : Quellon::Utilities::IProductDirectories {
    // Inside the initializer's parentheses the name means the parameter, not the member it hides.
    explicit Directories(std::wstring directory) : directory(std::move(directory)) {}
    std::wstring GetProductDirectory() override { return directory; }
    std::wstring directory;
};

// The fields that the store holds, for comparing records.
std::tuple<std::wstring, std::wstring, std::wstring, std::int32_t, std::int32_t> Fields(
    const ScanProfile& p) {
    // The enumeration is turned into its number so that a tuple comparison covers it and a failure
    // can print it.
    return {p.name, p.description, p.file, static_cast<std::int32_t>(p.type), p.excluded};
}

class ProfileStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test name
        // separates the tests within one program.
        product = fs::temp_directory_path() /
                  ("profile-store-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was cut short may have left a directory of this
        // name. Missing-store tests need it empty.
        fs::remove_all(product);
        fs::create_directories(product);
        // Named as the product names it, with a forward slash on every platform.
        store = product.string() + "/profiles.json";
        // Clears what an earlier test may have registered before this test's directory goes in.
        DiContainer::Clear();
        DiContainer::RegisterInstance<Quellon::Utilities::IProductDirectories>(
            std::make_shared<Directories>(product.wstring()));
    }
    void TearDown() override {
        DiContainer::Clear();
        fs::remove_all(product);
    }

    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the next read. Opening it drops the old content, and binary mode keeps line ends and byte
    // counts as given.
    void Write(const std::string& content) { std::ofstream(store, std::ios::binary) << content; }
    std::string Content() const {
        std::ifstream in(store, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Lists everything in the directory, so that a test can tell whether Create left a temporary
    // file beside the store.
    std::vector<std::string> FilesInProduct() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(product))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Returns the message of a failed read. A read that succeeds gives "(no error)", which makes
    // the caller's comparison fail with a readable text; exceptions of other kinds pass through
    // and fail the test.
    std::string ReadFailure() {
        try {
            ScanProfiles().GetAllProfiles();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    fs::path product;
    fs::path store;
};

TEST_F(ProfileStoreTest, ReadsEveryProfileInFileOrder) {
    // The first record leaves out "excluded", which then reads as 0. The second has its members in
    // another order, a negative type and nested members that the store does not know. Update stays
    // in the result: hiding types is left to the users of the store.
    Write(R"([
        {"name": "Whole computer", "description": "All drives", "file": "sysscan.qlp", "type": 11},
        {"type": -5, "excluded": 3, "file": "/abs/x.qlp", "description": "", "name": "Odd",
         "comment": "ignored", "items": ["a", {"b": 1}], "extra": {"deep": [1, 2]}},
        {"name": "Update", "description": "d", "file": "u.qlp", "type": 1, "excluded": 0}
    ])");
    const auto profiles = ScanProfiles().GetAllProfiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(Fields(profiles[0]),
              Fields(Profile(L"Whole computer", 11, L"sysscan.qlp", L"All drives")));
    EXPECT_EQ(Fields(profiles[1]), Fields(Profile(L"Odd", -5, L"/abs/x.qlp", L"", 3)));
    EXPECT_EQ(Fields(profiles[2]), Fields(Profile(L"Update", 1, L"u.qlp", L"d")));
}

TEST_F(ProfileStoreTest, MissingOrEmptyStoreHoldsNoProfiles) {
    EXPECT_TRUE(ScanProfiles().GetAllProfiles().empty());
    // An empty array is a valid store, with blanks allowed inside and around it. A file of no
    // bytes at all is an error, as the malformed cases show.
    Write(" [ ] \n");
    EXPECT_TRUE(ScanProfiles().GetAllProfiles().empty());
    // A product directory that does not exist also reads as no profiles.
    DiContainer::RegisterInstance<Quellon::Utilities::IProductDirectories>(
        std::make_shared<Directories>((product / "no-such-directory").wstring()));
    EXPECT_TRUE(ScanProfiles().GetAllProfiles().empty());
}

TEST_F(ProfileStoreTest, DecodesEscapesAndUtf8) {
    Write(
        "[{\"name\": \"\\u00e9\\u20AC\\ud83d\\ude00 \\\"q\\\" \\\\ \\/ \\t\\n\\u0001\","
        " \"description\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
        " \"file\": \"C:\\\\Profiles\\\\a.qlp\", \"type\": 7}]");
    const auto profiles = ScanProfiles().GetAllProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, L"\u00E9\u20AC\U0001F600 \"q\" \\ / \t\n\x01");
    EXPECT_EQ(profiles[0].description, L"\u00E9\u20AC\U0001F600");
    EXPECT_EQ(profiles[0].file, L"C:\\Profiles\\a.qlp");
}

TEST_F(ProfileStoreTest, MalformedStoreThrowsNamingTheFileAndTheFault) {
    // The three text members without braces or a type, so that each case can add its own type or
    // fault.
    const std::string ok = R"("name": "n", "description": "", "file": "f")";
    struct Case {
        std::string content;
        std::string fault;
    };
    const Case cases[] = {
        {"", ":1: no JSON value"},
        {"[{" + ok + ", \"type\": 7}", ":1: unexpected end of data"},
        {"[{" + ok + ", \"type\": 7}] x", ":1: garbage after data"},
        // A NUL byte is no end of the text.
        {"[{" + ok + ", \"type\": 7}]" + std::string(1, '\0') + "\n", ":1: garbage after data"},
        {"[{" + ok + ", \"type\": 7}]\n" + std::string(3, '\0'), ":2: garbage after data"},
        {"{\"name\": \"n\"}", "the profile store is not a JSON array"},
        {"\"text\"", "the profile store is not a JSON array"},
        {"[\"x\"]", "profile 1: not a JSON object"},
        {"[{" + ok + "}]", "profile 1: member \"type\" is missing"},
        {R"([{"description": "", "file": "f", "type": 7}])",
         "profile 1: member \"name\" is missing"},
        {R"([{"name": "n", "file": "f", "type": 7}])", "member \"description\" is missing"},
        {R"([{"name": "n", "description": "", "type": 7}])", "member \"file\" is missing"},
        {"[{" + ok + ", \"type\": 7}, {" + ok + "}]", "profile 2: member \"type\" is missing"},
        {"[{" + ok + ", \"type\": \"seven\"}]",
         "member \"type\" is not a 32-bit integer: \"seven\""},
        {"[{" + ok + ", \"type\": 7.5}]", "member \"type\" is not a 32-bit integer: \"7.5\""},
        {"[{" + ok + ", \"type\": 1e3}]", "member \"type\" is not a 32-bit integer"},
        {"[{" + ok + ", \"type\": 2147483648}]", "member \"type\" is not a 32-bit integer"},
        {"[{" + ok + ", \"type\": true}]", "member \"type\" is not a 32-bit integer"},
        {"[{" + ok + ", \"type\": \"\"}]", "member \"type\" is not a 32-bit integer: \"\""},
        {"[{" + ok + ", \"type\": 7, \"excluded\": \"yes\"}]",
         "member \"excluded\" is not a 32-bit integer"},
        {"[{" + ok + ", \"type\": [7]}]", "member \"type\" is not a string or number"},
        {R"([{"name": {"first": "n"}, "description": "", "file": "f", "type": 7}])",
         "member \"name\" is not a string or number"},
        {"[{" + ok + ", \"name\": \"again\", \"type\": 7}]", "member \"name\" appears twice"},
        // The whole text is JSON, members that are otherwise ignored included; the line is
        // the fault's own.
        {"{}", "the profile store is not a JSON array"},
        {"[{" + ok + ", \"type\": 7},]", ":1: expected a value"},
        {"[{" + ok + ", \"type\": 07}]", ":1: expected ',' or '}'"},
        {"[{" + ok + ", \"type\": -}]", ":1: expected a value"},
        {"[{" + ok + ", \"type\": 7, \"extra\": [1, {\"a\": tru}]}]", ":1: expected a value"},
        {"[{" + ok + ", \"type\": 7, \"extra\": \"a\tb\"}]", ":1: control character in a string"},
        {"[{" + ok + ", \"type\": 7, \"extra\": \"\\x\"}]", ":1: invalid escape"},
        {"[\n{" + ok + ",\n \"type\": 7}\n\n{" + ok + "}]", ":5: expected ',' or ']'"},
        {"[{" + ok + "\n \"type\": 7}]", ":2: expected ',' or '}'"},
        {"[{" + ok + ", \"type\": 7, \"extra\": [1\n 2]}]", ":2: expected ',' or ']'"},
        {"[{" + ok + ", \"type\": 7, \"extra\": {\"a\": 1\n \"b\": 2}}]",
         ":2: expected ',' or '}'"},
        // Escapes must pair up their surrogate halves.
        {R"([{"name": "\ud800", "description": "", "file": "f", "type": 7}])",
         ":1: unpaired surrogate escape"},
        {R"([{"name": "\udc00\ud800", "description": "", "file": "f", "type": 7}])",
         ":1: unpaired surrogate escape"},
        // Invalid UTF-8: a bare trail byte, an encoded surrogate, an overlong slash, a truncated
        // sequence at the end of a value.
        {"[{\"name\": \"a\x80\", \"description\": \"\", \"file\": \"f\", \"type\": 7}]",
         ":1: invalid code sequence"},
        {"[{\"name\": \"\xED\xA0\x80\", \"description\": \"\", \"file\": \"f\", \"type\": 7}]",
         ":1: invalid code sequence"},
        {"[{\"name\": \"n\", \"description\": \"\xC0\xAF\", \"file\": \"f\", \"type\": 7}]",
         ":1: invalid code sequence"},
        {"[{\"name\": \"n\", \"description\": \"\", \"file\": \"\xE2\x82\", \"type\": 7}]",
         ":1: invalid code sequence"},
    };
    for (const auto& c : cases) {
        Write(c.content);
        const std::string message = ReadFailure();
        EXPECT_THAT(message, StartsWith(store.string())) << c.content;
        // Only a part of the message is compared, so a case may leave out the "profile 1: " before
        // it.
        EXPECT_THAT(message, HasSubstr(c.fault)) << c.content;
    }
}

// The store's own structure takes two levels; an ignored member makes up the rest. Brackets
// inside strings are text, not nesting.
TEST_F(ProfileStoreTest, NestingIsReadUpToTheLimitAndRefusedOnePast) {
    const auto nestedTo = [](int depth) {
        // The array and the record are the first two levels. For a depth of 64 the ignored member
        // adds 62 brackets, and the ten opening brackets in the name must not count, or this store
        // would be refused. The escaped quote among them checks that the string is not taken to
        // end there.
        const int inner = depth - 2;
        return "[{\"name\": \"[[[[{{{{\\\"[[\", \"description\": \"\", \"file\": \"f\","
               " \"type\": 7, \"deep\": " +
               std::string(static_cast<std::size_t>(inner), '[') +
               std::string(static_cast<std::size_t>(inner), ']') + "}]";
    };
    Write(nestedTo(64));
    const auto profiles = ScanProfiles().GetAllProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, L"[[[[{{{{\"[[");

    // One level more, 63 inner brackets, is refused even though they sit in a member that is
    // otherwise ignored.
    Write(nestedTo(65));
    EXPECT_EQ(ReadFailure(), store.string() + ":1: arrays and objects nest deeper than 64 levels");
}

// A store is read up to 16 MiB and 100,000 profiles, and refused beyond either, before the
// profiles are built; a full store takes no more.
TEST_F(ProfileStoreTest, StoreBeyondItsCapsIsRefused) {
    const auto withProfiles = [](std::size_t count) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) {
            text += i ? ",\n" : "\n";
            text += R"({"name": "", "description": "", "file": "", "type": 7})";
        }
        return text + "\n]";
    };
    // With the two brackets this makes exactly 16,777,216 bytes, the largest size accepted; the
    // second case adds one blank and is refused.
    const std::string blanks(16 * 1024 * 1024 - 2, ' ');
    struct Case {
        std::string content;
        std::size_t profiles;  // read when the fault is empty
        std::string fault;
    };
    const Case cases[] = {
        {"[" + blanks + "]", 0, ""},
        {"[" + blanks + " ]", 0, ": larger than 16777216 bytes"},
        {withProfiles(100000), 100000, ""},
        {withProfiles(100001), 0, ":100002: the profile store holds more than 100000 profiles"},
    };
    for (const auto& c : cases) {
        // Names the case by its first 40 characters and its size, as the whole text can be 16 MiB
        // long.
        SCOPED_TRACE(c.content.substr(0, 40) + " (" + std::to_string(c.content.size()) + ")");
        Write(c.content);
        if (c.fault.empty()) {
            EXPECT_EQ(ScanProfiles().GetAllProfiles().size(), c.profiles);
        } else {
            EXPECT_EQ(ReadFailure(), store.string() + c.fault);
        }
    }

    Write(withProfiles(100000));
    try {
        // The profile itself is valid, so only the full store can be the reason for the refusal.
        ScanProfiles().Create(Profile(L"One more", 7, L"more.qlp", L""));
        ADD_FAILURE() << "a full store took another profile";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  store.string() + ": the profile store is full: it holds 100000 profiles");
    }
    EXPECT_EQ(Content(), withProfiles(100000));
}

TEST_F(ProfileStoreTest, StoreThatIsNotAFileIsAnError) {
    // A directory takes the store's name. It must not pass for a missing store, which would read
    // as empty.
    fs::create_directory(store);
    EXPECT_EQ(ReadFailure(), store.string() + ": not a regular file");
}

TEST_F(ProfileStoreTest, CreateStartsAStoreThatReadsBack) {
    // Holds text that needs escaping in JSON, characters of several UTF-8 lengths, a negative type
    // and an excluded value other than 0 or 1; all of it must come back unchanged.
    const ScanProfile tricky =
        Profile(L"\"Q\" \\ / \t\n\x01\u00E9\u20AC\U0001F600", -3, L"C:\\a b.qlp", L"d\x1F", 2);
    // No store exists yet, so this call creates it and the next one appends. Create returns the
    // file of the profile it was given.
    EXPECT_EQ(ScanProfiles().Create(tricky), L"C:\\a b.qlp");
    EXPECT_EQ(ScanProfiles().Create(Profile(L"Second", 11, L"s.qlp", L"")), L"s.qlp");

    const auto profiles = ScanProfiles().GetAllProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(Fields(profiles[0]), Fields(tricky));
    EXPECT_EQ(Fields(profiles[1]), Fields(Profile(L"Second", 11, L"s.qlp", L"")));
    EXPECT_EQ(FilesInProduct(), std::vector<std::string>{"profiles.json"});
}

TEST_F(ProfileStoreTest, CreateKeepsTheExistingTextAndPermissions) {
    // The layout and the "schedule" member, which ScanProfile has no field for, would be lost if
    // the store were written anew from the parsed records.
    const std::string original =
        "[\n  {\"name\": \"A\", \"description\": \"\", \"file\": \"a.qlp\", \"type\": 7,"
        " \"schedule\": {\"daily\": true}}\n]\n";
    Write(original);
    // This is mode 0640. A new file under the common umask 022 gets 0644, so a replacement that
    // did not take over the old mode would be noticed.
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // What the platform keeps of a mode: all of it on Linux, the read-only flag on Windows.
    const fs::perms mode = fs::status(store).permissions();

    ScanProfiles().Create(Profile(L"B", 6, L"b.qlp", L""));
    // The new record goes in directly after the last one: a comma, a line break and four blanks,
    // then the record. The text that followed the old last record, here the line break and the
    // bracket, stays behind it. "excluded" is written even when it is 0.
    EXPECT_EQ(Content(),
              "[\n  {\"name\": \"A\", \"description\": \"\", \"file\": \"a.qlp\", \"type\": 7,"
              " \"schedule\": {\"daily\": true}},\n"
              "    {\"name\": \"B\", \"description\": \"\", \"file\": \"b.qlp\", \"type\": 6,"
              " \"excluded\": 0}\n]\n");
    EXPECT_EQ(fs::status(store).permissions(), mode);
    EXPECT_EQ(ScanProfiles().GetAllProfiles().size(), 2u);
}

TEST_F(ProfileStoreTest, CreateRefusesBadInputAndLeavesTheStoreAlone) {
    // This is valid JSON, but its type is not a number, so the store counts as malformed.
    Write("[{\"name\": \"A\", \"description\": \"\", \"file\": \"a.qlp\", \"type\": \"x\"}]");
    const std::string broken = Content();
    // A bad store gives std::runtime_error and a bad profile std::invalid_argument. Neither class
    // derives from the other, so these checks tell the two apart.
    EXPECT_THROW(ScanProfiles().Create(Profile(L"B", 6, L"b.qlp", L"")), std::runtime_error);
    EXPECT_EQ(Content(), broken) << "a malformed store is never overwritten";

    Write("[]");
    // Name and file must not be empty, whereas an empty description is accepted.
    EXPECT_THROW(ScanProfiles().Create(Profile(L"", 6, L"b.qlp", L"")), std::invalid_argument);
    EXPECT_THROW(ScanProfiles().Create(Profile(L"B", 6, L"", L"")), std::invalid_argument);
    // Half a surrogate pair has no UTF-8 form and so cannot be stored.
    EXPECT_THROW(ScanProfiles().Create(
                     Profile(std::wstring(1, static_cast<wchar_t>(0xD800)), 6, L"b.qlp", L"")),
                 std::invalid_argument);
    EXPECT_EQ(Content(), "[]");
    // The refused calls must not leave a temporary file either.
    EXPECT_EQ(FilesInProduct(), std::vector<std::string>{"profiles.json"});
}

// The store is replaced, never rewritten in place: a reader sees the whole old list or the
// whole new one while profiles are being added from several threads.
TEST_F(ProfileStoreTest, ReadersNeverSeeAPartlyWrittenStore) {
    constexpr int kWriters = 3;
    constexpr int kProfilesEach = 15;
    std::atomic<bool> done{false};
    std::atomic<int> readFailures{0};
    // Captures the locals by reference, so it must be joined before they go out of scope. Until
    // the first Create there is no file, which reads as zero profiles and not as a failure.
    std::thread reader([&] {
        std::size_t last = 0;
        while (!done) {
            try {
                const std::size_t count = ScanProfiles().GetAllProfiles().size();
                // Profiles are only added here, so a smaller count than before means that a reader
                // saw an incomplete or older list.
                if (count < last) ++readFailures;
                last = count;
            } catch (const std::exception&) {
                ++readFailures;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Takes w by value, since the loop changes it while the thread runs.
        writers.emplace_back([w] {
            for (int i = 0; i < kProfilesEach; ++i) {
                ScanProfiles().Create(
                    Profile(std::to_wstring(w) + L"-" + std::to_wstring(i), 7, L"f.qlp", L""));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Set only after all writers have finished, so the reader keeps reading for as long as the
    // store changes.
    done = true;
    reader.join();

    EXPECT_EQ(readFailures, 0);
    const auto profiles = ScanProfiles().GetAllProfiles();
    // If two writers started from the same old list, the later replacement would drop the other's
    // profile and the total would fall below 3 * 15 = 45.
    EXPECT_EQ(profiles.size(), static_cast<std::size_t>(kWriters * kProfilesEach));
    std::set<std::wstring> names;
    for (const auto& p : profiles) names.insert(p.name);
    // The names run from 0-0 to 2-14 without a repeat, so a smaller set would mean that a profile
    // was stored twice.
    EXPECT_EQ(names.size(), profiles.size());
    EXPECT_EQ(FilesInProduct(), std::vector<std::string>{"profiles.json"});
}

}  // namespace
