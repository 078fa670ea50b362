// Permission manifests of the shell's modules and plugins, and how a permission reference
// resolves into command keys ("plugin:<module>|<command>").
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::config {

enum class Platform { linux, windows };

struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ScopeValues {
    std::optional<std::vector<nlohmann::json>> allow;
    std::optional<std::vector<nlohmann::json>> deny;
};

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    CommandLists commands;
    ScopeValues scope;
    std::optional<std::vector<Platform>> platforms;  // absent: every platform
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // references; bare ones name the same manifest
};

struct PermissionManifest {
    std::optional<PermissionSet> defaultSet;
    std::map<std::string, Permission> permissions;  // byte order of identifiers
    std::map<std::string, PermissionSet> permissionSets;
    std::optional<nlohmann::json> globalScope;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// The manifests from their data (shell/config/permissions/manifests.json), expanded by the
// rules: allow-K/deny-K per command, three scope permissions and six sets per base directory,
// then the rows and sets written out in full. Throws on data of the wrong shape.
ManifestMap build_manifests(const nlohmann::json& data);

// The compiled-in manifests: "core", the nine "core:<module>" ones, "dialog", "fs", "shell".
ManifestMap build_manifests();

// The manifest data as the build read and checked it (generated source).
std::string_view permission_manifest_data();

// What a reference allows and denies, as command keys, and the scope values it carries.
struct ResolvedReference {
    std::set<std::string> allow;
    std::set<std::string> deny;
    std::vector<nlohmann::json> scopeAllow;
    std::vector<nlohmann::json> scopeDeny;
};

// Splits at the last colon; "default" names the default set. Nothing when the reference names
// nothing. Platform-bound permissions count only on `platform` (all of them when absent).
std::optional<ResolvedReference> resolve_reference(const ManifestMap& manifests,
                                                   std::string_view reference,
                                                   std::optional<Platform> platform = {});

// "plugin:<module>|<command>" for a command of the named manifest.
std::string command_key(std::string_view manifest, std::string_view command);

}  // namespace veskar::config
