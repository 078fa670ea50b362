// The compiled-in application context: configuration tree, package record, icons, permission
// table, embedded front end and the page-API scripts.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/config/asset_table.hpp"
#include "veskar/config/page_server.hpp"
#include "veskar/config/permission_table.hpp"
#include "veskar/config/window_definition.hpp"

namespace veskar::config {

// Raw pixels, 4 bytes each (red, green, blue, alpha), row after row; refers to constant data.
struct RgbaImage {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppIdentity {
    std::optional<std::string> programName;
    std::optional<std::string> version;
    std::string identifier;
};

struct SecurityPolicy {
    std::optional<std::string> policy;
    std::optional<std::string> developmentPolicy;
    bool freezeObjectPrototype = false;
    bool disableHashesAndNonces = false;
    bool localFileProtocol = false;
    std::vector<std::string> localFileProtocolPaths;
    bool isolatedPattern = false;
    std::vector<std::string> capabilityList;
    std::optional<std::vector<std::pair<std::string, std::string>>> extraHeaders;
};

struct TrayDefinition {
    std::optional<std::string> id;
    std::string iconFile;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    bool iconAsTemplate = false;
    bool menuOnLeftClick = false;
    bool showMenuOnLeftClick = false;

    // The icon's id; "main" when the definition has none.
    std::string icon_id() const { return id.value_or("main"); }
};

struct BuildSettings {
    std::string frontendDist;
};

struct PackagingSettings {
    std::vector<std::string> icons;
};

struct ShellConfig {
    AppIdentity identity;
    std::vector<WindowDefinition> windows;
    SecurityPolicy security;
    std::optional<TrayDefinition> tray;
    bool globalPageApi = false;
    bool privateMacApi = false;
    bool gtkApplicationId = false;
    BuildSettings build;
    PackagingSettings packaging;
    std::map<std::string, nlohmann::json> pluginSettings;
    std::optional<std::string> schemaReference;
    std::optional<std::string> executableName;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string preRelease;
    std::string buildMetadata;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

class VersionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Semantic Versioning 2.0.0; throws VersionError on any other text.
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageRecord {
    std::string name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view packageName;
};

// A script the shell runs in every page of the window before the page's own scripts.
// The texts belong to the platform layer; the context only refers to them.
struct PageApiScript {
    std::string_view name;
    std::string_view text;
};

struct AppContext {
    ShellConfig config;
    PackageRecord packageRecord;
    std::optional<std::vector<std::uint8_t>> appIconBytes;
    std::optional<RgbaImage> windowIconImage;
    PermissionTable permissions;
    EmbeddedAssets assets;
    std::optional<std::vector<PageApiScript>> pageApiScripts;
    std::optional<RgbaImage> trayIconImage;
};

inline constexpr std::string_view kProductName = "Veskar";
inline constexpr std::string_view kTooltip = "Veskar \u2014 open archives safely";
inline constexpr std::string_view kIdentifier = "dev.moorlane.desktop";
// The origin of the page-call channel (DESIGN: POST ipc://localhost/<command>).
inline constexpr std::string_view kPageCallOrigin = "ipc://localhost";

// The window's content-security policy, seven directives.
std::string content_security_policy();

// The compiled-in icons, decoded from PNG when the program is built.
RgbaImage default_window_icon();  // 32 x 32
RgbaImage tray_icon();            // 512 x 512

// Builds the whole context from constant data. The page-API scripts are the platform layer's
// (core, dialog, file system, open-with-system-handler, in that order); throws VersionError only
// if the compiled-in version did not parse.
AppContext build_app_context(const AssetTable& assets,
                             std::vector<PageApiScript> page_api_scripts = {});

// The page server with the context's asset table and policy.
inline PageResponse serve_page_request(const AppContext& ctx, std::string_view url,
                                       std::string_view window_origin = kPrivateOrigin) {
    return serve_page_request(url, window_origin, ctx.assets, ctx.config.security.policy);
}

}  // namespace veskar::config
