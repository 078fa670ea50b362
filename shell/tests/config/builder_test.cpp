/*
 * Checks the build-time asset builder. The perfect hash must give each key its own slot, reject
 * foreign keys by comparing bytes, handle no keys, and find the same layout on every run. The
 * tests also cover HTML preparation with the style nonce placeholder and inline script collection,
 * CR LF folding, and the hash source form. Last, small dist folders written to a temporary
 * directory are read into tables and emitted.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "asset_builder.hpp"
#include "veskar/config/perfect_hash.hpp"

namespace veskar::config {
namespace {

struct Entry {
    // An entry holds only its key, so a find can compare the stored key with the key asked for.
    std::string key;
};

struct Built {
    builder::HashLayout layout;
    std::vector<Entry> slots;
    // The map is a view over the layout's seed and pairs, with the entries placed in slot order.
    PerfectHashMap<Entry> map() const { return {layout.seed, layout.pairs, slots}; }
};

Built build(const std::vector<std::string>& keys) {
    auto layout = builder::build_perfect_hash(keys);
    EXPECT_TRUE(layout);
    Built b{*layout, {}};
    // layout.slots lists, for each slot, the index of the key placed there.
    for (std::size_t idx : b.layout.slots) b.slots.push_back({keys[idx]});
    return b;
}

std::vector<std::string> keys_of(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/file-" + std::to_string(i) + ".bin");
    return keys;
}

TEST(PerfectHash, EveryKeyFindsItselfAtItsOwnSlot) {
    // The sizes straddle multiples of five. The pair count is (n + 4) / 5, rounded up, so 1 gives
    // 1, 6 gives 2, 44 gives 9 and 120 gives 24.
    for (std::size_t n : {1u, 2u, 5u, 6u, 17u, 44u, 120u}) {
        const auto keys = keys_of(n);
        const Built b = build(keys);
        EXPECT_EQ(b.layout.pairs.size(), (n + 4) / 5) << n;
        for (const auto& p : b.layout.pairs) {
            // Each displacement of a pair must stay below the key count.
            EXPECT_LT(p.d1, n);
            EXPECT_LT(p.d2, n);
        }
        const auto map = b.map();
        std::set<std::size_t> used;
        for (const auto& k : keys) {
            const Entry* e = map.find(k);
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(e->key, k);
            used.insert(map.slot_of(k));
        }
        // n keys on n distinct slots means that no two keys share a slot.
        EXPECT_EQ(used.size(), n);
    }
}

TEST(PerfectHash, ForeignKeyOnAnOccupiedSlotIsAbsent) {
    const auto keys = keys_of(44);
    const Built b = build(keys);
    const auto map = b.map();
    // Every slot holds an entry, so each foreign key lands on an occupied one.
    for (const char* foreign : {"/index.htm", "/file-44.bin", "/FILE-0.BIN", "/file-0.bin/",
                                "file-0.bin", "/file-0.bi", "/file-0.binx"}) {
        const std::size_t slot = map.slot_of(foreign);
        ASSERT_LT(slot, b.slots.size());
        // The slot holds some other key, so find must compare the bytes and return null.
        EXPECT_NE(b.slots[slot].key, foreign);
        EXPECT_EQ(map.find(foreign), nullptr) << foreign;
    }
}

TEST(PerfectHash, KeyWithSameSlotButDifferentBytesIsAbsent) {
    const auto keys = keys_of(5);
    const Built b = build(keys);
    const auto map = b.map();
    // Search a few candidates for one that hashes onto the slot of keys[0].
    const std::size_t target = map.slot_of(keys[0]);
    std::string twin;
    // Tries "/twin-0", "/twin-1" and so on, stopping at the first candidate whose slot equals the
    // target.
    for (int i = 0; twin.empty(); ++i) {
        const std::string cand = "/twin-" + std::to_string(i);
        if (map.slot_of(cand) == target) twin = cand;
    }
    EXPECT_EQ(map.find(twin), nullptr);
    EXPECT_NE(map.find(keys[0]), nullptr);
}

TEST(PerfectHash, MapWithoutPairsHoldsNothing) {
    // An empty key list still gives a layout, with no pairs.
    const auto layout = builder::build_perfect_hash({});
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->pairs.empty());
    const PerfectHashMap<Entry> empty{layout->seed, {}, {}};
    // With no pairs, every key is absent, including the empty key.
    for (const char* k : {"", "/", "/index.html"}) EXPECT_EQ(empty.find(k), nullptr);
}

TEST(PerfectHash, SeedSearchIsDeterministic) {
    const auto keys = keys_of(44);
    // Two builds from the same keys must agree on both the seed and the slot order.
    const auto a = builder::build_perfect_hash(keys);
    const auto b = builder::build_perfect_hash(keys);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->seed, b->seed);
    EXPECT_EQ(a->slots, b->slots);
}

struct HtmlCase {
    const char* name;
    const char* in;
    const char* out;
    std::vector<std::string> scripts;
};

TEST(AssetBuilder, PreparesStyleElementsAndFindsInlineScripts) {
    // The cases check that the placeholder is added to a bare style element and that an existing
    // nonce is replaced, quoted or not, with the other attributes kept. An upper-case tag keeps
    // its case and gets the nonce after its attributes. Text inside a comment or script is not
    // treated as an element, and scripts with src give no text. Inline scripts come back raw, in
    // page order, with entities and CR LF left as written.
    const HtmlCase cases[] = {
        {"plain style",
         "<html><head><style>a{}</style></head></html>",
         "<html><head><style nonce=\"__VESKAR_STYLE_NONCE__\">a{}</style></head></html>",
         {}},
        {"existing nonce replaced",
         "<style nonce=\"old\" media=all>a{}</style>",
         "<style nonce=\"__VESKAR_STYLE_NONCE__\" media=all>a{}</style>",
         {}},
        {"unquoted nonce",
         "<style nonce=old>a{}</style>",
         "<style nonce=\"__VESKAR_STYLE_NONCE__\">a{}</style>",
         {}},
        {"upper-case tag keeps its attributes",
         "<STYLE media=\"all\">a{}</STYLE>",
         "<STYLE media=\"all\" nonce=\"__VESKAR_STYLE_NONCE__\">a{}</STYLE>",
         {}},
        {"style text in a comment or script is not an element",
         "<!-- <style> --><script>var s=\"<style>\";</script>",
         "<!-- <style> --><script>var s=\"<style>\";</script>",
         {"var s=\"<style>\";"}},
        {"script files have no text",
         "<script type=module src=\"app.js\"></script>",
         "<script type=module src=\"app.js\"></script>",
         {}},
        {"inline scripts in page order, raw",
         "<script "
         "type=\"application/ld+json\">{\"a\":\"&amp;\"}</script><p>x</p><script>1\r\n</script>",
         "<script "
         "type=\"application/ld+json\">{\"a\":\"&amp;\"}</script><p>x</p><script>1\r\n</script>",
         {"{\"a\":\"&amp;\"}", "1\r\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> scripts;
        EXPECT_EQ(builder::prepare_html(c.in, &scripts), c.out) << c.name;
        EXPECT_EQ(scripts, c.scripts) << c.name;
    }
}

TEST(AssetBuilder, FoldsLineEnds) {
    // With false, only CR LF is folded and a lone CR stays; with true, a lone CR becomes LF as
    // well.
    EXPECT_EQ(builder::fold_crlf("a\r\nb\rc\n", false), "a\nb\rc\n");
    EXPECT_EQ(builder::fold_crlf("a\r\nb\rc\n", true), "a\nb\nc\n");
    EXPECT_EQ(builder::fold_crlf("\r\n\r\n", false), "\n\n");
}

TEST(AssetBuilder, HashSourceForm) {
    // SHA-256 of "" is e3b0c442...; its base64 is well known.
    EXPECT_EQ(builder::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace veskar::config

namespace veskar::config {
namespace {

struct DistCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    // filePairs is the expected perfect hash pair count for the keys; pages is the number of HTML
    // files found.
    std::size_t filePairs;
    std::size_t pages;
};

TEST(AssetBuilder, SmallFrontEndsGiveValidTables) {
    // Six keys give (6 + 4) / 5 = 2 pairs; only "6/x.html" counts as a page.
    const DistCase cases[] = {
        {"a single file", {{"a.txt", "x"}}, 1, 0},
        {"no pages", {{"app.js", "1"}, {"b/c.json", "{}"}}, 1, 0},
        {"one page", {{"index.html", "<style></style>"}}, 1, 1},
        {"six files, two pairs",
         {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}, {"6/x.html", ""}},
         2,
         1},
    };
    for (const auto& c : cases) {
        // The folder name joins the process id and the case's index, so separate runs and cases do
        // not share a folder.
        const auto dir =
            std::filesystem::temp_directory_path() /
            ("veskar-dist-" + std::to_string(::getpid()) + "-" + std::to_string(&c - cases));
        // Clears anything left behind before the case's files are written.
        std::filesystem::remove_all(dir);
        for (const auto& [path, content] : c.files) {
            std::filesystem::create_directories((dir / path).parent_path());
            std::ofstream(dir / path, std::ios::binary) << content;
        }
        const builder::TableInput in = builder::read_dist(dir);
        ASSERT_EQ(in.files.size(), c.files.size()) << c.name;
        std::string source;
        EXPECT_NO_THROW(source = builder::emit_table(in, "t")) << c.name;  // verifies lookups
        EXPECT_EQ(in.pages.size(), c.pages) << c.name;
        std::vector<std::string> keys;
        for (const auto& f : in.files) keys.push_back(f.key);
        EXPECT_EQ(builder::build_perfect_hash(keys)->pairs.size(), c.filePairs) << c.name;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace veskar::config
