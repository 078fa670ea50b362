// Per-response content-security policy for HTML pages: fresh nonces for the pages' placeholders
// and the script/style hash sources of the asset table.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "veskar/config/asset_table.hpp"

namespace veskar::config {

inline constexpr std::string_view kStyleNoncePlaceholder = "__VESKAR_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__VESKAR_SCRIPT_NONCE__";

// A fresh nonce: 128 bits from the system's random source, written in decimal.
std::string make_nonce();

struct SecuredPage {
    std::string body;    // the page with its placeholders filled
    std::string header;  // the "Content-Security-Policy" value
};

// The policy with one more source in its connect-src (added when the policy has none).
std::string with_connect_source(std::string_view policy, std::string_view source);

// `nonce` is drawn once per placeholder occurrence; tests may pass their own source.
SecuredPage secure_page(std::string_view page, std::string_view key, std::string_view policy,
                        const EmbeddedAssets& assets,
                        const std::function<std::string()>& nonce = make_nonce);

}  // namespace veskar::config
