// Static perfect-hash map over constant data: one SipHash per lookup, one slot examined.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "veskar/config/siphash.hpp"

namespace veskar::config {

struct DisplacementPair {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The three numbers a key's hash yields: its group, and the two factors of its slot.
struct KeyHash {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

inline KeyHash hash_key(std::uint64_t seed, std::string_view key) {
    const Hash128 h = siphash13_128(seed, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t displaced_slot(const KeyHash& h, DisplacementPair d, std::size_t entries) {
    const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps in 32 bits on purpose
    return static_cast<std::uint32_t>(mixed % entries);
}

// Entry is any record with a `key` member convertible to std::string_view.
template <class Entry>
struct PerfectHashMap {
    std::uint64_t seed = 0;
    std::span<const DisplacementPair> displacements;
    std::span<const Entry> entries;

    // Index of the slot the lookup examines for `key`, or nothing for a map without pairs.
    std::size_t slot_of(std::string_view key) const {
        const KeyHash h = hash_key(seed, key);
        const DisplacementPair d = displacements[h.g % displacements.size()];
        return displaced_slot(h, d, entries.size());
    }

    const Entry* find(std::string_view key) const {
        if (displacements.empty() || entries.empty()) return nullptr;
        const Entry& e = entries[slot_of(key)];
        return std::string_view(e.key) == key ? &e : nullptr;
    }
};

}  // namespace veskar::config
