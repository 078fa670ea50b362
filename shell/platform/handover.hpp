#pragma once
// The message a later launch sends to the running instance: its working directory and its
// argument list, each string length-prefixed so no character inside one can shift the others.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veskar::platform {

struct Handover {
    std::string working_directory;
    std::vector<std::string> arguments;  // program path first
    bool operator==(const Handover&) const = default;
};

inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;

// The running instance's one-byte answer to a hand-over.
inline constexpr std::uint8_t kHandoverReceived = 1;
inline constexpr std::uint8_t kHandoverRefused = 2;  // longer than kMaxHandoverBytes

// Frame: u32 total length (big-endian) of what follows, then u32 string count, then per string
// u32 length and its bytes. The working directory is the first string.
std::vector<std::uint8_t> encode_handover(const Handover& handover);

// Reads one whole frame; nullopt when it is truncated, oversized or its lengths disagree.
std::optional<Handover> decode_handover(const std::vector<std::uint8_t>& frame);

// Given the bytes received so far, the full frame size once the prefix is there (0 before that).
std::size_t handover_frame_size(const std::vector<std::uint8_t>& received);

}  // namespace veskar::platform
