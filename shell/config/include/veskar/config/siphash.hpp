// SipHash (Aumasson & Bernstein), keyed 64- and 128-bit forms with selectable round counts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace veskar::config {

struct Hash128 {
    std::uint64_t h1 = 0;  // first output half
    std::uint64_t h2 = 0;  // second output half
};

// SipHash-c-d with a 64-bit output.
std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> message);

// SipHash-c-d with its 128-bit output (the "double" variant).
Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> message);

// SipHash-1-3, 128-bit output, keyed (0, seed): the hash of the asset tables.
Hash128 siphash13_128(std::uint64_t seed, std::string_view key);

}  // namespace veskar::config
