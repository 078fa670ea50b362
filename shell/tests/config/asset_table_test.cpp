/*
 * Checks the generated embedded asset table against the fixture dist folder on disk. Each file
 * must come back from the table, with pages stored in their prepared form. Keys must match
 * exactly, and every stream must be Brotli. Script hashes are recomputed independently with GLib
 * over the LF form of the text. The per-page hash lists must be globals first, then the page's own
 * inline scripts. A stream that does not decode must be absent and logged once, and damaged Brotli
 * input must decode to nothing.
 */
#include "veskar/config/asset_table.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asset_builder.hpp"
#include "fixture_table.hpp"
#include "veskar/config/page_policy.hpp"

namespace veskar::config {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> fixture_files() {
    std::map<std::string, std::string> out;
    // The fixture folder is named by the build. Keys are "/" plus the generic relative path, and
    // std::map keeps them in byte order.
    const fs::path root = VESKAR_FIXTURE_DIST;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        out["/" + fs::relative(e.path(), root).generic_string()] = read_file(e.path());
    }
    return out;
}

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// SHA-256 through GLib and LF folding by hand, independent of the builder's OpenSSL path.
std::string independent_source(std::string text) {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR stays, so "a\r\nb\rc" becomes
        // "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
    }
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(lf.data()), lf.size());
    // A SHA-256 digest is 32 bytes; len comes back as the number of bytes written.
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    // The form used in a policy: quote, "sha256-", the base64 digest, quote.
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

TEST(AssetTable, EveryFixtureFileRoundTripsThroughTheGeneratedTable) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto files = fixture_files();
    // Equal counts together with every file being found mean that the table holds no keys beyond
    // the files on disk.
    ASSERT_EQ(assets.list_assets().size(), files.size());
    for (const auto& [key, content] : files) {
        const auto got = assets.get(key);
        ASSERT_TRUE(got) << key;
        if (key.ends_with(".html")) {
            // Pages are stored prepared: the style element carries the placeholder, the rest is
            // kept.
            std::vector<std::string> scripts;
            // A page is compared with the builder's own prepare_html of its bytes on disk; the
            // inline scripts it finds are not used here.
            EXPECT_EQ(as_string(*got), builder::prepare_html(content, &scripts)) << key;
            EXPECT_NE(as_string(*got).find(kStyleNoncePlaceholder), std::string::npos) << key;
        } else {
            EXPECT_EQ(as_string(*got), content) << key;
        }
    }
}

TEST(AssetTable, KeysMatchExactly) {
    const EmbeddedAssets assets(fixture_asset_table());
    // Lookups are byte-exact. A missing leading slash, a trailing slash, a change of case, the
    // bare root or a folder name all miss.
    for (const char* key : {"index.html", "/Index.html", "/index.html/", "/INDEX.HTML", "", "/",
                            "/admin", "/admin/"}) {
        EXPECT_FALSE(assets.get(key)) << key;
    }
    EXPECT_TRUE(assets.get("/index.html"));
    EXPECT_TRUE(assets.get("/admin/index.html"));
}

TEST(AssetTable, EveryStreamIsBrotliEvenWhenLonger) {
    const EmbeddedAssets assets(fixture_asset_table());
    for (const auto& [key, stream] : assets.list_assets()) {
        // Every stored stream must decode, and get must return exactly the decoded bytes.
        const auto decoded = brotli_decode(stream);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(*assets.get(key), *decoded);
    }
    // "/_redirects" is tiny: its stream is longer than the file, and it is still compressed.
    const auto list = assets.list_assets();
    const auto redirects = std::find_if(list.begin(), list.end(),
                                        [](const auto& p) { return p.first == "/_redirects"; });
    ASSERT_NE(redirects, list.end());
    // A stream longer than its file shows that the builder did not store the shorter raw form.
    EXPECT_GT(redirects->second.size(), assets.get("/_redirects")->size());
}

TEST(AssetTable, GlobalSourcesAreIndependentSha256OfLfFormInKeyOrder) {
    const auto files = fixture_files();
    std::vector<std::string> expected;
    for (const auto& [key, content] : files) {  // std::map: byte order of keys
        // Only .js files give global hashes, taken in the map's key order.
        if (key.ends_with(".js")) expected.push_back(independent_source(content));
    }
    const auto& table = fixture_asset_table();
    std::vector<std::string> got;
    for (const HashSource& h : table.globalScriptHashes) {
        EXPECT_EQ(h.kind, HashKind::script);
        // 53 characters: 8 for "'sha256-", 44 for the base64 of 32 bytes, and 1 closing quote.
        EXPECT_EQ(h.source.size(), 53u);
        got.emplace_back(h.source);
    }
    EXPECT_EQ(got, expected);
    // The CR LF files differ from the digest of their stored bytes.
    const std::string crlf = files.at("/sw.js");
    ASSERT_NE(crlf.find("\r\n"), std::string::npos);
    const std::string stored_digest = [&] {
        GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(sum, reinterpret_cast<const guchar*>(crlf.data()), crlf.size());
        guint8 d[32];
        gsize len = 32;
        g_checksum_get_digest(sum, d, &len);
        g_checksum_free(sum);
        gchar* b = g_base64_encode(d, len);
        std::string s = "'sha256-" + std::string(b) + "'";
        g_free(b);
        return s;
    }();
    // No global hash may match the raw bytes' digest, which shows that hashing happens after LF
    // folding.
    EXPECT_EQ(std::count(got.begin(), got.end(), stored_digest), 0);
}

struct PageSourcesCase {
    const char* key;
    // Inline texts are given raw; independent_source folds them before hashing.
    std::vector<std::string> inline_texts;  // as written in the page, before LF folding
};

TEST(AssetTable, HashesForPageGiveGlobalsThenThePagesOwn) {
    const EmbeddedAssets assets(fixture_asset_table());
    const auto& globals = fixture_asset_table().globalScriptHashes;
    const PageSourcesCase cases[] = {
        {"/index.html", {}},
        {"/admin/index.html", {}},
        {"/app.js", {}},
        {"/not/in/table.html", {}},
        {"/open-7z/index.html",
         {R"({"@context":"https://schema.org","@type":"HowTo","name":"7z 파일 열기"})"}},
        {"/open-7z/en/index.html",
         {"\r\n{\"@context\":\"https://schema.org\",\"@type\":\"HowTo\",\"name\":\"Open a 7z "
          "file\"}\r\n"}},
    };
    for (const auto& c : cases) {
        const auto got = assets.hashes_for_page(c.key);
        ASSERT_EQ(got.size(), globals.size() + c.inline_texts.size()) << c.key;
        for (std::size_t i = 0; i < globals.size(); ++i) EXPECT_EQ(got[i], globals[i]);
        for (std::size_t i = 0; i < c.inline_texts.size(); ++i) {
            EXPECT_EQ(std::string(got[globals.size() + i].source),
                      independent_source(c.inline_texts[i]))
                << c.key;
        }
    }
}

// A table whose main page does not decode; the failure is reported once, not per request.
TEST(AssetTable, StreamThatDoesNotDecodeIsAbsentAndLoggedOnce) {
    // The test relies on these bytes not being a valid Brotli stream.
    static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
    const std::vector<std::string> keys = {"/index.html"};
    // A one-key layout is built, and the table is put together by hand with only its files set.
    const auto layout = builder::build_perfect_hash(keys);
    ASSERT_TRUE(layout);
    const EmbeddedAsset entries[] = {{"/index.html", kGarbage}};
    AssetTable table;
    table.files = {layout->seed, layout->pairs, entries};
    std::vector<std::string> lines;
    // The second argument collects each log line, so the test can count the reports.
    const EmbeddedAssets assets(table, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(assets.get("/index.html"));
    EXPECT_FALSE(assets.get("/index.html"));
    // Two failed lookups give a single log line, and that line names the key.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/index.html"), std::string::npos);
}

TEST(Brotli, DamagedStreamsDecodeToNothing) {
    const auto good = builder::brotli_encode("hello, hello, hello");
    // A stream cut short by one byte, a stream with one extra byte, and empty input must all
    // decode to nothing.
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(as_string(*brotli_decode(good)), "hello, hello, hello");
    EXPECT_FALSE(brotli_decode(truncated));
    EXPECT_FALSE(brotli_decode(trailing));
    EXPECT_FALSE(brotli_decode({}));
}

TEST(Brotli, LargeFileDecodesThroughSmallStages) {
    std::string big;
    // Builds a text hundreds of thousands of characters long from numbers, so that it decodes
    // through many steps of the decoder.
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007);
    const auto stream = builder::brotli_encode(big);
    EXPECT_EQ(as_string(*brotli_decode(stream)), big);
}

}  // namespace
}  // namespace veskar::config
