/*
 * Answers a page request from the embedded assets. The URL is cut to a decoded path relative to
 * kPrivateOrigin and tried as up to four asset keys; the first key that exists is served, with
 * HTML decoded to valid UTF-8 and, when a policy is given, passed through secure_page so its
 * nonces and header match. Every response carries the window origin as
 * Access-Control-Allow-Origin; when no key matches, a plain-text 500 is returned.
 */
#include "veskar/config/page_server.hpp"

#include <array>

#include "veskar/config/content_type.hpp"
#include "veskar/config/page_policy.hpp"
#include "veskar/config/text.hpp"

namespace veskar::config {

// The origin must end at a boundary: with origin O, the URLs O, O/x, O?x and O#x match, while O
// followed by any other character does not.
bool url_has_origin(std::string_view url, std::string_view origin) {
    if (!url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

// First exact, case-sensitive match; the view points into headers and lasts only as long as the
// response.
std::optional<std::string_view> PageResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return std::nullopt;
}

// A URL outside kPrivateOrigin leaves path empty and so maps to "index.html". For origin +
// "/docs/?x" the query is cut, then the trailing slash, giving "/docs", which decodes to "docs".
std::string request_path(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    std::string_view path;
    if (url_has_origin(url, kPrivateOrigin)) path = url.substr(kPrivateOrigin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    // The query is cut before decoding, so a percent-encoded '?' stays part of the path.
    std::string decoded = to_valid_utf8(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

// Splits on both '/' and '\\', drops empty and "." segments and joins the rest under a leading
// '/'. For "a\\./b//c" this gives "/a/b/c"; an input with no segments gives "/".
std::string asset_key(std::string_view text) {
    std::string key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view seg = text.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".") continue;
        key += '/';
        key += seg;
    }
    return key.empty() ? "/" : key;
}

PageResponse serve_page_request(std::string_view url, std::string_view window_origin,
                                const EmbeddedAssets& assets,
                                const std::optional<std::string>& policy) {
    const std::string path = request_path(url);
    // Tried in order: the exact path, path.html, path/index.html, then /index.html, so any unknown
    // path falls back to the root page when it exists.
    const std::array<std::string, 4> candidates = {asset_key(path), asset_key(path + ".html"),
                                                   asset_key(path + "/index.html"), "/index.html"};
    PageResponse resp;
    for (const std::string& key : candidates) {
        auto file = assets.get(key);
        if (!file) continue;
        std::optional<std::string> csp;
        // Whether the body is treated as HTML depends on the matched key, not on the requested
        // path.
        if (key.ends_with(".html")) {
            const std::string text =
                to_valid_utf8({reinterpret_cast<const char*>(file->data()), file->size()});
            if (policy) {
                SecuredPage page = secure_page(text, key, *policy, assets);
                csp = std::move(page.header);
                resp.body.assign(page.body.begin(), page.body.end());
            } else {
                resp.body.assign(text.begin(), text.end());
            }
        } else {
            resp.body = std::move(*file);
        }
        resp.status = 200;
        resp.headers.emplace_back("Access-Control-Allow-Origin", window_origin);
        // The content type is chosen from the requested path and the body, not from the key that
        // matched, so "docs" served from "/docs.html" is typed from "docs".
        resp.headers.emplace_back("Content-Type", content_type_for(path, resp.body));
        if (csp) resp.headers.emplace_back("Content-Security-Policy", std::move(*csp));
        return resp;
    }
    resp.status = 500;
    resp.headers.emplace_back("Content-Type", "text/plain");
    resp.headers.emplace_back("Access-Control-Allow-Origin", window_origin);
    const std::string msg = "asset not found: " + path;
    resp.body.assign(msg.begin(), msg.end());
    return resp;
}

}  // namespace veskar::config
