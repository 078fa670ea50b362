/*
 * Byte-level text helpers. percent_decode turns each %XX escape into a raw byte without checking
 * what the bytes form. to_valid_utf8 copies well-formed UTF-8 sequences unchanged and puts one
 * kReplacement sequence in place of each malformed part.
 */
#include "veskar/config/text.hpp"

namespace veskar::config {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be present and valid, in either case. A '%' in the last two
        // positions, or one followed by a non-hex character as in "%G1", is copied literally.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Replaces each maximal invalid subpart with one U+FFFD, as browsers' decoders do.
std::string to_valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // lo and hi bound only the first continuation byte. The narrowed ranges reject overlong
        // forms after E0 and F0, UTF-16 surrogates after ED, and code points above U+10FFFF after
        // F4. Lead bytes 80–C1 and F5–FF take the else branch.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t seen = 0;
        while (seen < need && j < in.size()) {
            const unsigned char b = byte(j);
            const unsigned char l = seen == 0 ? lo : 0x80;
            const unsigned char h = seen == 0 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++seen;
            ++j;
        }
        // Example: for "\xE2\x82A", E2 needs two continuation bytes, 82 is accepted and 'A' breaks
        // the loop. The two bytes become one replacement, and i = j leaves 'A' unconsumed so it is
        // copied on the next step.
        if (seen == need) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

}  // namespace veskar::config
