#include "run_app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app.hpp"
#include "context_thread.hpp"
#include "platform/fatal.hpp"
#include "platform/plugins.hpp"
#include "platform/shell.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/embedded_assets.hpp"

namespace veskar::shell {

namespace {

using Context = std::shared_ptr<const config::AppContext>;

Context context_thread_entry(const config::AssetTable& table) {
    return std::make_shared<const config::AppContext>(config::build_app_context(table));
}

platform::RgbaImage to_platform(const config::RgbaImage& image) {
    return {std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.end()), image.width,
            image.height};
}

platform::ShellSettings shell_settings(const Context& ctx) {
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
        config::PageResponse r = config::serve_page_request(*ctx, request.uri);
        return platform::SchemeResponse{r.status, std::move(r.headers),
                                        std::string(r.body.begin(), r.body.end())};
    };
    s.acl = [ctx](std::string_view key, std::string_view origin, std::string_view label) {
        platform::AclDecision d;
        std::string page_url = std::string(origin) + "/";
        config::CheckResult r = ctx->permissions.check(key, label, label, page_url);
        if (r.outcome != config::CheckOutcome::allowed) {
            d.refusal = r.error;
            return d;
        }
        d.allowed = true;
        auto bar = key.find('|');
        std::string_view module = key.substr(7, bar == std::string_view::npos ? 0 : bar - 7);
        if (module == "fs") {
            config::PathScopeResult scope = ctx->permissions.path_scope(r, module);
            if (!scope.scope) {
                d.allowed = false;
                d.refusal = scope.error;
                return d;
            }
            d.scope_allow = scope.scope->allow;
            d.scope_deny = scope.scope->deny;
        }
        return d;
    };
    for (const auto& [name, value] : ctx->config.pluginSettings) s.plugin_settings[name] = value;
    return s;
}

}  // namespace

void run_app() {
    auto builder = platform::ShellBuilder::with_defaults();
    for (auto plugin : {platform::shell_open_plugin(), platform::dialog_plugin(),
                        platform::fs_plugin(), platform::single_instance_plugin(on_second_instance)}) {
        auto done = platform::complete_plugin(std::move(plugin));
        if (!done) platform::fatal_stop("valid plugin: " + done.error().message);
        builder.plugin(std::move(done.value()));
    }
    builder.setup(setup_app);
    builder.on_window_event(hide_on_close);

    const config::AssetTable& table = config::embedded_asset_table();
    auto context = run_on_context_thread<Context>([&table] { return context_thread_entry(table); });
    if (!context) {
        const char notice[] = "the application context failed during creation\n";
        (void)!write(STDERR_FILENO, notice, sizeof notice - 1);
        std::exit(platform::kFatalExitCode);
    }

    auto shell = platform::build_shell(std::move(builder), shell_settings(*context));
    if (!shell) platform::fatal_stop("error while running Veskar: " + shell.error().message);
    shell->run();
}

}  // namespace veskar::shell
