/*
 * Reports whether an X11 notification area is running by asking the X server who owns the default
 * screen's tray selection; a display that is not X11 always yields false.
 */
#include "x11_tray.hpp"

#include <gdk/gdkx.h>

#include <string>

namespace veskar::platform::detail {

bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // The selection name carries the screen number, so screen 0 gives "_NET_SYSTEM_TRAY_S0" and
    // screen 1 "_NET_SYSTEM_TRAY_S1".
    std::string name =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Atom selection = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
    // Any owner at all counts as a tray; None means no notification area holds the selection.
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != None;
}

}  // namespace veskar::platform::detail
