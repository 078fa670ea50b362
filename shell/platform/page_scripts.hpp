#pragma once
// Page-API scripts, compiled in from js/.
#include <string_view>

namespace veskar::platform::scripts {
extern const std::string_view kCore;       // creates window.__VESKAR__ (key placeholder inside)
extern const std::string_view kDialog;     // dialog module
extern const std::string_view kFs;         // file-system module
extern const std::string_view kShell;      // open-with-system-handler module
extern const std::string_view kLinkClick;  // page script of the "shell" plugin
extern const std::string_view kAlert;      // page script of the "dialog" plugin
extern const std::string_view kFolder;     // the web view's folder picker
}  // namespace veskar::platform::scripts
