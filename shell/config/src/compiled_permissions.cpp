// The compiled-in manifests and permission table, from the data and keys the build resolved.
#include "veskar/config/permission_table.hpp"
#include "veskar/config/permissions.hpp"

namespace veskar::config {

ManifestMap build_manifests() {
    // The build expanded this same text without error, so parsing it cannot fail here.
    return build_manifests(nlohmann::json::parse(permission_manifest_data()));
}

PermissionTable build_permission_table(std::span<const ResolvedCommandView> resolved) {
    const auto grant = [](std::optional<std::uint64_t> scope) {
        CommandGrant g;
        g.windows.emplace_back("main");
        g.scopeId = scope;
        return g;
    };
    std::map<std::string, std::vector<CommandGrant>> allowed;
    for (const ResolvedCommandView& c : resolved) {
        std::vector<CommandGrant> grants;
        grants.push_back(grant(c.scoped ? std::optional<std::uint64_t>(1) : std::nullopt));
        // The event commands carry two identical grants; the check keeps both.
        if (std::string_view(c.key).starts_with("plugin:event|"))
            grants.push_back(grant(std::nullopt));
        allowed.emplace(c.key, std::move(grants));
    }
    std::map<std::uint64_t, ScopeLists> scopes;
    scopes.emplace(1, ScopeLists{{nlohmann::json{{"path", "**"}}}, {}});
    return PermissionTable(build_manifests(), std::move(allowed), {}, std::move(scopes), {});
}

}  // namespace veskar::config
