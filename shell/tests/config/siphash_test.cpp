/*
 * Checks the SipHash functions against known outputs. It covers 64- and 128-bit SipHash-2-4 with
 * the key made of bytes 00..0f, SipHash-1-3 with a zero key against values from another
 * implementation, and the seeded 128-bit helper against a direct call. Messages are built by
 * counting, and expected words are assembled from bytes written in little-endian order.
 */
#include "veskar/config/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace veskar::config {
namespace {

// Builds the message 00 01 .. n-1, so n = 3 gives 00 01 02. Past 256 bytes the uint8_t counter
// wraps back to 00.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

// Packs bytes least significant first, so {0x01, 0x02} gives 0x0201. This lets an expected word be
// written byte by byte, in the order the hash emits it.
std::uint64_t le64(std::initializer_list<std::uint8_t> b) {
    std::uint64_t v = 0;
    int i = 0;
    for (auto x : b) v |= std::uint64_t{x} << (8 * i++);
    return v;
}

// Read little-endian, kK0 holds key bytes 00..07 and kK1 holds 08..0f.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

struct Vector64 {
    std::size_t length;  // message 00 01 .. (length-1)
    std::uint64_t expected;
};

// SipHash-2-4 reference vectors (the paper's appendix and the reference implementation).
TEST(SipHash, ReferenceVectors24With64BitOutput) {
    const Vector64 cases[] = {
        {0, le64({0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72})},
        {1, le64({0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74})},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases) {
        // The message length is streamed into the failure output, so a mismatch names its case.
        EXPECT_EQ(siphash64(2, 4, kK0, kK1, counting(c.length)), c.expected) << c.length;
    }
}

TEST(SipHash, ReferenceVector24With128BitOutput) {
    // Hashes an empty message ({}). The 128-bit result comes back as two 64-bit halves, h1 then
    // h2.
    const Hash128 h = siphash128(2, 4, kK0, kK1, {});
    EXPECT_EQ(h.h1, le64({0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6}));
    EXPECT_EQ(h.h2, le64({0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}));
}

// SipHash-1-3 with key (0, 0): CPython 3.11 hashes bytes with it (PYTHONHASHSEED=0 zeroes the key),
// so `hash(b"...")` there gives these values as signed 64-bit numbers.
TEST(SipHash, SipHash13AgreesWithAnotherImplementation) {
    struct Case {
        const char* text;
        std::int64_t python_hash;
    };
    const Case cases[] = {
        {"a", 4644417185603328019LL},
        {"abc", -4594863902769663758LL},
        {"0123456", -9148306751049235591LL},   // 7 bytes: tail only
        {"01234567", -2720791140458926906LL},  // one full block
        {"012345678", -5215866000161560749LL},
        {"/index.html", 4615160932286198282LL},
        {"veskar://localhost/index.html", 4664895961697110699LL},
    };
    for (const auto& c : cases) {
        const std::string_view s(c.text);
        // The string_view size leaves out the terminating NUL, so only the visible characters are
        // hashed.
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        // The unsigned result is cast to a signed 64-bit value so it compares directly with the
        // signed Python hashes.
        EXPECT_EQ(static_cast<std::int64_t>(siphash64(1, 3, 0, 0, {p, s.size()})), c.python_hash)
            << c.text;
    }
}

TEST(SipHash, AssetKeyHashUsesSeedAsSecondKeyHalf) {
    const std::string_view key = "/index.html";
    const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
    // The direct call uses key (0, 42), with the first half zero and the seed in the second half.
    const Hash128 direct = siphash128(1, 3, 0, 42, {p, key.size()});
    const Hash128 viaKey = siphash13_128(42, key);
    EXPECT_EQ(direct.h1, viaKey.h1);
    EXPECT_EQ(direct.h2, viaKey.h2);
    // A seed one higher changes h1, which shows the seed actually reaches the hash.
    EXPECT_NE(siphash13_128(43, key).h1, viaKey.h1);
}

}  // namespace
}  // namespace veskar::config
