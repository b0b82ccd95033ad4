// Keys made ready once open every signature exactly as the one-off opening does, whichever key
// made it and whatever was done to it, also from several threads at once.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "SignatureOpening.h"
#include "TestSupport.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

using Value = std::array<std::uint8_t, 256>;

// A value below the development and the other modulus alike (both have their top bit set),
// with no leading zero byte, which the opening would leave out.
Value Message(std::uint8_t seed) {
    Value m{};
    m[0] = 0x21;
    for (std::size_t i = 1; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return m;
}

// Keys no signer has: a zero modulus has no residues, an even one no Montgomery form.
PublicKey ZeroModulus() {
    PublicKey key = SigningKey().Public();
    key.modulus.fill(0);
    return key;
}
PublicKey EvenModulus() {
    PublicKey key = SigningKey().Public();
    key.modulus.back() &= 0xfe;
    return key;
}
// The signing key's modulus with another exponent: the prepared opening's chain of products
// follows the exponent's bits, a zero one has none.
PublicKey Exponent(std::uint32_t e) {
    PublicKey key = SigningKey().Public();
    for (int i = 3; i >= 0; --i, e >>= 8) key.exponent[static_cast<std::size_t>(i)] = e & 0xff;
    return key;
}

TEST(PreparedKeys, OpenEverySignatureAsTheOneOffOpeningDoes) {
    const std::vector<PublicKey> keys = {
        OtherKey().Public(), SigningKey().Public(), ZeroModulus(), EvenModulus(),
        Exponent(0),         Exponent(1),           Exponent(2),   Exponent(3),
        Exponent(0x10000),   Exponent(0xffffffff)};
    const PreparedKeys prepared(keys);
    struct Case {
        const char* name;
        Value signature;
    };
    std::vector<Case> cases = {
        {"the signing key's", SigningKey().Apply(Message(1))},
        {"the other key's", OtherKey().Apply(Message(2))},
        {"zero", Value{}},
        {"all ones",
         [] {
             Value v;
             v.fill(0xff);
             return v;
         }()},
    };
    Value plusModulus = SigningKey().Apply(Message(3));
    for (std::uint8_t seed = 4; !AddModulus(plusModulus, keys[1]); ++seed) {
        plusModulus = SigningKey().Apply(Message(seed));
    }
    cases.push_back({"S + N of the signing key's", plusModulus});

    int opened = 0;
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            OpenedBlock expected{}, actual{};
            actual.fill(0x5a);  // what is not written must come out zero, as the one-off's does
            const Status want = OpenSignature(c.signature, keys[i], expected);
            const Status got = prepared.Open(c.signature, i, actual);
            EXPECT_EQ(got.Code(), want.Code()) << c.name << ", key " << i;
            EXPECT_STREQ(got.Cause(), want.Cause()) << c.name << ", key " << i;
            EXPECT_EQ(actual, expected) << c.name << ", key " << i;
            opened += got == kNoError && i < 2;
        }
    }
    // The comparison above is not between two refusals: what a real key signed opens back to
    // the signed value, and S + N is refused, under the prepared keys too.
    EXPECT_GE(opened, 4);
    OpenedBlock back{};
    ASSERT_EQ(prepared.Open(cases[0].signature, 1, back), kNoError);
    EXPECT_EQ(back, Message(1));
    EXPECT_EQ(prepared.Open(plusModulus, 1, back).Code(), kMalformed);
}

TEST(PreparedKeys, HoldOnlyTheKeysTheyWereMadeFromInTheirOrder) {
    const std::vector<PublicKey> keys = {SigningKey().Public(), OtherKey().Public()};
    const PreparedKeys prepared(keys);
    EXPECT_TRUE(prepared.Holds(keys));
    EXPECT_FALSE(prepared.Holds(std::vector<PublicKey>{keys[1], keys[0]}));
    EXPECT_FALSE(prepared.Holds(std::vector<PublicKey>{keys[0]}));
    EXPECT_FALSE(prepared.Holds(std::vector<PublicKey>{keys[0], keys[1], keys[0]}));
    PublicKey otherExponent = keys[1];
    otherExponent.exponent.back() ^= 2;
    EXPECT_FALSE(prepared.Holds(std::vector<PublicKey>{keys[0], otherExponent}));
}

// The workers of `qlsign verify -j` share one set of prepared keys.
TEST(PreparedKeys, OpenFromSeveralThreadsAtOnce) {
    const std::vector<PublicKey> keys = {OtherKey().Public(), SigningKey().Public()};
    const PreparedKeys prepared(keys);
    std::vector<Value> signatures;
    for (std::uint8_t seed = 0; seed < 8; ++seed)
        signatures.push_back(SigningKey().Apply(Message(seed)));
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < signatures.size(); ++i) {
                    OpenedBlock opened{};
                    if (prepared.Open(signatures[i], 1, opened) != kNoError ||
                        opened != Message(static_cast<std::uint8_t>(i))) {
                        ++wrong[t];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
