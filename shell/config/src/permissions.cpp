#include "veskar/config/permissions.hpp"

#include <array>
#include <functional>

namespace veskar::config {
namespace {

using json = nlohmann::json;
using Names = std::vector<std::string>;

std::string kebab(std::string_view command) {
    std::string k(command);
    for (char& c : k) {
        if (c == '_') c = '-';
    }
    return k;
}

Permission allow_only(std::string id, Names allow) {
    Permission p;
    p.identifier = std::move(id);
    p.commands.allow = std::move(allow);
    return p;
}

Permission deny_only(std::string id, Names deny) {
    Permission p;
    p.identifier = std::move(id);
    p.commands.deny = std::move(deny);
    return p;
}

void add(PermissionManifest& m, Permission p) {
    std::string id = p.identifier;
    m.permissions.insert_or_assign(std::move(id), std::move(p));
}

void add_set(PermissionManifest& m, const std::string& id, Names members) {
    m.permissionSets.insert_or_assign(id, PermissionSet{id, "", std::move(members)});
}

// allow-K / deny-K for each command C, K being C with "_" as "-".
void add_per_command(PermissionManifest& m, const Names& commands) {
    for (const auto& c : commands) add(m, allow_only("allow-" + kebab(c), {c}));
    for (const auto& c : commands) add(m, deny_only("deny-" + kebab(c), {c}));
}

PermissionManifest manifest_with_default(Names default_members) {
    PermissionManifest m;
    m.defaultSet = PermissionSet{"default", "", std::move(default_members)};
    return m;
}

struct CoreModule {
    std::string_view name;
    Names commands;
    Names defaults;
};

std::vector<CoreModule> core_modules() {
    const std::string shell_version(kShellVersionCommand);
    return {
        {"app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon",
          "fetch_data_store_identifiers", "identifier", "name", "register_listener",
          "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
          "supports_multiple_windows", "version", shell_version},
         {"allow-version", "allow-name", "allow-" + kebab(shell_version), "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"event",
         {"emit", "emit_to", "listen", "unlisten"},
         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {"allow-new",
          "allow-append",
          "allow-prepend",
          "allow-insert",
          "allow-remove",
          "allow-remove-at",
          "allow-items",
          "allow-get",
          "allow-popup",
          "allow-create-default",
          "allow-set-as-app-menu",
          "allow-set-as-window-menu",
          "allow-text",
          "allow-set-text",
          "allow-is-enabled",
          "allow-set-enabled",
          "allow-set-accelerator",
          "allow-set-as-windows-menu-for-nsapp",
          "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked",
          "allow-set-checked",
          "allow-set-icon"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"resources", {"close"}, {"allow-close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
          "set_webview_background_color", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_position", "webview_show", "webview_size"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "center",
          "close",
          "create",
          "current_monitor",
          "cursor_position",
          "destroy",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "request_user_attention",
          "scale_factor",
          "scene_identifier",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "theme",
          "title",
          "toggle_maximize",
          "unmaximize",
          "unminimize"},
         {"allow-get-all-windows",    "allow-scale-factor",
          "allow-inner-position",     "allow-outer-position",
          "allow-inner-size",         "allow-outer-size",
          "allow-is-fullscreen",      "allow-is-minimized",
          "allow-is-maximized",       "allow-is-focused",
          "allow-is-decorated",       "allow-is-resizable",
          "allow-is-maximizable",     "allow-is-minimizable",
          "allow-is-closable",        "allow-is-visible",
          "allow-is-enabled",         "allow-title",
          "allow-current-monitor",    "allow-primary-monitor",
          "allow-monitor-from-point", "allow-available-monitors",
          "allow-cursor-position",    "allow-theme",
          "allow-is-always-on-top",   "allow-activity-name",
          "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    };
}

PermissionManifest dialog_manifest() {
    PermissionManifest m = manifest_with_default({"allow-message", "allow-save", "allow-open"});
    add_per_command(m, {"message", "open", "save"});
    // "ask" and "confirm" are shown through the message command.
    add(m, allow_only("allow-ask", {"message"}));
    add(m, allow_only("allow-confirm", {"message"}));
    add(m, deny_only("deny-ask", {"message"}));
    add(m, deny_only("deny-confirm", {"message"}));
    return m;
}

PermissionManifest shell_manifest() {
    PermissionManifest m = manifest_with_default({"allow-open"});
    add_per_command(m, {"execute", "kill", "open", "spawn", "stdin_write"});
    return m;
}

json path_entry(std::string pattern) { return json{{"path", std::move(pattern)}}; }

Permission scope_permission(std::string id, std::vector<json> allow) {
    Permission p;
    p.identifier = std::move(id);
    p.scope.allow = std::move(allow);
    return p;
}

PermissionManifest fs_manifest() {
    PermissionManifest m = manifest_with_default(
        {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    const Names commands = {"copy_file",
                            "create",
                            "exists",
                            "fstat",
                            "ftruncate",
                            "lstat",
                            "mkdir",
                            "open",
                            "read",
                            "read_dir",
                            "read_file",
                            "read_text_file",
                            "read_text_file_lines",
                            "read_text_file_lines_next",
                            "remove",
                            "rename",
                            "seek",
                            "size",
                            "start_accessing_security_scoped_resource",
                            "stat",
                            "stop_accessing_security_scoped_resource",
                            "truncate",
                            "unwatch",
                            "watch",
                            "write",
                            "write_file",
                            "write_text_file"};
    add_per_command(m, commands);
    // Two allow rows reach further than rule 1 gives; their deny partners follow the rule.
    add(m, allow_only("allow-read-text-file-lines",
                      {"read_text_file_lines", "read_text_file_lines_next"}));
    add(m, allow_only("allow-write-file", {"write_file", "open", "write"}));

    add(m, allow_only("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                                   "read_text_file_lines", "read_text_file_lines_next", "seek",
                                   "stat", "lstat", "fstat", "exists", "watch", "unwatch"}));
    add(m, allow_only("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
    add(m, allow_only("read-files",
                      {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
    add(m, allow_only("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
    add(m, allow_only("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                                    "ftruncate", "write", "write_file", "write_text_file"}));
    add(m, allow_only("write-files", {"create", "copy_file", "remove", "rename", "truncate",
                                      "ftruncate", "write", "write_file", "write_text_file"}));
    add(m, allow_only("scope", {}));

    const std::array<std::string_view, 25> dirs = {
        "app",     "appcache", "appconfig", "appdata", "applocaldata", "applog",   "audio",
        "cache",   "config",   "data",      "desktop", "document",     "download", "exe",
        "font",    "home",     "localdata", "log",     "picture",      "public",   "resource",
        "runtime", "temp",     "template",  "video"};
    for (std::string_view n : dirs) {
        Names vars;
        if (n == "app") {
            vars = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
        } else {
            std::string v = "$";
            for (char c : n) v += static_cast<char>(c - 'a' + 'A');
            vars = {v};
        }
        const std::string name(n);
        std::vector<json> index, flat, recursive;
        for (const auto& v : vars) {
            index.push_back(path_entry(v));
            flat.push_back(path_entry(v));
            flat.push_back(path_entry(v + "/*"));
            recursive.push_back(path_entry(v));
            recursive.push_back(path_entry(v + "/**"));
        }
        add(m, scope_permission("scope-" + name + "-index", index));
        add(m, scope_permission("scope-" + name, flat));
        add(m, scope_permission("scope-" + name + "-recursive", recursive));

        add_set(m, "allow-" + name + "-meta", {"read-meta", "scope-" + name + "-index"});
        add_set(m, "allow-" + name + "-meta-recursive",
                {"read-meta", "scope-" + name + "-recursive"});
        add_set(m, "allow-" + name + "-read", {"read-all", "scope-" + name});
        add_set(m, "allow-" + name + "-read-recursive",
                {"read-all", "scope-" + name + "-recursive"});
        add_set(m, "allow-" + name + "-write", {"write-all", "scope-" + name});
        add_set(m, "allow-" + name + "-write-recursive",
                {"write-all", "scope-" + name + "-recursive"});
    }

    Permission linux_data;
    linux_data.identifier = "deny-webview-data-linux";
    linux_data.platforms = std::vector<Platform>{Platform::linux};
    linux_data.scope.deny = std::vector<json>{};
    for (const char* p : {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies",
                          "$APPLOCALDATA/hsts-storage.sqlite", "$APPLOCALDATA/serviceworkers/**",
                          "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
                          "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**",
                          "$APPLOCALDATA/storage/**"}) {
        linux_data.scope.deny->push_back(path_entry(p));
    }
    add(m, std::move(linux_data));
    Permission windows_data;
    windows_data.identifier = "deny-webview-data-windows";
    windows_data.platforms = std::vector<Platform>{Platform::windows};
    windows_data.scope.deny = std::vector<json>{path_entry("$APPLOCALDATA/EBWebView/**")};
    add(m, std::move(windows_data));

    add_set(m, "create-app-specific-dirs", {"allow-mkdir", "scope-app-index"});
    add_set(
        m, "read-app-specific-dirs-recursive",
        {"allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines",
         "allow-read-text-file-lines-next", "allow-exists", "scope-app-recursive"});
    add_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
    return m;
}

}  // namespace

std::string command_key(std::string_view manifest, std::string_view command) {
    std::string_view module = manifest;
    if (module.starts_with("core:")) module.remove_prefix(5);
    std::string key = "plugin:";
    key += module;
    key += '|';
    key += command;
    return key;
}

ManifestMap build_manifests() {
    ManifestMap map;
    PermissionManifest core;
    core.defaultSet = PermissionSet{"default", "", {}};
    const auto modules = core_modules();
    for (const char* member :
         {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
        core.defaultSet->permissions.push_back(std::string("core:") + member + ":default");
    }
    map.emplace("core", std::move(core));
    for (const CoreModule& mod : modules) {
        PermissionManifest m = manifest_with_default(mod.defaults);
        add_per_command(m, mod.commands);
        map.emplace("core:" + std::string(mod.name), std::move(m));
    }
    map.emplace("dialog", dialog_manifest());
    map.emplace("fs", fs_manifest());
    map.emplace("shell", shell_manifest());
    return map;
}

std::optional<ResolvedReference> resolve_reference(const ManifestMap& manifests,
                                                   std::string_view reference,
                                                   std::optional<Platform> platform) {
    ResolvedReference out;
    // Sets may name sets; a depth bound keeps a cyclic table from recursing forever.
    std::function<bool(std::string_view, std::string_view, int)> resolve =
        [&](std::string_view manifest_name, std::string_view id, int depth) -> bool {
        if (depth > 32) return false;
        const auto mit = manifests.find(std::string(manifest_name));
        if (mit == manifests.end()) return false;
        const PermissionManifest& m = mit->second;
        const PermissionSet* set = nullptr;
        if (id == "default") {
            if (!m.defaultSet) return false;
            set = &*m.defaultSet;
        } else if (auto p = m.permissions.find(std::string(id)); p != m.permissions.end()) {
            const Permission& perm = p->second;
            if (platform && perm.platforms) {
                bool on = false;
                for (Platform pl : *perm.platforms) on = on || pl == *platform;
                if (!on) return true;  // names something, contributes nothing here
            }
            for (const auto& c : perm.commands.allow)
                out.allow.insert(command_key(manifest_name, c));
            for (const auto& c : perm.commands.deny) out.deny.insert(command_key(manifest_name, c));
            if (perm.scope.allow) {
                out.scopeAllow.insert(out.scopeAllow.end(), perm.scope.allow->begin(),
                                      perm.scope.allow->end());
            }
            if (perm.scope.deny) {
                out.scopeDeny.insert(out.scopeDeny.end(), perm.scope.deny->begin(),
                                     perm.scope.deny->end());
            }
            return true;
        } else if (auto s = m.permissionSets.find(std::string(id)); s != m.permissionSets.end()) {
            set = &s->second;
        } else {
            return false;
        }
        for (const std::string& member : set->permissions) {
            const std::size_t colon = member.rfind(':');
            const bool ok = colon == std::string::npos
                                ? resolve(manifest_name, member, depth + 1)
                                : resolve(std::string_view(member).substr(0, colon),
                                          std::string_view(member).substr(colon + 1), depth + 1);
            if (!ok) return false;
        }
        return true;
    };
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!resolve(reference.substr(0, colon), reference.substr(colon + 1), 0)) return std::nullopt;
    return out;
}

}  // namespace veskar::config
