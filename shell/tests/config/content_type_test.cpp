/*
 * Checks content_type_for against rows of path, body and expected type. Body signatures are tried
 * before the path's extension, except that a ".svg" path takes its extension type without looking
 * at the body. Anything that matches neither, including an empty path, comes out as text/html.
 */
#include "veskar/config/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veskar::config {
namespace {

struct TypeCase {
    std::string path;
    std::string body;
    std::string type;
};

TEST(ContentType, SignatureThenExtension) {
    using namespace std::string_literals;
    // Leading blanks are skipped and letters match without regard to case, as the " \t\r\n<HtMl>"
    // row shows. "<!--" needs a blank after it to count as HTML, like "<A". Extensions, by
    // contrast, compare exactly.
    const TypeCase cases[] = {
        {"x.js", "<!DOCTYPE html><p>", "text/html"},
        {"x.js", " \t\r\n<HtMl>", "text/html"},
        {"x.js", "<p>para", "text/html"},
        {"x.js", "<abbr>", "text/javascript"},  // "<A" must be followed by a blank or ">"
        {"x.js", "<!--x", "text/javascript"},
        {"x.js", "<!-- x", "text/html"},
        {"x.txt", "\xEF\xBB\xBF<?xml version", "text/xml"},
        {"x.txt", "  \xFF\xFE<?XML", "text/xml"},
        {"x.bin", "\x89PNG\r\n\x1a\n"s, "image/png"},
        {"x.png", "\0asm\x01\0\0\0"s, "application/wasm"},
        {"x", "PK\x03\x04rest"s, "application/zip"},
        {"x", "PK\x05\x06"s, "application/zip"},
        {"x", "PK00PK\x03\x04"s, "application/zip"},
        {"x", "PK\x01\x02"s, "text/html"},
        {"x.svg", "<!DOCTYPE html>", "image/svg+xml"},  // ".svg" skips the signatures
        {"svg", "<!DOCTYPE html>", "text/html"},
        {"a.b/c.mjs", "export {}", "text/javascript"},
        {"x.JS", "1", "text/html"},  // extensions compare exactly
        {"x.json", "{}", "application/json"},
        {"x.jsonld", "{}", "application/ld+json"},
        {"x.css", "a{}", "text/css"},
        {"x.ico", "", "image/vnd.microsoft.icon"},
        {"x.txt", "plain", "text/plain"},
        {"x.webmanifest", "{}", "text/html"},
        {"_redirects", "/a /b", "text/html"},
        {"", "", "text/html"},
    };
    for (const auto& c : cases) {
        // Bodies built with the s suffix keep their embedded NUL bytes, and size() carries them
        // into the span, so the check sees every byte.
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.body.data());
        EXPECT_EQ(content_type_for(c.path, {p, c.body.size()}), c.type) << c.path << " " << c.body;
    }
}

}  // namespace
}  // namespace veskar::config
