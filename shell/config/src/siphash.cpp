/*
 * Computes keyed SipHash digests of a byte message, with caller-chosen compression and
 * finalization round counts, in a 64-bit and a 128-bit form. compress runs the shared part: it
 * sets up SipState from the two key words, absorbs each full 8-byte little-endian word, then
 * absorbs a final word that carries the length. The public functions differ only in the constants
 * mixed in before finalization and in how many words they squeeze out. siphash13_128 fixes one
 * compression round, three finalization rounds, k0 of zero and the seed as k1.
 */
#include "veskar/config/siphash.hpp"

#include <bit>

namespace veskar::config {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    SipState(std::uint64_t k0, std::uint64_t k1)
        : v0(k0 ^ 0x736f6d6570736575ULL),
          v1(k1 ^ 0x646f72616e646f6dULL),
          v2(k0 ^ 0x6c7967656e657261ULL),
          v3(k1 ^ 0x7465646279746573ULL) {}

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }

    void absorb(int c_rounds, std::uint64_t m) {
        v3 ^= m;
        rounds(c_rounds);
        v0 ^= m;
    }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

SipState compress(int c_rounds, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> m,
                  bool wide) {
    SipState s(k0, k1);
    if (wide) s.v1 ^= 0xee;
    const std::size_t full = m.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) s.absorb(c_rounds, load_le(m.data() + i, 8));
    // Only the low eight bits of the length go into the top byte, above the 0–7 leftover bytes. An
    // 11-byte message absorbs bytes 0–7 as one word, then (11 << 56) | bytes 8–10. An empty
    // message absorbs just 0, and load_le with n=0 reads nothing.
    std::uint64_t last = std::uint64_t{m.size() & 0xff} << 56;
    last |= load_le(m.data() + full, m.size() - full);
    s.absorb(c_rounds, last);
    return s;
}

}  // namespace

std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> message) {
    SipState s = compress(c_rounds, k0, k1, message, false);
    s.v2 ^= 0xff;
    s.rounds(d_rounds);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> message) {
    SipState s = compress(c_rounds, k0, k1, message, true);
    Hash128 out;
    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    // h2 comes from further rounds on the same state that produced h1, after v1 is altered, so h1
    // must be taken first.
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

Hash128 siphash13_128(std::uint64_t seed, std::string_view key) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
    return siphash128(1, 3, 0, seed, {p, key.size()});
}

}  // namespace veskar::config
