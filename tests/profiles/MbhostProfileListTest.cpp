/*
 * Runs the mbhost program against a product directory and checks what a caller of the command line
 * sees: the exit status and the exact text printed. Each test picks or fills a directory, passes
 * it to ProfileList and compares the result. The first test uses the fixed demo product, the
 * others write a profiles.json of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProductDirectory.h"
#include "RunProgram.h"

namespace {

struct MbhostRun {
    int status;
    std::string out;
};

// Runs mbhost's profile-list command on `productDirectory`. Its diagnostics go to stderr,
// which `stderrToo` appends to the captured text; without it stdout can be compared whole.
MbhostRun ProfileList(const std::string& productDirectory, bool stderrToo = false) {
    const TestSupport::ProgramResult run = TestSupport::RunProgram(
        MBHOST_PATH, {"--product-dir", productDirectory, "scanner.getprofilelist"});
    // The two streams are joined one after the other, not in the order of printing: stdout comes
    // first, then stderr.
    return {run.status, stderrToo ? run.out + run.err : run.out};
}

TEST(MbhostProfileListTest, PrintsTheDemoProductsDocument) {
    const MbhostRun run = ProfileList(DEMO_PRODUCT_DIR);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\n"
              "    \"profiles\":\n"
              "    [\n"
              "        {\n"
              "            \"name\": \"Whole computer\",\n"
              "            \"description\": \"All local drives\",\n"
              "            \"id\": \"11\",\n"
              "            \"isDefault\": \"true\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"Quick scan\",\n"
              "            \"description\": \"Memory, start-up items and system folders\",\n"
              "            \"id\": \"7\",\n"
              "            \"isDefault\": \"false\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"Documents \\/ pictures\",\n"
              "            \"description\": \"\",\n"
              "            \"id\": \"7\",\n"
              "            \"isDefault\": \"false\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"Removable drives\",\n"
              "            \"description\": \"USB sticks and memory cards\",\n"
              "            \"id\": \"6\",\n"
              "            \"isDefault\": \"false\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"Rootkit check\",\n"
              "            \"description\": \"Hidden processes and drivers\",\n"
              "            \"id\": \"16\",\n"
              "            \"isDefault\": \"false\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"Archives\",\n"
              "            \"description\": \"Compressed files \\u2013 .zip, .7z, .tar.gz\",\n"
              "            \"id\": \"0\",\n"
              "            \"isDefault\": \"false\"\n"
              "        }\n"
              "    ]\n"
              "}\n");
}

// Text from the store reaches the terminal as UTF-8: U+0080 to U+00FF as themselves, the rest
// of the escapes as the document writes them.
TEST(MbhostProfileListTest, PrintsAnyStoreVerbatim) {
    ProfileTests::ProductDirectory product;
    // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
    // the f of "fung" is one.
    product.WriteProfiles(
        "[{\"name\": \"Pr\xC3\xBC"
        "fung\\t\\\"1\\\"\", \"description\": \"\xF0\x9F\x98\x80 \\u20ac\","
        " \"file\": \"p.qlp\", \"type\": 2}]");
    const MbhostRun run = ProfileList(product.path.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\n"
              "    \"profiles\":\n"
              "    [\n"
              "        {\n"
              "            \"name\": \"Pr\xC3\xBC"
              "fung\\u0009\\\"1\\\"\",\n"
              "            \"description\": \"\\uD83D\\uDE00 \\u20AC\",\n"
              "            \"id\": \"2\",\n"
              "            \"isDefault\": \"false\"\n"
              "        }\n"
              "    ]\n"
              "}\n");
}

TEST(MbhostProfileListTest, MalformedStoreGivesNoReplyAndNamesTheFile) {
    ProfileTests::ProductDirectory product;
    product.WriteProfiles("[{\"name\": 1}");
    const MbhostRun run = ProfileList(product.path.string(), true);
    EXPECT_EQ(run.status, 3);
    // rfind with position 0 can match only at the very start. As stdout comes first in the
    // captured text, the match also shows that no document was printed before the message.
    EXPECT_EQ(run.out.rfind("mbhost: " + (product.path.string() + "/profiles.json") + ":1: ", 0),
              0u)
        << run.out;
}

}  // namespace
