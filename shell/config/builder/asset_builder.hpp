// Build-time steps that turn the web dist folder into the embedded asset table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/config/perfect_hash.hpp"

namespace veskar::config::builder {

// Each style element gets the style-nonce placeholder as its nonce; nothing else changes.
// `inline_scripts` receives the text of every script element that has text, in page order.
std::string prepare_html(std::string_view html, std::vector<std::string>* inline_scripts);

// CR LF pairs become LF (inline scripts also fold a lone CR, as the HTML parser does).
std::string fold_crlf(std::string_view text, bool fold_lone_cr);

// "'sha256-<base64 of the SHA-256 of bytes>'".
std::string sha256_source(std::string_view bytes);

std::vector<std::uint8_t> brotli_encode(std::string_view bytes);

struct HashLayout {
    std::uint64_t seed = 0;
    std::vector<DisplacementPair> pairs;
    std::vector<std::size_t> slots;  // slot -> index into the keys
};

// Deterministic: tries a fixed sequence of seeds until every key gets a slot of its own.
std::optional<HashLayout> build_perfect_hash(const std::vector<std::string>& keys);

struct PageEntry {
    std::string key;
    std::vector<std::string> sources;
};

struct FileEntry {
    std::string key;
    std::string content;               // as served (pages prepared)
    std::vector<std::uint8_t> stream;  // Brotli
};

struct TableInput {
    std::vector<FileEntry> files;      // in key order
    std::vector<std::string> globals;  // script sources, in key order
    std::vector<PageEntry> pages;      // in key order
};

// Reads every regular file below `dist` (sorted by key).
TableInput read_dist(const std::filesystem::path& dist);

// C++ source defining `const AssetTable& <function>()` in veskar::config. Verifies that every key
// is found at its own slot and that every stream decodes to its content; throws otherwise.
std::string emit_table(const TableInput& input, std::string_view function);

// C++ source literal for arbitrary bytes (octal escapes for anything but plain ASCII).
std::string cpp_literal(std::string_view bytes);

}  // namespace veskar::config::builder
