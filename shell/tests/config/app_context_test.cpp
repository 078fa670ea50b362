/*
 * Checks what build_app_context makes of the fixture asset table. This covers configuration and
 * tray values, the package record, decoded icons, and page API scripts kept by reference. It also
 * covers serving a page, the order of the content security policy's directives, and how the main
 * window definition differs from the defaults. A table of cases checks semantic version parsing,
 * where a case with no expected value must throw VersionError.
 */
#include "veskar/config/app_context.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fixture_table.hpp"

namespace veskar::config {
namespace {

TEST(AppContext, ConfigurationValues) {
    const AppContext ctx = build_app_context(fixture_asset_table());
    const ShellConfig& c = ctx.config;
    EXPECT_EQ(c.identity.programName, "Veskar");
    EXPECT_EQ(c.identity.version, "0.4.0");
    EXPECT_EQ(c.identity.identifier, "dev.moorlane.desktop");
    // ASSERT stops the test here, so the windows[0] reads below never run on an empty list.
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_TRUE(c.windows[0].create);
    ASSERT_TRUE(c.tray);
    EXPECT_EQ(c.tray->icon_id(), "main");
    EXPECT_EQ(c.tray->iconFile, "icons/icon.png");
    EXPECT_EQ(c.tray->tooltip, "Veskar \xE2\x80\x94 open archives safely");
    EXPECT_FALSE(c.tray->title);
    // The three tray flags are checked in one expectation, so a failure does not show which flag
    // was false.
    EXPECT_TRUE(c.tray->iconAsTemplate && c.tray->menuOnLeftClick && c.tray->showMenuOnLeftClick);
    EXPECT_TRUE(c.globalPageApi);
    EXPECT_FALSE(c.privateMacApi);
    EXPECT_FALSE(c.gtkApplicationId);
    EXPECT_TRUE(c.pluginSettings.empty());
    EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/icon.ico", "icons/icon.png"}));
    EXPECT_FALSE(c.security.freezeObjectPrototype);
    EXPECT_FALSE(c.security.disableHashesAndNonces);
    EXPECT_FALSE(c.security.extraHeaders);
    // The fixture table carries no application icon bytes.
    EXPECT_FALSE(ctx.appIconBytes);
}

TEST(AppContext, TrayWithoutIdStillYieldsMain) {
    TrayDefinition t;
    // A default-constructed tray definition still reports the id "main".
    EXPECT_EQ(t.icon_id(), "main");
}

TEST(AppContext, PolicyHasSevenDirectivesInOrder) {
    const std::string p = content_security_policy();
    std::vector<std::string> names;
    std::size_t start = 0;
    // Splits the policy at "; " and keeps the word before each directive's first space. The last
    // directive ends at the end of the text, and start moves two characters past each separator.
    while (start < p.size()) {
        std::size_t end = p.find("; ", start);
        if (end == std::string::npos) end = p.size();
        const std::string d = p.substr(start, end - start);
        names.push_back(d.substr(0, d.find(' ')));
        start = end + 2;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"default-src", "script-src", "worker-src", "style-src",
                                        "img-src", "connect-src", "object-src"}));
    // The trailing ";" pins script-src to exactly these two sources.
    EXPECT_NE(p.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
}

TEST(AppContext, PackageRecord) {
    const AppContext ctx = build_app_context(fixture_asset_table());
    const PackageRecord& r = ctx.packageRecord;
    EXPECT_EQ(r.name, "Veskar");
    EXPECT_EQ(r.version, (SemanticVersion{0, 4, 0, "", ""}));
    EXPECT_EQ(r.authors, "HALDENWORKS");
    // The package description is the same text as the tray tooltip.
    EXPECT_EQ(r.description, *ctx.config.tray->tooltip);
    EXPECT_EQ(r.packageName, "moorlane");
}

TEST(AppContext, IconsAreRawRgba) {
    const AppContext ctx = build_app_context(fixture_asset_table());
    struct Case {
        std::optional<RgbaImage> image;
        std::uint32_t side;
    };
    // The window icon is 32 pixels square and the tray icon 512.
    for (const Case& c : {Case{ctx.windowIconImage, 32}, Case{ctx.trayIconImage, 512}}) {
        ASSERT_TRUE(c.image);
        EXPECT_EQ(c.image->width, c.side);
        EXPECT_EQ(c.image->height, c.side);
        EXPECT_EQ(c.image->rgba.size(), std::size_t{c.side} * c.side * 4);
        // The corner lies outside the rounded square: transparent. The middle is drawn.
        EXPECT_EQ(c.image->rgba[3], 0);
        // Row side/2, column side/2, four bytes per pixel. For side 32 this is (16*32+16)*4 =
        // 2112, so its alpha byte is at 2115.
        const std::size_t mid = (std::size_t{c.side} / 2 * c.side + c.side / 2) * 4;
        EXPECT_EQ(c.image->rgba[mid + 3], 255);
    }
}

TEST(AppContext, PageApiScriptsKeepTheirOrder) {
    const std::vector<PageApiScript> scripts = {{"core", "window.__VESKAR__ = {};"},
                                                {"dialog", "/*d*/"},
                                                {"fs", "/*f*/"},
                                                {"shell", "/*s*/"}};
    const AppContext ctx = build_app_context(fixture_asset_table(), scripts);
    ASSERT_TRUE(ctx.pageApiScripts);
    ASSERT_EQ(ctx.pageApiScripts->size(), 4u);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ((*ctx.pageApiScripts)[i].name, scripts[i].name);
        // Equal data pointers show that the context refers to the caller's script text rather than
        // holding copies of it.
        EXPECT_EQ((*ctx.pageApiScripts)[i].text.data(), scripts[i].text.data());  // referenced
    }
}

TEST(AppContext, ServesTheTableItWasGiven) {
    const AppContext ctx = build_app_context(fixture_asset_table());
    // The request goes to the root of the app scheme; the response must carry a
    // Content-Security-Policy header.
    const PageResponse r = serve_page_request(ctx, "veskar://localhost/");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Content-Security-Policy"));
}

TEST(WindowDefinition, MainDiffersFromDefaultsInExactlyFiveFields) {
    const auto main = to_json(main_window_definition("Veskar"));
    const auto defaults = to_json(WindowDefinition{});
    // Both sides are flattened to JSON objects. defaults.at(k) throws if the main window has a key
    // that the defaults lack.
    ASSERT_EQ(main.size(), 61u);
    std::set<std::string> differing;
    for (const auto& [k, v] : main.items()) {
        if (defaults.at(k) != v) differing.insert(k);
    }
    EXPECT_EQ(differing,
              (std::set<std::string>{"title", "width", "height", "minWidth", "minHeight"}));
    EXPECT_EQ(main["title"], "Veskar");
    EXPECT_EQ(main["width"], 1140);
    EXPECT_EQ(main["height"], 760);
    EXPECT_EQ(main["minWidth"], 720);
    EXPECT_EQ(main["minHeight"], 520);
    // Maximum sizes stay null, meaning no limit is set.
    EXPECT_TRUE(main["maxWidth"].is_null());
    EXPECT_TRUE(main["maxHeight"].is_null());
    EXPECT_EQ(main["label"], "main");
    EXPECT_EQ(main["url"], "app:index.html");
    EXPECT_EQ(main["dragDropEnabled"], true);
    EXPECT_EQ(main["useHttpsScheme"], false);
    EXPECT_EQ(main["scrollBarStyle"], "default");
}

struct VersionCase {
    const char* text;
    // nullopt means the text must be rejected with VersionError.
    std::optional<SemanticVersion> expected;
};

TEST(SemanticVersion, ParsesVersion200) {
    // The largest 64-bit value is accepted, and one more must fail. The rejected cases are:
    // leading zeros in the core or in a numeric pre-release part, a missing or extra core part,
    // empty pre-release or build parts, empty dot-separated identifiers, a "v" prefix, non-ASCII
    // text, and the empty string.
    const VersionCase cases[] = {
        {"0.4.0", SemanticVersion{0, 4, 0, "", ""}},
        {"1.2.3-alpha.1+build.5", SemanticVersion{1, 2, 3, "alpha.1", "build.5"}},
        {"1.0.0-0.3.7", SemanticVersion{1, 0, 0, "0.3.7", ""}},
        {"1.0.0+20130313144700", SemanticVersion{1, 0, 0, "", "20130313144700"}},
        {"1.0.0-x-y-z.--", SemanticVersion{1, 0, 0, "x-y-z.--", ""}},
        {"1.0.0+001", SemanticVersion{1, 0, 0, "", "001"}},
        {"18446744073709551615.0.0", SemanticVersion{18446744073709551615ULL, 0, 0, "", ""}},
        {"18446744073709551616.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"1.0.0-01", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"1.0.0+", std::nullopt},
        {"v1.0.0", std::nullopt},
        {"1.0.0-é", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(parse_semantic_version(c.text), *c.expected) << c.text;
        } else {
            EXPECT_THROW(parse_semantic_version(c.text), VersionError) << c.text;
        }
    }
}

}  // namespace
}  // namespace veskar::config
