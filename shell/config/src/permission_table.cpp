#include "veskar/config/permission_table.hpp"

#include <glib.h>

#include <algorithm>

#include "veskar/config/page_server.hpp"

namespace veskar::config {

struct GlobPattern::Compiled {
    GPatternSpec* spec;
    explicit Compiled(const std::string& s) : spec(g_pattern_spec_new(s.c_str())) {}
    ~Compiled() { g_pattern_spec_free(spec); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

GlobPattern::GlobPattern(std::string source)
    : source_(std::move(source)), compiled_(std::make_shared<const Compiled>(source_)) {}

bool GlobPattern::matches(std::string_view text) const {
    // GLib compares C strings: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos) return false;
    const std::string s(text);
    return g_pattern_spec_match(compiled_->spec, s.size(), s.c_str(), nullptr);
}

bool PathScope::admits(std::string_view path) const {
    for (const auto& d : deny) {
        if (GlobPattern(d).matches(path)) return false;
    }
    for (const auto& a : allow) {
        if (GlobPattern(a).matches(path)) return true;
    }
    return false;
}

struct PermissionTable::Caches {
    std::mutex table;  // the table's one lock
    struct ScopeCache {
        std::mutex lock;
        std::optional<PathScope> paths;  // the one entry type used: file-system path patterns
    };
    std::map<std::uint64_t, ScopeCache> perScope;
    ScopeCache global;
};

PermissionTable::PermissionTable(ManifestMap manifests,
                                 std::map<std::string, std::vector<CommandGrant>> allowed,
                                 std::map<std::string, std::vector<CommandGrant>> denied,
                                 std::map<std::uint64_t, ScopeLists> commandScopes,
                                 std::map<std::string, ScopeLists> globalScopes)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      commandScopes_(std::move(commandScopes)),
      globalScopes_(std::move(globalScopes)),
      caches_(std::make_shared<Caches>()) {
    for (const auto& [id, lists] : commandScopes_) caches_->perScope.try_emplace(id);
}

namespace {

std::string refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
}

bool grant_matches(const CommandGrant& g, bool local, std::string_view page_url,
                   std::string_view window, std::string_view webview) {
    if (local != (g.origin == OriginKind::local)) return false;
    if (!local && !(g.remoteUrl && g.remoteUrl->matches(page_url))) return false;
    return any_matches(g.webviews, webview) || any_matches(g.windows, window);
}

std::optional<std::string> path_of(const nlohmann::json& v) {
    if (!v.is_object() || v.size() != 1) return std::nullopt;
    const auto it = v.find("path");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Converts one scope's lists into path patterns; the error names the value that failed.
std::optional<PathScope> convert(const ScopeLists& lists, std::string& error) {
    PathScope out;
    for (const auto& [src, dst] :
         {std::pair{&lists.allow, &out.allow}, std::pair{&lists.deny, &out.deny}}) {
        for (const auto& v : *src) {
            auto p = path_of(v);
            if (!p) {
                error = "invalid scope value " + v.dump() + ": expected an object {\"path\": text}";
                return std::nullopt;
            }
            dst->push_back(std::move(*p));
        }
    }
    return out;
}

}  // namespace

CheckResult PermissionTable::check(std::string_view key, std::string_view window_label,
                                   std::string_view webview_label,
                                   std::string_view page_url) const {
    CheckResult r;
    const bool local = url_has_origin(page_url, kPrivateOrigin);
    if (!key.starts_with("plugin:") && local && !own_commands()) {
        r.outcome = CheckOutcome::not_found;
        r.error = "Command " + std::string(key) + " not found";
        return r;
    }
    std::lock_guard lock(caches_->table);
    const auto matches = [&](const std::vector<CommandGrant>& grants) {
        return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
            return grant_matches(g, local, page_url, window_label, webview_label);
        });
    };
    if (auto d = denied_.find(std::string(key)); d != denied_.end() && matches(d->second)) {
        r.error = refusal(key);
        return r;
    }
    const auto a = allowed_.find(std::string(key));
    if (a != allowed_.end()) {
        for (const CommandGrant& g : a->second) {
            if (grant_matches(g, local, page_url, window_label, webview_label)) {
                r.grants.push_back(&g);
            }
        }
    }
    if (r.grants.empty()) {
        r.error = refusal(key);
        return r;
    }
    r.outcome = CheckOutcome::allowed;
    return r;
}

PathScopeResult PermissionTable::path_scope(const CheckResult& allowed,
                                            std::string_view module) const {
    PathScopeResult result;
    PathScope merged;
    std::lock_guard lock(caches_->table);
    const auto take = [&](Caches::ScopeCache& cache, const ScopeLists& lists) -> bool {
        std::lock_guard inner(cache.lock);
        if (!cache.paths) {
            cache.paths = convert(lists, result.error);
            if (!cache.paths) return false;
        }
        merged.allow.insert(merged.allow.end(), cache.paths->allow.begin(),
                            cache.paths->allow.end());
        merged.deny.insert(merged.deny.end(), cache.paths->deny.begin(), cache.paths->deny.end());
        return true;
    };
    for (const CommandGrant* g : allowed.grants) {
        if (!g->scopeId) continue;
        const auto lists = commandScopes_.find(*g->scopeId);
        const auto cache = caches_->perScope.find(*g->scopeId);
        if (lists == commandScopes_.end() || cache == caches_->perScope.end()) continue;
        if (!take(cache->second, lists->second)) return result;
    }
    if (const auto global = globalScopes_.find(std::string(module));
        global != globalScopes_.end()) {
        if (!take(caches_->global, global->second)) return result;
    }
    result.scope = std::move(merged);
    return result;
}

const std::vector<std::string>& capability_references() {
    static const std::vector<std::string> refs = {
        "core:default",           "core:window:allow-show",
        "core:window:allow-hide", "core:window:allow-set-focus",
        "dialog:default",         "fs:allow-read-file",
        "shell:default"};
    return refs;
}

PermissionTable build_permission_table() {
    struct Module {
        std::string_view name;
        std::vector<std::string_view> commands;
    };
    // Resolved when the program is built; the tests hold the references against the manifests.
    const std::vector<Module> granted = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", kShellVersionCommand}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"read_file"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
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
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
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
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_focus",
          "show",
          "theme",
          "title"}},
    };
    const auto grant = [](std::optional<std::uint64_t> scope) {
        CommandGrant g;
        g.windows.emplace_back("main");
        g.scopeId = scope;
        return g;
    };
    std::map<std::string, std::vector<CommandGrant>> allowed;
    for (const Module& m : granted) {
        for (std::string_view c : m.commands) {
            const std::string key = "plugin:" + std::string(m.name) + "|" + std::string(c);
            std::vector<CommandGrant> grants;
            if (m.name == "fs") {
                grants.push_back(grant(1));
            } else {
                grants.push_back(grant(std::nullopt));
                // The event commands carry two identical grants; the check keeps both.
                if (m.name == "event") grants.push_back(grant(std::nullopt));
            }
            allowed.emplace(key, std::move(grants));
        }
    }
    std::map<std::uint64_t, ScopeLists> scopes;
    scopes.emplace(1, ScopeLists{{nlohmann::json{{"path", "**"}}}, {}});
    return PermissionTable(build_manifests(), std::move(allowed), {}, std::move(scopes), {});
}

void EmittedPaths::remember(std::string path) {
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(path));
}

bool EmittedPaths::contains(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return paths_.find(path) != paths_.end();
}

}  // namespace veskar::config
