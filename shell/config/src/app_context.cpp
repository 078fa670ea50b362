/*
 * Assembles the program's fixed configuration: its content-security policy string and the
 * AppContext the shell starts from. build_app_context fills a ShellConfig with identity, the main
 * window, policy, tray, build and packaging settings. It then derives a package record from that
 * config's version. Finally it moves both into the AppContext, together with the compiled-in
 * permission table, the asset table wrapped in EmbeddedAssets and the caller's page API scripts.
 */
#include "veskar/config/app_context.hpp"

namespace veskar::config {

// The directives are fixed text; only connect-src varies, adding the page-call origin after 'self'
// and the ipc: scheme.
std::string content_security_policy() {
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "worker-src 'self' blob:; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' blob: data:; "
           "connect-src 'self' ipc: " +
           std::string(kPageCallOrigin) +
           "; "
           "object-src 'none'";
}

AppContext build_app_context(const AssetTable& assets,
                             std::vector<PageApiScript> page_api_scripts) {
    ShellConfig config;
    config.identity.programName = std::string(kProductName);
    config.identity.version = "0.4.0";
    config.identity.identifier = std::string(kIdentifier);

    config.windows.push_back(main_window_definition(std::string(kProductName)));

    config.security.policy = content_security_policy();

    TrayDefinition tray;
    tray.id = "main";
    tray.iconFile = "icons/icon.png";
    tray.tooltip = std::string(kTooltip);
    tray.iconAsTemplate = true;
    tray.menuOnLeftClick = true;
    tray.showMenuOnLeftClick = true;
    config.tray = std::move(tray);

    config.globalPageApi = true;
    config.privateMacApi = false;
    config.gtkApplicationId = false;
    config.build.frontendDist = "../../web/dist";
    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico",
                              "icons/icon.png"};

    // The semantic version is parsed back from config.identity.version, so the record always
    // agrees with the identity's version. This must run before config is moved into the AppContext
    // below.
    PackageRecord package{std::string(kProductName),
                          parse_semantic_version(*config.identity.version), "HALDENWORKS", kTooltip,
                          "moorlane"};

    // The members are given by position, so this list must follow AppContext's declared order; the
    // third member is left empty.
    return AppContext{
        std::move(config),
        std::move(package),
        std::nullopt,
        default_window_icon(),
        build_permission_table(),
        EmbeddedAssets(assets),
        std::move(page_api_scripts),
        tray_icon(),
    };
}

}  // namespace veskar::config
