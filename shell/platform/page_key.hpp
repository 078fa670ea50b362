#pragma once
// The per-run key that every page call must carry.
#include <array>
#include <cstdint>
#include <string>

namespace veskar::platform {

// Z85 (ZeroMQ RFC 32) text of 16 bytes: 20 characters, no quote, no backslash.
std::string z85_encode(const std::array<std::uint8_t, 16>& bytes);

// 16 fresh bytes from the system's cryptographic generator, as Z85.
std::string make_page_call_key();

}  // namespace veskar::platform
