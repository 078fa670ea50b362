#pragma once
// Kept apart: Xlib's macros (Status, None, …) clash with the layer's own names.

namespace veskar::platform::detail {

// True when an XEmbed notification area owns the tray selection of the default screen.
bool xembed_tray_present();

}  // namespace veskar::platform::detail
