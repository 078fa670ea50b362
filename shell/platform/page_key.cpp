/*
 * Creates the per-run page-call key: 16 bytes from OpenSSL's RAND_bytes, written as Z85 text.
 * Every 4-byte group, read big-endian, becomes five characters from the kZ85 alphabet.
 */
#include "page_key.hpp"

#include <openssl/rand.h>

#include <cstdlib>

namespace veskar::platform {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    out.reserve(20);
    for (std::size_t group = 0; group < 16; group += 4) {
        std::uint32_t value = (std::uint32_t{bytes[group]} << 24) |
                              (std::uint32_t{bytes[group + 1]} << 16) |
                              (std::uint32_t{bytes[group + 2]} << 8) | bytes[group + 3];
        char digits[5];
        // Digits are written from the right because 85^5 exceeds 2^32, so five of them hold any
        // group. The bytes 00 00 00 01 give value 1: four times kZ85[0], then kZ85[1].
        for (int i = 4; i >= 0; --i) {
            digits[i] = kZ85[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

std::string make_page_call_key() {
    std::array<std::uint8_t, 16> bytes{};
    // A key that is not random would let any page script guess it: refuse to start without one.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    return z85_encode(bytes);
}

}  // namespace veskar::platform
