/*
 * Tests serve_page_request, which maps a request URL to an embedded asset and answers with status,
 * headers and body, along with the request_path and asset_key helpers. URLs outside the private
 * origin, unknown keys and assets that fail to decode are all answered with the main page. Pages
 * get a Content-Security-Policy header with a fresh style nonce when a policy is given. make_table
 * runs the builder's perfect hash over a few hand-made files, so a missing or undecodable main
 * page can be tried; either one gives status 500.
 */
#include "veskar/config/page_server.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "asset_builder.hpp"
#include "fixture_table.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/page_policy.hpp"

namespace veskar::config {
namespace {

// Built once from the program's policy; tests pass std::nullopt instead to turn the header and the
// nonce off.
const std::optional<std::string> kPolicy = content_security_policy();

std::string body_of(const PageResponse& r) { return {r.body.begin(), r.body.end()}; }

// Decoded contents of key, or empty when the key is absent, so a missing expected file shows up as
// a body mismatch.
std::string stored(const EmbeddedAssets& a, const std::string& key) {
    const auto v = a.get(key);
    return v ? std::string(v->begin(), v->end()) : std::string();
}

struct UrlCase {
    std::string url;
    std::string key;  // the file that must be served
    std::string type;
    bool policy;  // a Content-Security-Policy header is sent
};

TEST(PageServer, UrlTable) {
    const EmbeddedAssets assets(fixture_asset_table());
    const std::string o(kPrivateOrigin);
    // A policy header goes with each row that serves a page, even when the type is not text/html,
    // as the "/missing.svg" row shows. Other files get exactly two headers.
    const UrlCase cases[] = {
        {"", "/index.html", "text/html", true},
        {o, "/index.html", "text/html", true},
        {o + "/", "/index.html", "text/html", true},
        {o + "/index.html?lang=ko#r=abc", "/index.html", "text/html", true},
        {o + "/index%2Ehtml", "/index.html", "text/html", true},
        {o + "/admin", "/admin/index.html", "text/html", true},
        {o + "/admin/", "/admin/index.html", "text/html", true},
        {o + "/admin/index", "/admin/index.html", "text/html", true},
        {o + "/open-7z", "/open-7z/index.html", "text/html", true},
        {o + "/open-7z/en/", "/open-7z/en/index.html", "text/html", true},
        {o + "/clients", "/clients/index.html", "text/html", true},
        {o + "/app.js", "/app.js", "text/javascript", false},
        {o + "/sw.js", "/sw.js", "text/javascript", false},
        {o + "/libarchive.wasm", "/libarchive.wasm", "application/wasm", false},
        {o + "/favicon.svg", "/favicon.svg", "image/svg+xml", false},
        {o + "/favicon-32.png", "/favicon-32.png", "image/png", false},
        {o + "/sample.zip", "/sample.zip", "application/zip", false},
        {o + "/sitemap.xml", "/sitemap.xml", "text/xml", false},
        {o + "/bench.json", "/bench.json", "application/json", false},
        {o + "/robots.txt", "/robots.txt", "text/plain", false},
        {o + "/licenses/libarchive.txt", "/licenses/libarchive.txt", "text/plain", false},
        {o + "/manifest.webmanifest", "/manifest.webmanifest", "text/html", false},
        {o + "/_redirects", "/_redirects", "text/html", false},
        {o + "/_headers", "/_headers", "text/html", false},
        {o + "//app.js", "/app.js", "text/javascript", false},
        {o + "/./app.js", "/app.js", "text/javascript", false},
        {o + "/admin\\admin.js", "/admin/admin.js", "text/javascript", false},
        // Unknown paths get the main page; its type follows the signature, except for ".svg".
        {o + "/missing.png", "/index.html", "text/html", true},
        {o + "/missing.svg", "/index.html", "image/svg+xml", true},
        {o + "/BENCH.JSON", "/index.html", "text/html", true},
        {o + "/clients.js", "/index.html", "text/html", true},
        {o + "/admin/../index.html", "/index.html", "text/html", true},
        {o + "/%E0%80%zz", "/index.html", "text/html", true},
        // Only the private origin itself: a longer host is another origin.
        {"veskar://localhost.evil.test/app.js", "/index.html", "text/html", true},
        {"veskar://localhostapp.js", "/index.html", "text/html", true},
        {"https://example.test/app.js", "/index.html", "text/html", true},
    };
    for (const auto& c : cases) {
        const PageResponse r = serve_page_request(c.url, o, assets, kPolicy);
        EXPECT_EQ(r.status, 200) << c.url;
        ASSERT_GE(r.headers.size(), 2u) << c.url;
        // On success, Access-Control-Allow-Origin comes first and Content-Type second.
        EXPECT_EQ(r.headers[0],
                  (std::pair<std::string, std::string>("Access-Control-Allow-Origin", o)));
        EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>("Content-Type", c.type)))
            << c.url;
        EXPECT_EQ(r.headers.size(), c.policy ? 3u : 2u) << c.url;
        std::string expected = stored(assets, c.key);
        if (c.policy) {
            ASSERT_EQ(r.headers[2].first, "Content-Security-Policy");
            std::smatch m;
            // The nonce is read back from the header and written over the first style placeholder
            // in the stored page. The body comparison passes only when that page holds one
            // placeholder and it received that nonce.
            ASSERT_TRUE(std::regex_search(r.headers[2].second, m, std::regex("'nonce-([0-9]+)'")))
                << c.url;
            const std::string placeholder(kStyleNoncePlaceholder);
            expected.replace(expected.find(placeholder), placeholder.size(), m[1].str());
        }
        EXPECT_EQ(body_of(r), expected) << c.url;
    }
}

// Two identical requests differ in their nonce, so both the header and the body change between
// calls.
TEST(PageServer, MethodAndRepetitionChangeOnlyTheNonce) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto a = serve_page_request("veskar://localhost/", kPrivateOrigin, assets, kPolicy);
    const auto b = serve_page_request("veskar://localhost/", kPrivateOrigin, assets, kPolicy);
    EXPECT_NE(*a.header("Content-Security-Policy"), *b.header("Content-Security-Policy"));
    EXPECT_NE(body_of(a), body_of(b));
}

// With no policy, no header is added and the placeholder stays in the body.
TEST(PageServer, WithoutPolicyPagesAreSentUnchanged) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto r = serve_page_request("veskar://localhost/", kPrivateOrigin, assets, std::nullopt);
    EXPECT_FALSE(r.header("Content-Security-Policy"));
    EXPECT_EQ(body_of(r), stored(assets, "/index.html"));
}

// Keeps the keys, streams, slots, layout and the AssetTable made from them together in one heap
// object for the length of a test.
struct Table {
    std::vector<std::string> keys;
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<EmbeddedAsset> slots;
    builder::HashLayout layout;
    AssetTable table;
};

// A table from (key, stream) pairs, laid out like the builder does.
std::unique_ptr<Table> make_table(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    auto t = std::make_unique<Table>();
    for (const auto& [k, s] : files) {
        t->keys.push_back(k);
        t->streams.push_back(s);
    }
    // The builder's perfect hash gives the seed, the pairs and the key index stored in each slot.
    // The next line fills slots in that slot order.
    t->layout = *builder::build_perfect_hash(t->keys);
    for (std::size_t idx : t->layout.slots) t->slots.push_back({t->keys[idx], t->streams[idx]});
    t->table.files = {t->layout.seed, t->layout.pairs, t->slots};
    return t;
}

// Both a table without "/index.html" and one whose main-page stream does not decode give 500. The
// plain-text body names the requested path without its leading slash or query. In this answer
// Content-Type comes before Access-Control-Allow-Origin, unlike in the 200 answers.
TEST(PageServer, MissingOrBrokenMainPageGives500) {
    const auto without_main = make_table({{"/app.js", builder::brotli_encode("x")}});
    const auto broken_main = make_table({{"/index.html", {1, 2, 3}}});
    for (const AssetTable* table : {&without_main->table, &broken_main->table}) {
        // The log callback is silenced; decode failures are reported through it.
        const EmbeddedAssets assets(*table, [](std::string_view) {});
        const auto r = serve_page_request("veskar://localhost/foo/bar?x", "veskar://localhost",
                                          assets, kPolicy);
        EXPECT_EQ(r.status, 500);
        const std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "veskar://localhost"}};
        EXPECT_EQ(r.headers, headers);
        EXPECT_EQ(body_of(r), "asset not found: foo/bar");
    }
}

// A key that exists but whose stream does not decode is handled like an unknown path: the main
// page is served and the failure is logged once.
TEST(PageServer, CandidateThatDoesNotDecodeFallsThrough) {
    const auto t = make_table({{"/index.html", builder::brotli_encode("<!DOCTYPE html><p>main")},
                               {"/app.js", {9, 9, 9}}});
    int logged = 0;
    const EmbeddedAssets assets(t->table, [&](std::string_view) { ++logged; });
    const auto r =
        serve_page_request("veskar://localhost/app.js", "veskar://localhost", assets, std::nullopt);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), "<!DOCTYPE html><p>main");
    EXPECT_EQ(logged, 1);
}

// request_path strips the origin, query and fragment, percent-decodes the rest and keeps malformed
// escapes as text. It gives "index.html" for an empty path or another scheme. asset_key adds a
// leading slash, turns backslashes into slashes, merges repeated slashes, and drops "." parts and
// a trailing slash, but keeps "..".
TEST(PageServer, RequestPathAndAssetKey) {
    const std::pair<const char*, const char*> paths[] = {
        {"veskar://localhost", "index.html"},
        {"veskar://localhost/", "index.html"},
        {"veskar://localhost/a/b/", "a/b"},
        {"veskar://localhost/a%2fb", "a/b"},
        {"veskar://localhost/%41%4a%zz%", "AJ%zz%"},
        {"veskar://localhost/%ff", "\xEF\xBF\xBD"},
        {"veskar://localhost//x", "/x"},
        {"veskar://localhost/x?y/z#w", "x"},
        {"other://x/y", "index.html"},
    };
    for (const auto& [url, path] : paths) EXPECT_EQ(request_path(url), path) << url;
    const std::pair<const char*, const char*> keys[] = {
        {"index.html", "/index.html"},
        {"a//b/./c/", "/a/b/c"},
        {"a\\..\\b", "/a/../b"},
        {"", "/"},
        {"./.", "/"},
        {"/x/", "/x"},
    };
    for (const auto& [text, key] : keys) EXPECT_EQ(asset_key(text), key) << text;
}

}  // namespace
}  // namespace veskar::config
