/*
 * Decides whether a command call from a page is allowed and which file-system path patterns apply
 * to it. check tests a command key against deny grants, then allow grants, matching on local or
 * remote origin, page URL and window or webview label, and returns the matching allow grants.
 * path_scope takes that result and merges the path patterns of each grant's scope and of the
 * module's global scope, converting each scope's JSON lists once and caching them under locks
 * shared by all copies of the table. resolve_capability expands a fixed list of capability
 * references into command keys.
 */
#include "veskar/config/permission_table.hpp"

#include <glib.h>

#include <algorithm>

#include "veskar/config/page_server.hpp"

namespace veskar::config {

// Owns one GLib pattern spec; copies are deleted so the spec is freed exactly once, and
// GlobPattern copies share it through the shared pointer.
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

// Deny patterns are checked first, so a path matching both lists is refused; an empty allow list
// admits nothing. Each pattern is compiled anew on every call.
bool PathScope::admits(std::string_view path) const {
    for (const auto& d : deny) {
        if (GlobPattern(d).matches(path)) return false;
    }
    for (const auto& a : allow) {
        if (GlobPattern(a).matches(path)) return true;
    }
    return false;
}

// Held through a shared pointer so const methods can lock and fill the caches.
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
    // try_emplace builds each entry in place, which the mutex inside ScopeCache requires. perScope
    // gets one entry per scope id here.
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

// The grant's origin kind must equal the page's; a remote grant also needs a remoteUrl that
// matches the page URL. Then either the webview label or the window label must match one of its
// patterns.
bool grant_matches(const CommandGrant& g, bool local, std::string_view page_url,
                   std::string_view window, std::string_view webview) {
    if (local != (g.origin == OriginKind::local)) return false;
    if (!local && !(g.remoteUrl && g.remoteUrl->matches(page_url))) return false;
    return any_matches(g.webviews, webview) || any_matches(g.windows, window);
}

// Accepts only an object with exactly one member, "path", holding a string: {"path": "x", "y": 1}
// is rejected.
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

// A key without the "plugin:" prefix from a page at kPrivateOrigin is reported as not found when
// own_commands() is false. Otherwise any matching deny grant refuses the call even if an allow
// grant matches too, and both refusals carry the same message. On success grants points into
// allowed_, so those pointers last only as long as the table.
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

// Merges the patterns of every returned grant that has a scope id, then the module's global scope.
// A scope converts on first use; if conversion fails the cache stays empty, so a later call tries
// again, and this call returns the error with no scope.
PathScopeResult PermissionTable::path_scope(const CheckResult& allowed,
                                            std::string_view module) const {
    PathScopeResult result;
    PathScope merged;
    std::lock_guard lock(caches_->table);
    const auto take = [&](Caches::ScopeCache& cache, const ScopeLists& lists) -> bool {
        // Locks are always taken table first, then the scope's own lock.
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

// Every reference must resolve and must deny nothing, or the result is empty with error set. Keys
// are gathered in a map, so the output is sorted and each key appears once; a key is marked scoped
// if any reference giving it equals kScopedReference.
std::vector<ResolvedCommand> resolve_capability(const ManifestMap& manifests, Platform platform,
                                                std::string& error) {
    std::map<std::string, bool> keys;  // key → carries the capability's scope
    for (const std::string& ref : capability_references()) {
        const auto r = resolve_reference(manifests, ref, platform);
        if (!r) {
            error = "capability reference names nothing: " + ref;
            return {};
        }
        if (!r->deny.empty()) {
            error = "capability reference denies commands: " + ref;
            return {};
        }
        for (const std::string& key : r->allow) keys[key] = keys[key] || ref == kScopedReference;
    }
    std::vector<ResolvedCommand> out;
    out.reserve(keys.size());
    for (const auto& [key, scoped] : keys) out.push_back({key, scoped});
    return out;
}

}  // namespace veskar::config
