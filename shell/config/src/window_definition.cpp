/*
 * Builds the main window's definition and serializes any WindowDefinition to JSON. to_json writes
 * every key on each call and uses null for an unset optional instead of leaving the key out.
 * ordered_json keeps the keys in the order they are written. Enum fields become fixed strings; in
 * each comparison chain, any value not matched earlier falls to the last string.
 */
#include "veskar/config/window_definition.hpp"

namespace veskar::config {

// Only label, URL, title and sizes are set here, with a 720×520 minimum under the initial
// 1140×760. Every other field keeps WindowDefinition's default.
WindowDefinition main_window_definition(std::string title) {
    WindowDefinition w;
    w.label = "main";
    w.url = WindowUrl{WindowUrl::Kind::app, "index.html"};
    w.title = std::move(title);
    w.width = 1140;
    w.height = 760;
    w.minWidth = 720;
    w.minHeight = 520;
    return w;
}

namespace {

using ojson = nlohmann::ordered_json;

// An empty optional becomes JSON null; a set one becomes its value, converted by nlohmann's usual
// rules.
template <class T>
ojson opt(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

// A set colour becomes a four-element array in the order red, green, blue, alpha.
ojson color(const std::optional<Color>& c) {
    if (!c) return nullptr;
    return ojson::array({c->red, c->green, c->blue, c->alpha});
}

}  // namespace

ojson to_json(const WindowDefinition& w) {
    ojson j;
    j["label"] = w.label;
    j["create"] = w.create;
    // The URL kind is folded into a prefix. An app URL "index.html" becomes "app:index.html"; any
    // other kind gets "external:" before the value.
    j["url"] = (w.url.kind == WindowUrl::Kind::app ? "app:" : "external:") + w.url.value;
    j["userAgent"] = opt(w.userAgent);
    j["dragDropEnabled"] = w.dragDropEnabled;
    j["center"] = w.center;
    j["x"] = opt(w.x);
    j["y"] = opt(w.y);
    j["width"] = w.width;
    j["height"] = w.height;
    j["minWidth"] = opt(w.minWidth);
    j["minHeight"] = opt(w.minHeight);
    j["maxWidth"] = opt(w.maxWidth);
    j["maxHeight"] = opt(w.maxHeight);
    // preventOverflow has three forms. Unset gives null, the bool alternative gives a JSON bool,
    // and an OverflowMargin gives an object with width and height.
    if (!w.preventOverflow) {
        j["preventOverflow"] = nullptr;
    } else if (const bool* b = std::get_if<bool>(&*w.preventOverflow)) {
        j["preventOverflow"] = *b;
    } else {
        const auto& m = std::get<OverflowMargin>(*w.preventOverflow);
        j["preventOverflow"] = {{"width", m.width}, {"height", m.height}};
    }
    j["resizable"] = w.resizable;
    j["maximizable"] = w.maximizable;
    j["minimizable"] = w.minimizable;
    j["closable"] = w.closable;
    j["title"] = w.title;
    j["fullscreen"] = w.fullscreen;
    j["focus"] = w.focus;
    j["focusable"] = w.focusable;
    j["transparent"] = w.transparent;
    j["maximized"] = w.maximized;
    j["visible"] = w.visible;
    j["decorations"] = w.decorations;
    j["alwaysOnBottom"] = w.alwaysOnBottom;
    j["alwaysOnTop"] = w.alwaysOnTop;
    j["visibleOnAllWorkspaces"] = w.visibleOnAllWorkspaces;
    j["contentProtected"] = w.contentProtected;
    j["skipTaskbar"] = w.skipTaskbar;
    j["windowClassname"] = opt(w.windowClassname);
    // Only Theme::light maps to "light"; any other set value is written as "dark".
    j["theme"] = w.theme ? ojson(*w.theme == Theme::light ? "light" : "dark") : ojson(nullptr);
    // Any style that is neither visible nor transparent is written as "overlay".
    j["titleBarStyle"] = w.titleBarStyle == TitleBarStyle::visible       ? "visible"
                         : w.titleBarStyle == TitleBarStyle::transparent ? "transparent"
                                                                         : "overlay";
    j["trafficLightPosition"] = w.trafficLightPosition ? ojson{{"x", w.trafficLightPosition->x},
                                                               {"y", w.trafficLightPosition->y}}
                                                       : ojson(nullptr);
    j["hiddenTitle"] = w.hiddenTitle;
    j["acceptFirstMouse"] = w.acceptFirstMouse;
    j["tabbingIdentifier"] = opt(w.tabbingIdentifier);
    j["additionalBrowserArgs"] = opt(w.additionalBrowserArgs);
    j["shadow"] = w.shadow;
    // When windowEffects is present, "effects" is always written, while state, radius and color
    // each become null when unset.
    if (w.windowEffects) {
        j["windowEffects"] = {{"effects", w.windowEffects->effects},
                              {"state", opt(w.windowEffects->state)},
                              {"radius", opt(w.windowEffects->radius)},
                              {"color", color(w.windowEffects->color)}};
    } else {
        j["windowEffects"] = nullptr;
    }
    j["incognito"] = w.incognito;
    j["parent"] = opt(w.parent);
    j["proxyUrl"] = opt(w.proxyUrl);
    j["zoomHotkeysEnabled"] = w.zoomHotkeysEnabled;
    j["browserExtensionsEnabled"] = w.browserExtensionsEnabled;
    j["useHttpsScheme"] = w.useHttpsScheme;
    j["devtools"] = opt(w.devtools);
    j["backgroundColor"] = color(w.backgroundColor);
    if (w.backgroundThrottling) {
        const BackgroundThrottling t = *w.backgroundThrottling;
        j["backgroundThrottling"] = t == BackgroundThrottling::disabled  ? "disabled"
                                    : t == BackgroundThrottling::suspend ? "suspend"
                                                                         : "throttle";
    } else {
        j["backgroundThrottling"] = nullptr;
    }
    j["javascriptDisabled"] = w.javascriptDisabled;
    j["allowLinkPreview"] = w.allowLinkPreview;
    j["disableInputAccessoryView"] = w.disableInputAccessoryView;
    j["dataDirectory"] = opt(w.dataDirectory);
    j["dataStoreIdentifier"] = opt(w.dataStoreIdentifier);
    // The standard style is written as "default"; any other value is written as "fluentOverlay".
    j["scrollBarStyle"] =
        w.scrollBarStyle == ScrollBarStyle::standard ? "default" : "fluentOverlay";
    j["activityName"] = opt(w.activityName);
    j["createdByActivityName"] = opt(w.createdByActivityName);
    j["requestedBySceneIdentifier"] = opt(w.requestedBySceneIdentifier);
    j["generalAutofillEnabled"] = w.generalAutofillEnabled;
    return j;
}

}  // namespace veskar::config
