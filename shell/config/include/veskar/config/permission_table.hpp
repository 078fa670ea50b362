// The resolved permission table: which page calls reach their commands, from which window and
// origin, and under which scope.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/config/permissions.hpp"

namespace veskar::config {

// A glob pattern compiled once ("*" and "?"), matched against a whole label, case-sensitively.
class GlobPattern {
  public:
    explicit GlobPattern(std::string source);
    bool matches(std::string_view text) const;
    const std::string& source() const { return source_; }

  private:
    struct Compiled;
    std::string source_;
    std::shared_ptr<const Compiled> compiled_;
};

enum class OriginKind { local, remote };

struct CommandGrant {
    OriginKind origin = OriginKind::local;
    std::optional<GlobPattern> remoteUrl;  // remote grants only; none in this program
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::uint64_t> scopeId;
};

struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

enum class CheckOutcome {
    allowed,    // the kept grants travel with the call
    refused,    // "Command <key> not allowed by ACL"
    not_found,  // a key without "plugin:" from the private origin: no own commands exist
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::refused;
    std::string error;                        // the failure text, empty when allowed
    std::vector<const CommandGrant*> grants;  // kept grants, in table order
};

// Path patterns of a file-system scope, converted from its {"path": ...} entries.
struct PathScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    // Denied when a deny pattern matches; allowed when an allow pattern matches. The patterns
    // are globs where "*" reaches across "/" ("**" admits every path).
    bool admits(std::string_view path) const;
};

struct PathScopeResult {
    std::optional<PathScope> scope;  // nothing: a value did not convert, see `error`
    std::string error;
};

class PermissionTable {
  public:
    PermissionTable(ManifestMap manifests, std::map<std::string, std::vector<CommandGrant>> allowed,
                    std::map<std::string, std::vector<CommandGrant>> denied,
                    std::map<std::uint64_t, ScopeLists> commandScopes,
                    std::map<std::string, ScopeLists> globalScopes);

    // `page_url` is the address of the calling page as the web view reports it; the private
    // origin counts only as origin + "/" or the bare origin.
    CheckResult check(std::string_view key, std::string_view window_label,
                      std::string_view webview_label, std::string_view page_url) const;

    // The scope of a file-system command for its kept grants (command scopes by id, then the
    // module's global scope). Converted once per scope and cached.
    PathScopeResult path_scope(const CheckResult& allowed, std::string_view module) const;

    const ManifestMap& manifests() const { return manifests_; }
    const std::map<std::string, std::vector<CommandGrant>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<CommandGrant>>& denied() const { return denied_; }
    const std::map<std::uint64_t, ScopeLists>& command_scopes() const { return commandScopes_; }
    const std::map<std::string, ScopeLists>& global_scopes() const { return globalScopes_; }
    bool own_commands() const { return false; }

  private:
    struct Caches;
    ManifestMap manifests_;
    std::map<std::string, std::vector<CommandGrant>> allowed_;
    std::map<std::string, std::vector<CommandGrant>> denied_;
    std::map<std::uint64_t, ScopeLists> commandScopes_;
    std::map<std::string, ScopeLists> globalScopes_;
    std::shared_ptr<Caches> caches_;
};

// The program's one capability for the window "main", as permission references.
const std::vector<std::string>& capability_references();
// The reference that carries the capability's own scope ({"path": "**"}, scope id 1).
inline constexpr std::string_view kScopedReference = "fs:allow-read-file";

// One allowed command key of the resolved capability.
struct ResolvedCommand {
    std::string key;
    bool scoped = false;
};
struct ResolvedCommandView {
    const char* key;
    bool scoped;
};

// Expands the capability against the manifests, keys in byte order. Run by the build-time
// generator; empty with `error` set when a reference names nothing or denies.
std::vector<ResolvedCommand> resolve_capability(const ManifestMap& manifests, Platform platform,
                                                std::string& error);

// The table from the resolved keys: one grant for window "main" each (two for the event
// module), scope 1 = {"path": "**"} on the scoped ones.
PermissionTable build_permission_table(std::span<const ResolvedCommandView> resolved);

// The compiled-in table, from the keys the build resolved (generated source).
PermissionTable build_permission_table();

}  // namespace veskar::config
