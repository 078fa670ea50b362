// Answers the web view's requests to the private origin from the embedded asset table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/config/asset_table.hpp"

namespace veskar::config {

inline constexpr std::string_view kPrivateOrigin = "veskar://localhost";

// True when `url` lies under `origin`: the origin followed by "/", "?", "#" or nothing.
// A bare prefix is not enough ("veskar://localhost.evil/" is another origin).
bool url_has_origin(std::string_view url, std::string_view origin = kPrivateOrigin);

struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::vector<std::uint8_t> body;

    // The first header of that exact name, or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

// The path P of a request address: query and fragment cut, origin and one trailing "/" removed,
// percent-decoded, read as UTF-8; "index.html" for the empty path.
std::string request_path(std::string_view url);

// The asset key of a candidate text: segments split at "/" and "\", empty and "." dropped.
std::string asset_key(std::string_view text);

// Every request gets an answer: a file, the main page for unknown paths, or a 500 when the
// table has no main page. `policy` is the configured content-security policy, if any.
PageResponse serve_page_request(std::string_view url, std::string_view window_origin,
                                const EmbeddedAssets& assets,
                                const std::optional<std::string>& policy);

}  // namespace veskar::config
