// Small text helpers shared by the page server, the page policy and the builder.
#pragma once

#include <string>
#include <string_view>

namespace veskar::config {

// Bytes read as UTF-8; each invalid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Every "%" with two hex digits becomes its byte; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace veskar::config
