/*
 * Turns the loaded application context into the shell's settings. Window and tray definitions are
 * copied field by field, and the window icon's bytes are copied into the shell's image type. Two
 * closures share ownership of the context: the page server answers each request from the context's
 * assets under its security policy, and the access check asks the permission table, adding a path
 * scope for the fs module.
 */
#include "context_settings.hpp"

#include "veskar/config/page_policy.hpp"
#include "veskar/desktop_integration.hpp"

namespace veskar::shell {

namespace {

platform::RgbaImage to_platform(const config::RgbaImage& image) {
    return {std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.end()), image.width,
            image.height};
}

}  // namespace

platform::AclCheck acl_from_permissions(
    const std::shared_ptr<const config::PermissionTable>& table) {
    // The window label fills both label arguments of check, and the origin O becomes the page
    // address "O/".
    return [table](std::string_view key, std::string_view origin, std::string_view label) {
        platform::AclDecision d;
        std::string page_url = std::string(origin) + "/";
        config::CheckResult r = table->check(key, label, label, page_url);
        if (r.outcome != config::CheckOutcome::allowed) {
            d.refusal = r.error;
            return d;
        }
        d.allowed = true;
        std::string_view module;
        // For "plugin:fs|read_file", substr(7) gives "fs|read_file" and the cut at '|' gives "fs".
        // A key without the prefix leaves module empty and never reaches the fs branch.
        if (key.starts_with("plugin:")) {
            module = key.substr(7);
            module = module.substr(0, module.find('|'));
        }
        if (module == "fs") {
            config::PathScopeResult scope = table->path_scope(r, module);
            // An allowed fs call without a scope is refused, so allowed is reset as well as
            // refusal set.
            if (!scope.scope) {
                d.allowed = false;
                d.refusal = scope.error;
                return d;
            }
            // The scope is copied into the closure, so it outlives the check result r.
            d.admits_path = [paths = *scope.scope](std::string_view path) {
                return paths.admits(path);
            };
        }
        return d;
    };
}

platform::ShellSettings shell_settings(const std::shared_ptr<const config::AppContext>& ctx) {
    platform::ShellSettings s;
    s.identifier = ctx->config.identity.identifier;
    for (const auto& def : ctx->config.windows) {
        platform::WindowDefinition w;
        w.label = def.label;
        w.create = def.create;
        w.url = def.url.value;
        w.title = def.title;
        w.width = def.width;
        w.height = def.height;
        w.min_width = def.minWidth;
        w.min_height = def.minHeight;
        w.resizable = def.resizable;
        w.visible = def.visible;
        w.focus = def.focus;
        w.drag_drop_enabled = def.dragDropEnabled;
        s.windows.push_back(std::move(w));
    }
    if (const auto& tray = ctx->config.tray) {
        // One icon: the setup hook gives this same icon its image and menu.
        platform::TrayDefinition t;
        t.id = tray->icon_id();
        t.tooltip = tray->tooltip;
        t.title = tray->title;
        s.tray = std::move(t);
    }
    if (ctx->windowIconImage) s.default_window_icon = to_platform(*ctx->windowIconImage);
    s.page_server = [ctx](const platform::SchemeRequest& request) {
        // Copied per request, so adding the connect source never alters the shared context's
        // policy.
        std::optional<std::string> policy = ctx->config.security.policy;
        // The engine reads archives from the loopback server, when it runs.
        if (policy && !request.connect_source.empty())
            policy = config::with_connect_source(*policy, request.connect_source);
        config::PageResponse r =
            config::serve_page_request(request.uri, config::kPrivateOrigin, ctx->assets, policy);
        return platform::SchemeResponse{r.status, std::move(r.headers),
                                        std::string(r.body.begin(), r.body.end())};
    };
    s.acl = acl_from_permissions(
        std::shared_ptr<const config::PermissionTable>(ctx, &ctx->permissions));
    for (const auto& [name, value] : ctx->config.pluginSettings) s.plugin_settings[name] = value;
    s.desktop.entry_id = desktop::kDesktopEntryId;
    for (const char* type : desktop::kDefaultMimeTypes)
        s.desktop.default_mime_types.emplace_back(type);
    return s;
}

}  // namespace veskar::shell
