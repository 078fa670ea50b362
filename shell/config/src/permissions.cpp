/*
 * Builds permission manifests from JSON data and resolves references to them. Each manifest gains
 * allow and deny permissions per command, scope permissions and sets for each directory,
 * written-out rows and named sets, in that order, so a later entry replaces an earlier one with
 * the same id. Unknown keys and malformed values throw std::invalid_argument naming where they
 * occurred. resolve_reference expands "manifest:id" through nested sets into command keys of the
 * form built by command_key, plus scope values, filtered by platform.
 */
#include "veskar/config/permissions.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <stdexcept>

namespace veskar::config {
namespace {

using json = nlohmann::json;
using Names = std::vector<std::string>;

// "read_file" becomes "read-file".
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

// Replaces any permission with the same id; the id is copied before p is moved because
// p.identifier would be moved-from.
void add(PermissionManifest& m, Permission p) {
    std::string id = p.identifier;
    m.permissions.insert_or_assign(std::move(id), std::move(p));
}

void add_set(PermissionManifest& m, const std::string& id, Names members) {
    m.permissionSets.insert_or_assign(id, PermissionSet{id, "", std::move(members)});
}

// allow-K / deny-K for each command C, K being C with "_" as "-".
void add_per_command(PermissionManifest& m, const Names& commands) {
    // For the command "read_file" this adds "allow-read-file" allowing it and "deny-read-file"
    // denying it.
    for (const auto& c : commands) add(m, allow_only("allow-" + kebab(c), {c}));
    for (const auto& c : commands) add(m, deny_only("deny-" + kebab(c), {c}));
}

json path_entry(std::string pattern) { return json{{"path", std::move(pattern)}}; }

Permission scope_permission(std::string id, std::vector<json> allow) {
    Permission p;
    p.identifier = std::move(id);
    p.scope.allow = std::move(allow);
    return p;
}

// Three scope permissions and six sets for a base directory standing for `vars`.
void add_directory(PermissionManifest& m, const std::string& name, const Names& vars) {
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
    add_set(m, "allow-" + name + "-meta-recursive", {"read-meta", "scope-" + name + "-recursive"});
    add_set(m, "allow-" + name + "-read", {"read-all", "scope-" + name});
    add_set(m, "allow-" + name + "-read-recursive", {"read-all", "scope-" + name + "-recursive"});
    add_set(m, "allow-" + name + "-write", {"write-all", "scope-" + name});
    add_set(m, "allow-" + name + "-write-recursive", {"write-all", "scope-" + name + "-recursive"});
}

[[noreturn]] void bad_data(const std::string& where, std::string_view what) {
    std::string message = where;
    message += ": ";
    message += what;
    throw std::invalid_argument(message);
}

std::string in_quotes(std::string_view name) {
    std::string q = "\"";
    q += name;
    q += '"';
    return q;
}

// A misspelt key would silently drop what it holds (a deny, a scope): refuse unknown ones.
void expect_keys(const json& object, std::initializer_list<std::string_view> known,
                 const std::string& where) {
    if (!object.is_object())
        bad_data(where, std::string("expected an object, not ") + object.type_name());
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            bad_data(where, "unknown key " + in_quotes(key));
    }
}

Platform platform_named(const std::string& name, const std::string& where) {
    if (name == "linux") return Platform::linux;
    if (name == "windows") return Platform::windows;
    bad_data(where, "unknown platform " + in_quotes(name));
}

// A row written out in full: command lists, scope lists and platforms as the data gives them.
Permission explicit_permission(const std::string& id, const json& row, const std::string& where) {
    expect_keys(row, {"commands", "scope", "platforms"}, where);
    Permission p;
    p.identifier = id;
    if (const auto c = row.find("commands"); c != row.end()) {
        expect_keys(*c, {"allow", "deny"}, where + ".commands");
        p.commands.allow = c->value("allow", Names{});
        p.commands.deny = c->value("deny", Names{});
    }
    if (const auto s = row.find("scope"); s != row.end()) {
        expect_keys(*s, {"allow", "deny"}, where + ".scope");
        if (s->contains("allow")) p.scope.allow = s->at("allow").get<std::vector<json>>();
        if (s->contains("deny")) p.scope.deny = s->at("deny").get<std::vector<json>>();
    }
    if (const auto pl = row.find("platforms"); pl != row.end()) {
        p.platforms.emplace();
        for (const auto& name : pl->get<Names>())
            p.platforms->push_back(platform_named(name, where));
    }
    return p;
}

// The member `key` of `data`, which must be an object where present.
const json* object_member(const json& data, std::string_view key, const std::string& where) {
    const auto it = data.find(key);
    if (it == data.end()) return nullptr;
    if (!it->is_object()) bad_data(where, in_quotes(key) + " must be an object");
    return &*it;
}

// "default" is required: data.at throws when it is missing. Rows are added after the generated
// permissions, so a row named like "allow-x" replaces the generated one.
PermissionManifest expand_manifest(const json& data, const std::string& where) {
    expect_keys(data, {"commands", "default", "permissions", "directories", "sets"}, where);
    PermissionManifest m;
    m.defaultSet = PermissionSet{"default", "", data.at("default").get<Names>()};
    add_per_command(m, data.value("commands", Names{}));
    if (const json* dirs = object_member(data, "directories", where)) {
        for (const auto& [name, vars] : dirs->items()) add_directory(m, name, vars.get<Names>());
    }
    // Written-out rows come last: a few replace what the per-command rule gives.
    if (const json* rows = object_member(data, "permissions", where)) {
        const std::string rows_at = where + ".permissions.";
        for (const auto& [id, row] : rows->items())
            add(m, explicit_permission(id, row, rows_at + id));
    }
    if (const json* sets = object_member(data, "sets", where)) {
        for (const auto& [id, members] : sets->items()) add_set(m, id, members.get<Names>());
    }
    return m;
}

}  // namespace

// "core:window" with "show" gives "plugin:window|show"; "dialog" with "open" gives
// "plugin:dialog|open".
std::string command_key(std::string_view manifest, std::string_view command) {
    std::string_view module = manifest;
    if (module.starts_with("core:")) module.remove_prefix(5);
    std::string key = "plugin:";
    key += module;
    key += '|';
    key += command;
    return key;
}

ManifestMap build_manifests(const json& data) {
    expect_keys(data, {"manifests"}, "permission data");
    ManifestMap map;
    const json* manifests = object_member(data, "manifests", "permission data");
    if (manifests == nullptr) bad_data("permission data", "no \"manifests\"");
    // JSON errors inside one manifest are rethrown with the manifest's name as the location.
    for (const auto& [name, manifest] : manifests->items()) {
        try {
            map.emplace(name, expand_manifest(manifest, name));
        } catch (const json::exception& e) {
            bad_data(name, e.what());
        }
    }
    return map;
}

// A reference is split at its last colon, so "core:window:allow-show" names manifest "core:window"
// and id "allow-show"; without a colon nothing resolves. "default" looks up the default set,
// otherwise permissions are tried before sets. Any failing member fails the whole reference.
// Command keys accumulate without duplicates, while scope values are appended as met.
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
            // Without a requested platform, or with no platform list on the permission, the
            // permission always applies.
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
        // A member without a colon names an id in the same manifest; one with a colon is split at
        // its last colon like the reference itself.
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
