// Content type of a served file: leading-byte signatures first, then the path's extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace veskar::config {

// The first signature (in fixed order) that the bytes match, or nothing.
std::optional<std::string_view> detect_signature(std::span<const std::uint8_t> bytes);

// The content type for an extension (the text after the last "."), case-sensitive;
// unknown or no extension gives "text/html".
std::string_view type_for_extension(std::string_view extension);

// The served type: ".svg" paths by extension; otherwise a signature other than
// "text/plain", else the extension.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> body);

}  // namespace veskar::config
