// One window of the shell with its web view; the program has one, "main".
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veskar::config {

// A path inside the embedded front end, or an absolute address.
struct WindowUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    // Together with Kind::app, this default makes a default-constructed WindowUrl point at the
    // front end's main page.
    std::string value = "index.html";
    // Memberwise equality: an app path and an external address with the same text compare unequal,
    // because the kinds differ.
    friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

// The margin form of preventOverflow; both sizes default to zero.
struct OverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};

struct Position {
    double x = 0;
    double y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Color {
    // Each component is a byte, 0 to 255. The defaults give opaque black: every colour channel 0,
    // alpha 255.
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    // Equality compares `effects` element by element in order, so the same effects listed in
    // another order count as different.
    friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, fluentOverlay };

// The platform layer's own window title, used when a definition gives none.
inline constexpr const char* kDefaultWindowTitle = "Veskar shell";

// Every member carries its own default. A default-constructed definition is therefore an 800 x 600
// window labelled "main" that shows index.html, is visible, resizable and decorated, and has every
// optional field empty.
struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    // Plain doubles with no range enforced here; the minimum and maximum sizes below are not
    // checked against them.
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    // Three states: empty, a bool, or a margin. Equality first compares which alternative is held
    // and only then its value, so false and a zero margin differ.
    std::optional<std::variant<bool, OverflowMargin>> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // Initialised from the shared constant, so a definition built without a title carries the
    // platform layer's title text.
    std::string title = kDefaultWindowTitle;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::visible;
    std::optional<Position> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Color> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::standard;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;

    // Defaulted equality compares every member in declared order. Any member added later joins the
    // comparison automatically, and its type must support == itself.
    friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// The window "main": 1140 x 760, at least 720 x 520, titled with the product name.
WindowDefinition main_window_definition(std::string title);

// The record with its field names as keys, in declared order (61 keys).
nlohmann::ordered_json to_json(const WindowDefinition& w);

}  // namespace veskar::config
