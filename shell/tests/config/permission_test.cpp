/*
 * Tests the permission side. build_manifests reads a hand-edited data file into a map of
 * manifests. resolve_reference expands a capability reference such as "fs:allow-read-file" into
 * allowed and denied command keys plus scope entries. build_permission_table holds the resulting
 * grants. check decides, from a command key, window label, webview label and page URL, whether a
 * call is allowed, refused or not found. path_scope then turns the allowed grants' scope into
 * allow and deny glob lists. The golden key list pins the exact set of page-callable commands.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "veskar/config/permission_table.hpp"
#include "veskar/config/permissions.hpp"

namespace veskar::config {
namespace {

// The page-callable command keys, written out by hand.
const std::vector<std::string> kGoldenKeys = {"plugin:app|bundle_type",
                                              "plugin:app|identifier",
                                              "plugin:app|name",
                                              "plugin:app|register_listener",
                                              "plugin:app|remove_listener",
                                              "plugin:app|supports_multiple_windows",
                                              "plugin:app|veskar_version",
                                              "plugin:app|version",
                                              "plugin:dialog|message",
                                              "plugin:dialog|open",
                                              "plugin:dialog|save",
                                              "plugin:event|emit",
                                              "plugin:event|emit_to",
                                              "plugin:event|listen",
                                              "plugin:event|unlisten",
                                              "plugin:fs|read_file",
                                              "plugin:image|from_bytes",
                                              "plugin:image|from_path",
                                              "plugin:image|new",
                                              "plugin:image|rgba",
                                              "plugin:image|size",
                                              "plugin:menu|append",
                                              "plugin:menu|create_default",
                                              "plugin:menu|get",
                                              "plugin:menu|insert",
                                              "plugin:menu|is_checked",
                                              "plugin:menu|is_enabled",
                                              "plugin:menu|items",
                                              "plugin:menu|new",
                                              "plugin:menu|popup",
                                              "plugin:menu|prepend",
                                              "plugin:menu|remove",
                                              "plugin:menu|remove_at",
                                              "plugin:menu|set_accelerator",
                                              "plugin:menu|set_as_app_menu",
                                              "plugin:menu|set_as_help_menu_for_nsapp",
                                              "plugin:menu|set_as_window_menu",
                                              "plugin:menu|set_as_windows_menu_for_nsapp",
                                              "plugin:menu|set_checked",
                                              "plugin:menu|set_enabled",
                                              "plugin:menu|set_icon",
                                              "plugin:menu|set_text",
                                              "plugin:menu|text",
                                              "plugin:path|basename",
                                              "plugin:path|dirname",
                                              "plugin:path|extname",
                                              "plugin:path|is_absolute",
                                              "plugin:path|join",
                                              "plugin:path|normalize",
                                              "plugin:path|resolve",
                                              "plugin:path|resolve_directory",
                                              "plugin:resources|close",
                                              "plugin:shell|open",
                                              "plugin:tray|get_by_id",
                                              "plugin:tray|new",
                                              "plugin:tray|remove_by_id",
                                              "plugin:tray|set_icon",
                                              "plugin:tray|set_icon_as_template",
                                              "plugin:tray|set_icon_with_as_template",
                                              "plugin:tray|set_menu",
                                              "plugin:tray|set_show_menu_on_left_click",
                                              "plugin:tray|set_temp_dir_path",
                                              "plugin:tray|set_title",
                                              "plugin:tray|set_tooltip",
                                              "plugin:tray|set_visible",
                                              "plugin:webview|get_all_webviews",
                                              "plugin:webview|internal_toggle_devtools",
                                              "plugin:webview|webview_position",
                                              "plugin:webview|webview_size",
                                              "plugin:window|activity_name",
                                              "plugin:window|available_monitors",
                                              "plugin:window|current_monitor",
                                              "plugin:window|cursor_position",
                                              "plugin:window|get_all_windows",
                                              "plugin:window|hide",
                                              "plugin:window|inner_position",
                                              "plugin:window|inner_size",
                                              "plugin:window|internal_toggle_maximize",
                                              "plugin:window|is_always_on_top",
                                              "plugin:window|is_closable",
                                              "plugin:window|is_decorated",
                                              "plugin:window|is_enabled",
                                              "plugin:window|is_focused",
                                              "plugin:window|is_fullscreen",
                                              "plugin:window|is_maximizable",
                                              "plugin:window|is_maximized",
                                              "plugin:window|is_minimizable",
                                              "plugin:window|is_minimized",
                                              "plugin:window|is_resizable",
                                              "plugin:window|is_visible",
                                              "plugin:window|monitor_from_point",
                                              "plugin:window|outer_position",
                                              "plugin:window|outer_size",
                                              "plugin:window|primary_monitor",
                                              "plugin:window|scale_factor",
                                              "plugin:window|scene_identifier",
                                              "plugin:window|set_focus",
                                              "plugin:window|show",
                                              "plugin:window|theme",
                                              "plugin:window|title"};

// A page at the private origin, so the main window's grants apply to it.
constexpr const char* kPage = "veskar://localhost/index.html";

// allowed() is walked in key order and compared with the sorted golden set, so an extra, missing
// or renamed key fails. Resolving every capability reference against the table's manifests must
// give the same set.
TEST(PermissionTable, GoldenKeysEqualTableAndResolvedCapability) {
    const PermissionTable table = build_permission_table();
    std::vector<std::string> table_keys;
    for (const auto& [k, grants] : table.allowed()) table_keys.push_back(k);
    const std::set<std::string> golden(kGoldenKeys.begin(), kGoldenKeys.end());
    // Guards the golden list itself: a duplicate would vanish in the set and hide a gap.
    EXPECT_EQ(golden.size(), kGoldenKeys.size());  // no duplicates in the list itself
    EXPECT_EQ(table_keys, std::vector<std::string>(golden.begin(), golden.end()));

    std::set<std::string> resolved, denied;
    for (const auto& ref : capability_references()) {
        const auto r = resolve_reference(table.manifests(), ref);
        ASSERT_TRUE(r) << ref;
        resolved.insert(r->allow.begin(), r->allow.end());
        denied.insert(r->deny.begin(), r->deny.end());
    }
    EXPECT_EQ(resolved, golden);
    // None of the references the program uses denies anything.
    EXPECT_TRUE(denied.empty());
}

// Each key carries one grant, except plugin:event| keys, which carry two. Every grant is for local
// origins and the window "main" only, with no webview limit. Only plugin:fs|read_file has a scope,
// with id 1.
TEST(PermissionTable, GrantShapes) {
    const PermissionTable table = build_permission_table();
    std::size_t grants = 0;
    for (const auto& [key, list] : table.allowed()) {
        const bool event = key.starts_with("plugin:event|");
        EXPECT_EQ(list.size(), event ? 2u : 1u) << key;
        for (const CommandGrant& g : list) {
            ++grants;
            EXPECT_EQ(g.origin, OriginKind::local);
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].source(), "main");
            EXPECT_TRUE(g.webviews.empty());
            const std::optional<std::uint64_t> scope =
                key == "plugin:fs|read_file" ? std::optional<std::uint64_t>(1) : std::nullopt;
            EXPECT_EQ(g.scopeId, scope) << key;
        }
    }
    // 100 golden keys give 100 grants, plus one more for each of the four event keys: 104.
    EXPECT_EQ(grants, 104u);
    EXPECT_TRUE(table.denied().empty());
    EXPECT_TRUE(table.global_scopes().empty());
    ASSERT_EQ(table.command_scopes().size(), 1u);
    // That one command scope allows every path through the glob "**" and denies none.
    const ScopeLists& s = table.command_scopes().at(1);
    EXPECT_EQ(s.allow, (std::vector<nlohmann::json>{nlohmann::json{{"path", "**"}}}));
    EXPECT_TRUE(s.deny.empty());
}

// One check call and its expected outcome, error text and number of grants returned.
struct AclCase {
    const char* name;
    std::string key;
    std::string window;
    std::string url;
    CheckOutcome outcome;
    std::string error;
    std::size_t grants;
};

// check takes window and webview labels separately; each row passes the same label for both. The
// rows show that keys and labels compare exactly, so a changed case, a trailing blank or an
// embedded NUL is refused. They also show that only the private origin itself counts as local: a
// longer host or a bare prefix is remote. A key without a plugin prefix is "not found" from the
// private origin but refused from a remote one.
TEST(PermissionTable, AclTable) {
    const PermissionTable table = build_permission_table();
    // The message a refused call carries, built from the key as given.
    const auto refused = [](const std::string& k) {
        return "Command " + k + " not allowed by ACL";
    };
    const AclCase cases[] = {
        {"read a file", "plugin:fs|read_file", "main", kPage, CheckOutcome::allowed, "", 1},
        {"listen keeps both grants", "plugin:event|listen", "main", kPage, CheckOutcome::allowed,
         "", 2},
        {"alert", "plugin:dialog|message", "main", kPage, CheckOutcome::allowed, "", 1},
        {"show window", "plugin:window|show", "main", "veskar://localhost", CheckOutcome::allowed,
         "", 1},
        {"confirm is not granted", "plugin:dialog|confirm", "main", kPage, CheckOutcome::refused,
         refused("plugin:dialog|confirm"), 0},
        {"window close", "plugin:window|close", "main", kPage, CheckOutcome::refused,
         refused("plugin:window|close"), 0},
        {"window unminimize", "plugin:window|unminimize", "main", kPage, CheckOutcome::refused,
         refused("plugin:window|unminimize"), 0},
        {"create webview", "plugin:webview|create_webview", "main", kPage, CheckOutcome::refused,
         refused("plugin:webview|create_webview"), 0},
        {"write file", "plugin:fs|write_file", "main", kPage, CheckOutcome::refused,
         refused("plugin:fs|write_file"), 0},
        {"read text file", "plugin:fs|read_text_file", "main", kPage, CheckOutcome::refused,
         refused("plugin:fs|read_text_file"), 0},
        {"shell execute", "plugin:shell|execute", "main", kPage, CheckOutcome::refused,
         refused("plugin:shell|execute"), 0},
        {"case-changed key", "plugin:FS|read_file", "main", kPage, CheckOutcome::refused,
         refused("plugin:FS|read_file"), 0},
        {"trailing blank", "plugin:fs|read_file ", "main", kPage, CheckOutcome::refused,
         refused("plugin:fs|read_file "), 0},
        {"other window", "plugin:fs|read_file", "Main", kPage, CheckOutcome::refused,
         refused("plugin:fs|read_file"), 0},
        {"window label with NUL", std::string("plugin:fs|read_file"), std::string("main\0x", 6),
         kPage, CheckOutcome::refused, refused("plugin:fs|read_file"), 0},
        {"remote origin", "plugin:event|listen", "main", "https://example.test/index.html",
         CheckOutcome::refused, refused("plugin:event|listen"), 0},
        {"look-alike host is remote", "plugin:fs|read_file", "main",
         "veskar://localhost.evil.test/index.html", CheckOutcome::refused,
         refused("plugin:fs|read_file"), 0},
        {"bare prefix is remote", "plugin:fs|read_file", "main", "veskar://localhostx/",
         CheckOutcome::refused, refused("plugin:fs|read_file"), 0},
        {"own command from the private origin", "read_file", "main", kPage, CheckOutcome::not_found,
         "Command read_file not found", 0},
        {"own command from a remote origin", "read_file", "main", "https://example.test/",
         CheckOutcome::refused, refused("read_file"), 0},
    };
    for (const auto& c : cases) {
        const CheckResult r = table.check(c.key, c.window, c.window, c.url);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.grants.size(), c.grants) << c.name;
    }
}

TEST(PermissionTable, ReadFileScopeReachesTheCommand) {
    const PermissionTable table = build_permission_table();
    const CheckResult r = table.check("plugin:fs|read_file", "main", "main", kPage);
    ASSERT_EQ(r.outcome, CheckOutcome::allowed);
    // The result must be the same when path_scope is asked twice.
    for (int i = 0; i < 2; ++i) {  // the second call comes from the cache
        const PathScopeResult s = table.path_scope(r, "fs");
        ASSERT_TRUE(s.scope) << s.error;
        EXPECT_EQ(s.scope->allow, std::vector<std::string>{"**"});
        EXPECT_TRUE(s.scope->deny.empty());
        // "**" admits both absolute and relative paths.
        EXPECT_TRUE(s.scope->admits("/home/user/a.zip"));
        EXPECT_TRUE(s.scope->admits("relative/x"));
    }
    const CheckResult listen = table.check("plugin:event|listen", "main", "main", kPage);
    // A grant without a scope id still yields a scope, with an empty allow list, rather than an
    // error.
    const PathScopeResult none = table.path_scope(listen, "event");
    ASSERT_TRUE(none.scope);
    EXPECT_TRUE(none.scope->allow.empty());
}

// A scope entry that is a bare string, not an object with "path", makes path_scope fail with an
// error and no scope, even though check allowed the call.
TEST(PermissionTable, ScopeValueThatDoesNotConvertFailsTheCall) {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    CommandGrant g;
    g.windows.emplace_back("main");
    g.scopeId = 7;
    allowed["plugin:fs|read_file"].push_back(g);
    std::map<std::uint64_t, ScopeLists> scopes;
    scopes[7] = ScopeLists{{nlohmann::json("**")}, {}};
    // A table built directly from one grant and scope id 7, with its other parts empty.
    const PermissionTable table({}, std::move(allowed), {}, std::move(scopes), {});
    const CheckResult r = table.check("plugin:fs|read_file", "main", "main", kPage);
    ASSERT_EQ(r.outcome, CheckOutcome::allowed);
    const PathScopeResult s = table.path_scope(r, "fs");
    EXPECT_FALSE(s.scope);
    EXPECT_NE(s.error.find("invalid scope value"), std::string::npos);
}

// A path matching both lists is refused, and one matching neither is refused too.
TEST(PathScope, DenyWinsOverAllow) {
    const PathScope s{{"/data/*"}, {"/data/secret*"}};
    EXPECT_TRUE(s.admits("/data/a.zip"));
    EXPECT_FALSE(s.admits("/data/secret.txt"));
    EXPECT_FALSE(s.admits("/etc/passwd"));
}

// Expected sizes for one manifest: its permissions, its permission sets and the members of its
// default set.
struct CountCase {
    const char* manifest;
    std::size_t permissions;
    std::size_t sets;
    std::size_t defaultMembers;
};

// Thirteen manifests, each with a default set named "default" and no global scope; only fs has
// permission sets. "core" has no permissions of its own, and its default has 9 members, as many as
// there are core:* manifests.
TEST(Manifests, Counts) {
    const ManifestMap m = build_manifests();
    const CountCase cases[] = {
        {"core", 0, 0, 9},           {"core:app", 30, 0, 8},   {"core:event", 8, 0, 4},
        {"core:image", 10, 0, 5},    {"core:menu", 44, 0, 22}, {"core:path", 16, 0, 8},
        {"core:resources", 2, 0, 1}, {"core:tray", 24, 0, 12}, {"core:webview", 36, 0, 4},
        {"core:window", 156, 0, 28}, {"dialog", 10, 0, 3},     {"fs", 138, 153, 3},
        {"shell", 10, 0, 1},
    };
    // The row count must equal the map size, so no manifest goes unchecked.
    ASSERT_EQ(m.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto& man = m.at(c.manifest);
        EXPECT_EQ(man.permissions.size(), c.permissions) << c.manifest;
        EXPECT_EQ(man.permissionSets.size(), c.sets) << c.manifest;
        ASSERT_TRUE(man.defaultSet) << c.manifest;
        EXPECT_EQ(man.defaultSet->identifier, "default");
        EXPECT_EQ(man.defaultSet->permissions.size(), c.defaultMembers) << c.manifest;
        EXPECT_FALSE(man.globalScope);
    }
}

// Expected result of one reference. platform, when set, is passed to resolve_reference; the scope
// fields are entry counts.
struct ResolveCase {
    const char* reference;
    std::optional<Platform> platform;
    std::set<std::string> allow;
    std::set<std::string> deny;
    std::size_t scopeAllow;
    std::size_t scopeDeny;
};

// allow-ask and allow-confirm both come down to the single message command, and deny-confirm
// denies it. A deny reference denies only the first command of its allow counterpart:
// deny-write-file leaves open and write alone. "fs:scope" resolves to nothing. fs:default allows
// the same commands on both platforms, but its scope deny list has 9 entries on Linux and 1 on
// Windows.
TEST(Manifests, ReferencesResolveByTheRules) {
    const ManifestMap m = build_manifests();
    const ResolveCase cases[] = {
        {"dialog:allow-ask", {}, {"plugin:dialog|message"}, {}, 0, 0},
        {"dialog:allow-confirm", {}, {"plugin:dialog|message"}, {}, 0, 0},
        {"dialog:deny-confirm", {}, {}, {"plugin:dialog|message"}, 0, 0},
        {"fs:allow-write-file",
         {},
         {"plugin:fs|write_file", "plugin:fs|open", "plugin:fs|write"},
         {},
         0,
         0},
        {"fs:deny-write-file", {}, {}, {"plugin:fs|write_file"}, 0, 0},
        {"fs:allow-read-text-file-lines",
         {},
         {"plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next"},
         {},
         0,
         0},
        {"fs:deny-read-text-file-lines", {}, {}, {"plugin:fs|read_text_file_lines"}, 0, 0},
        {"fs:scope", {}, {}, {}, 0, 0},
        {"fs:allow-read-file", {}, {"plugin:fs|read_file"}, {}, 0, 0},
        {"fs:allow-home-read-recursive",
         {},
         {"plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read", "plugin:fs|open",
          "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
          "plugin:fs|read_text_file_lines_next", "plugin:fs|seek", "plugin:fs|stat",
          "plugin:fs|lstat", "plugin:fs|fstat", "plugin:fs|exists", "plugin:fs|watch",
          "plugin:fs|unwatch"},
         {},
         2,
         0},
        {"fs:default",
         Platform::linux,
         {"plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
          "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
          "plugin:fs|read_text_file_lines_next", "plugin:fs|exists"},
         {},
         15,
         9},
        {"fs:default",
         Platform::windows,
         {"plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
          "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
          "plugin:fs|read_text_file_lines_next", "plugin:fs|exists"},
         {},
         15,
         1},
        {"shell:default", {}, {"plugin:shell|open"}, {}, 0, 0},
        {"core:window:allow-show", {}, {"plugin:window|show"}, {}, 0, 0},
        {"core:resources:allow-close", {}, {"plugin:resources|close"}, {}, 0, 0},
        {"core:window:allow-close", {}, {"plugin:window|close"}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = resolve_reference(m, c.reference, c.platform);
        ASSERT_TRUE(r) << c.reference;
        EXPECT_EQ(r->allow, c.allow) << c.reference;
        EXPECT_EQ(r->deny, c.deny) << c.reference;
        EXPECT_EQ(r->scopeAllow.size(), c.scopeAllow) << c.reference;
        EXPECT_EQ(r->scopeDeny.size(), c.scopeDeny) << c.reference;
    }
    // 92 equals the 100 golden keys less the five fs, dialog and shell keys and the three window
    // keys named below.
    const auto core = resolve_reference(m, "core:default");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->allow.size(), 92u);
    const auto window = resolve_reference(m, "core:window:default");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->allow.size(), 28u);
    // show, hide and set_focus are golden keys but do not come from core:default. unminimize and
    // close are refused in the ACL table.
    for (const char* absent :
         {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
          "plugin:window|unminimize", "plugin:window|close"}) {
        EXPECT_EQ(core->allow.count(absent), 0u) << absent;
    }
    // fs:scope-app expands to each application directory and its direct children, in this order.
    const auto app = resolve_reference(m, "fs:scope-app");
    ASSERT_TRUE(app);
    const std::vector<nlohmann::json> expected_app = {
        {{"path", "$APPCONFIG"}}, {{"path", "$APPCONFIG/*"}},  {{"path", "$APPDATA"}},
        {{"path", "$APPDATA/*"}}, {{"path", "$APPLOCALDATA"}}, {{"path", "$APPLOCALDATA/*"}},
        {{"path", "$APPCACHE"}},  {{"path", "$APPCACHE/*"}},   {{"path", "$APPLOG"}},
        {{"path", "$APPLOG/*"}}};
    EXPECT_EQ(app->scopeAllow, expected_app);
}

// Each of these names nothing: an unknown permission in a known manifest, a permission under the
// bare core prefix, an unknown manifest, a name without a manifest, an empty name after the colon,
// and an extra part after a valid reference.
TEST(Manifests, ReferencesThatNameNothing) {
    const ManifestMap m = build_manifests();
    for (const char* ref :
         {"fs:allow-appdata", "shell:allow-stdin", "core:allow-show", "nosuch:default", "default",
          "core:window:", "dialog:allow-confirm:x"}) {
        EXPECT_FALSE(resolve_reference(m, ref)) << ref;
    }
}

// The data file is edited by hand: a slip must stop the build, not drop a row or a deny.
TEST(Manifests, DataOfTheWrongShapeIsRefused) {
    // Each text must be refused: a missing manifests object, manifests as an array, a manifest
    // without default, a misspelled commands key, commands as a string, sets as a nested array, a
    // misspelled scope key, a misspelled deny key, the platform name "Linux", and a directories
    // entry.
    const char* const kBad[] = {
        R"({})",
        R"({"manifests": []})",
        R"({"manifests": {"m": {"commands": ["a"]}}})",
        R"({"manifests": {"m": {"default": [], "command": ["a"]}}})",
        R"({"manifests": {"m": {"default": [], "commands": "a"}}})",
        R"({"manifests": {"m": {"default": [], "sets": [["a"]]}}})",
        R"({"manifests": {"m": {"default": [], "permissions": {"p": {"scopes": {}}}}}})",
        R"({"manifests": {"m": {"default": [], "permissions": {"p": {"scope": {"denied": []}}}}}})",
        R"({"manifests": {"m": {"default": [], "permissions": {"p": {"platforms": ["Linux"]}}}}})",
        R"({"manifests": {"m": {"default": [], "directories": {"d": "$D"}}}})",
    };
    for (const char* text : kBad) {
        // Any std::exception counts, so the test checks that the text is refused, not which
        // message is given.
        EXPECT_THROW(build_manifests(nlohmann::json::parse(text)), std::exception) << text;
    }
}

}  // namespace
}  // namespace veskar::config
