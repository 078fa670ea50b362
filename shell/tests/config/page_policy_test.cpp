/*
 * Tests secure_page, make_nonce and with_connect_source. secure_page replaces each nonce
 * placeholder in a page with a nonce from a supplied source and adds matching 'nonce-…' sources,
 * plus the page's script hashes, to the policy header. Passing a Counter by reference makes the
 * nonces 1, 2, 3, so whole bodies and headers can be compared. Without one, the nonces are random.
 * The expected headers also show how directives are rewritten: runs of blanks collapse, a missing
 * style-src or script-src is created with 'self', and a repeated directive keeps its later list at
 * its first position.
 */
#include "veskar/config/page_policy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixture_table.hpp"
#include "veskar/config/app_context.hpp"

namespace veskar::config {
namespace {

// Placeholders as they appear in stored pages; the cases build pages around them.
const std::string kStyle(kStyleNoncePlaceholder);
const std::string kScript(kScriptNoncePlaceholder);

// Nonces 1, 2, 3, ... so headers can be compared whole.
struct Counter {
    int next = 1;
    std::string operator()() { return std::to_string(next++); }
};

struct PolicyCase {
    const char* name;
    std::string page;
    std::string policy;
    std::string body;
    std::string header;
};

TEST(SecurePage, FillsPlaceholdersAndExtendsDirectives) {
    // An empty table, so the headers carry nonces but no page hashes.
    const EmbeddedAssets none(AssetTable{});
    const PolicyCase cases[] = {
        {"two placeholders get two nonces, in order",
         "<style nonce=\"" + kStyle + "\"></style><style nonce=\"" + kStyle + "\"></style>",
         "default-src 'self'; style-src 'self' 'unsafe-inline'",
         "<style nonce=\"1\"></style><style nonce=\"2\"></style>",
         "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-2'"},
        {"no style-src: created with 'self'", "<style nonce=\"" + kStyle + "\"></style>",
         "default-src 'self'; img-src data:", "<style nonce=\"1\"></style>",
         "default-src 'self'; img-src data:; style-src 'self' 'nonce-1'"},
        {"nothing to add leaves the directives alone", "<p>plain</p>",
         "default-src 'self';  img-src data: ; object-src 'none'", "<p>plain</p>",
         "default-src 'self'; img-src data:; object-src 'none'"},
        {"script placeholder goes to script-src, 'self' not doubled",
         "<script nonce=\"" + kScript + "\"></script>", "script-src 'self' 'wasm-unsafe-eval'",
         "<script nonce=\"1\"></script>", "script-src 'self' 'wasm-unsafe-eval' 'nonce-1'"},
        {"'self' added when missing", "<style nonce=\"" + kStyle + "\"></style>",
         "style-src 'unsafe-inline'", "<style nonce=\"1\"></style>",
         "style-src 'unsafe-inline' 'self' 'nonce-1'"},
        {"a repeated directive keeps the later list", "<p></p>",
         "img-src a:; default-src 'none'; img-src b:", "<p></p>", "img-src b:; default-src 'none'"},
    };
    for (const auto& c : cases) {
        // A new Counter for each case, so every page's first placeholder gets nonce 1.
        Counter n;
        const SecuredPage s = secure_page(c.page, "/x.html", c.policy, none, std::ref(n));
        EXPECT_EQ(s.body, c.body) << c.name;
        EXPECT_EQ(s.header, c.header) << c.name;
    }
}

TEST(SecurePage, MainPageHeaderCarriesGlobalHashesAndItsNonce) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    Counter n;
    const SecuredPage s = secure_page(std::string(page->begin(), page->end()), "/index.html",
                                      content_security_policy(), assets, std::ref(n));
    std::string globals;
    // The main page's script-src lists every global hash, in table order, right after
    // 'wasm-unsafe-eval'.
    for (const HashSource& h : fixture_asset_table().globalScriptHashes) {
        globals += " " + std::string(h.source);
    }
    EXPECT_EQ(s.header,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" + globals +
                  "; worker-src 'self' blob:; style-src 'self' 'unsafe-inline' 'nonce-1'; "
                  "img-src 'self' blob: data:; connect-src 'self' ipc: ipc://localhost; "
                  "object-src 'none'");
    // The one style placeholder became nonce 1 and none is left, so body and header agree.
    EXPECT_NE(s.body.find("<style nonce=\"1\">"), std::string::npos);
    EXPECT_EQ(s.body.find(kStyle), std::string::npos);
}

TEST(SecurePage, LandingPageAddsItsOwnSourceAfterTheGlobalOnes) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto page = assets.get("/open-7z/index.html");
    ASSERT_TRUE(page);
    // No nonce source is passed here, so the nonce is random and only the script-src part is
    // compared.
    const SecuredPage s = secure_page(std::string(page->begin(), page->end()),
                                      "/open-7z/index.html", content_security_policy(), assets);
    const auto hashes = assets.hashes_for_page("/open-7z/index.html");
    // The landing page has exactly one hash beyond the globals. The header lists hashes_for_page's
    // order, globals first.
    ASSERT_EQ(hashes.size(), fixture_asset_table().globalScriptHashes.size() + 1);
    std::string expected = "script-src 'self' 'wasm-unsafe-eval'";
    for (const auto& h : hashes) expected += " " + std::string(h.source);
    // The trailing ";" makes sure the script-src list ends right after the last expected hash.
    EXPECT_NE(s.header.find(expected + ";"), std::string::npos) << s.header;
}

TEST(SecurePage, FreshRandomNonceEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string n = make_nonce();
        EXPECT_FALSE(n.empty());
        EXPECT_LE(n.size(), 39u);  // 128 bits in decimal
        EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
        // Decimal form without leading zeros, so each value has one spelling.
        EXPECT_TRUE(n == "0" || n.front() != '0') << n;
        seen.insert(n);
    }
    // Any repeated nonce among the 64 would shrink the set and fail.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ConnectSource, AddsOneOriginToConnectSrcAndNothingElse) {
    const std::string loopback = "http://127.0.0.1:40123";
    const std::string program = content_security_policy();
    const std::string widened = with_connect_source(program, loopback);
    EXPECT_EQ(widened,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' "
              "blob:; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
              "connect-src 'self' ipc: ipc://localhost " +
                  loopback + "; object-src 'none'");
    // A second call with the same origin leaves the policy unchanged.
    EXPECT_EQ(with_connect_source(widened, loopback), widened);  // once only
    // A policy without connect-src gets one that keeps what default-src allowed.
    EXPECT_EQ(with_connect_source("default-src 'none'", loopback),
              "default-src 'none'; connect-src " + loopback);
    // When connect-src is absent, connections fall back to default-src under CSP. The new
    // directive therefore copies default-src's sources before the added origin, so nothing
    // default-src allowed is lost.
    EXPECT_EQ(with_connect_source("default-src 'self' blob:", loopback),
              "default-src 'self' blob:; connect-src 'self' blob: " + loopback);
}

}  // namespace
}  // namespace veskar::config
