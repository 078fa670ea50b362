// Linux backend: notification-area icons (Ayatana indicator) and their menus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>

#include "../fatal.hpp"
#include "state.hpp"
#include "x11_tray.hpp"

namespace veskar::platform {

using detail::GObjectPtr;
using detail::ShellState;

namespace detail {

// Shows the shell's notification-area icons through the Ayatana indicator, with GTK menus whose
// widgets are held by sunk references. A menu keeps its items alive through shared pointers, and a
// tray keeps its menu the same way. TrayBuilder::build creates or updates the tray stored under
// its id in the shell's map, writing any image as a PNG in a per-process runtime folder. Items
// must be appended to a menu before build, because build wires each item's activate signal to a
// boxed weak shell state, tray id and item id. notification_icon_shown reports whether some
// indicator is actually displayed by a panel.
MenuItemImpl::~MenuItemImpl() {
    if (widget) g_object_unref(widget);
}

MenuImpl::~MenuImpl() {
    if (widget) g_object_unref(widget);
}

TrayImpl::~TrayImpl() {
    if (indicator) {
        // Passive status hides the icon before the indicator is released.
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
    }
    // Removes the PNG that write_icon_png wrote for this tray.
    if (!icon_file.empty()) std::remove(icon_file.c_str());
}

namespace {

// Reads the watcher's IsStatusNotifierHostRegistered property over the session bus. No bus, no
// watcher, no answer within 1000 ms, or a non-boolean value all give false.
bool watcher_has_host() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    if (!reply) return false;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

}  // namespace

// True when any tray's indicator reports "connected"; an indicator that was never created counts
// as not connected.
bool notification_icon_shown(ShellState& state) {
    bool registered = false;
    for (const auto& [id, tray] : state.trays) {
        gboolean connected = FALSE;
        if (tray->indicator) g_object_get(tray->indicator, "connected", &connected, nullptr);
        registered = registered || connected;
    }
    // With no trays the loop did nothing and nothing can be shown.
    if (state.trays.empty()) return false;
    // Registered with a watcher: shown when a panel hosts the items. Otherwise the indicator
    // falls back to an XEmbed icon, shown only where such a tray runs.
    return registered ? watcher_has_host() : xembed_tray_present();
}

}  // namespace detail

Expected<MenuItem> new_menu_item(ShellHandle&, std::string id, const std::string& text,
                                 bool enabled, const std::optional<std::string>& accelerator) {
    (void)accelerator;  // the notification-area menu shows no accelerators
    auto impl = std::make_shared<detail::MenuItemImpl>();
    impl->id = std::move(id);
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    if (!item) return Error{"cannot create menu item"};
    // Sinking takes over the floating reference, so the destructor's single unref releases it.
    impl->widget = GTK_WIDGET(g_object_ref_sink(item));
    gtk_widget_set_sensitive(impl->widget, enabled);
    gtk_widget_show(impl->widget);
    return MenuItem(impl);
}

Expected<Menu> new_menu(ShellHandle&) {
    auto impl = std::make_shared<detail::MenuImpl>();
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return Error{"cannot create menu"};
    impl->widget = GTK_WIDGET(g_object_ref_sink(menu));
    return Menu(impl);
}

// Stops at the first bad item; items before it stay appended.
Status Menu::append_items(const std::vector<MenuItem*>& items) {
    for (MenuItem* item : items) {
        if (!item || !item->impl_ || !item->impl_->widget) return Error{"invalid menu item"};
        // A widget with a parent already sits in some menu, and GTK lets it have only one.
        if (gtk_widget_get_parent(item->impl_->widget)) return Error{"menu item already placed"};
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->widget), item->impl_->widget);
        // The menu's shared pointer keeps the item alive as long as the menu.
        impl_->items.push_back(item->impl_);
    }
    return std::nullopt;
}

namespace {

std::string write_icon_png(ShellState& state, const std::string& id, const RgbaImage& image) {
    // The pixel buffer must match the size exactly: a 16×16 image needs 16*16*4 = 1024 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return {};
    }
    // The runtime folder is made once per shell, private to the user (mode 0700), and reused
    // afterwards.
    if (state.runtime_dir.empty()) {
        std::string base =
            std::string(g_get_user_runtime_dir()) + "/veskar-" + std::to_string(getpid());
        if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return {};
        state.runtime_dir = base;
    }
    // The pixbuf reads the image's bytes in place, so `image` must outlive it.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
    if (!pixbuf) return {};
    // Icon names are file names without extension for the indicator; keep the id out of it.
    std::string path = state.runtime_dir + "/tray-" + std::to_string(state.trays.size()) + ".png";
    (void)id;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr)) return {};
    return path;
}

struct MenuActivation {
    std::weak_ptr<ShellState> shell;
    std::string tray_id;
    std::string item_id;
};

// The tray is looked up at activation, so a handler set by a later build is the one that runs.
void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    auto* act = static_cast<MenuActivation*>(data);
    auto state = act->shell.lock();
    if (!state) return;
    auto it = state->trays.find(act->tray_id);
    if (it == state->trays.end() || !it->second->on_menu_event) return;
    ShellHandle handle(state);
    // The handler and id are copied so the call still works if the handler erases its own tray.
    auto handler = it->second->on_menu_event;
    std::string id = act->item_id;
    detail::guarded(*state, [&] { handler(handle, MenuEvent{id}); });
}

}  // namespace

Status TrayBuilder::build(ShellHandle& shell) {
    auto state = shell.state();
    // Creates the map entry on first use; a later build with the same id reconfigures the same
    // indicator.
    auto& slot = state->trays[id];
    if (!slot) {
        slot = std::make_shared<detail::TrayImpl>();
        slot->id = id;
    }
    auto& tray = *slot;
    if (image) {
        std::string file = write_icon_png(*state, id, *image);
        if (!file.empty()) {
            if (!tray.icon_file.empty() && tray.icon_file != file)
                std::remove(tray.icon_file.c_str());
            tray.icon_file = file;
        }
    }
    if (!tray.indicator) {
        // The bus id is per application, so two programs' "main" icons never meet.
        std::string bus_id =
            state->settings.identifier.empty() ? id : state->settings.identifier + "-" + id;
        tray.indicator = app_indicator_new(
            bus_id.c_str(),
            tray.icon_file.empty() ? "application-x-executable" : tray.icon_file.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray.indicator) {
            // Dropping the new entry also runs TrayImpl's destructor, which deletes any icon file
            // just written.
            state->trays.erase(id);
            return Error{"cannot create the notification-area icon"};
        }
    } else if (!tray.icon_file.empty()) {
        // Only an existing indicator needs its icon changed; a new one got it at creation.
        app_indicator_set_icon_full(tray.indicator, tray.icon_file.c_str(),
                                    tooltip ? tooltip->c_str() : "");
    }
    if (tooltip) app_indicator_set_title(tray.indicator, tooltip->c_str());
    if (menu) {
        tray.menu = menu->impl_;
        for (auto& item : tray.menu->items) {
            // Each signal connection owns its boxed data, which is freed when the connection goes
            // away.
            g_signal_connect_data(item->widget, "activate", G_CALLBACK(on_menu_item_activate),
                                  detail::box<MenuActivation>(MenuActivation{state, id, item->id}),
                                  detail::free_boxed_closure<MenuActivation>, GConnectFlags(0));
        }
        gtk_widget_show_all(tray.menu->widget);
        app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu->widget));
    }
    // Without a new handler, the previous one is kept.
    if (on_menu_event) tray.on_menu_event = on_menu_event;
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::nullopt;
}

}  // namespace veskar::platform
