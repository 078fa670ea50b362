// Linux backend: the desktop around the window: default apps the freedesktop way, and the bar
// that announces saved downloads.
#include <gio/gdesktopappinfo.h>

#include "state.hpp"

namespace veskar::platform::detail {

namespace {

// Shows a non-modal dialog with the fixed title "Default apps" that destroys itself on any
// response. An empty `detail` leaves out the secondary text.
void show_message(ShellState& state, GtkMessageType type, const std::string& text,
                  const std::string& detail) {
    GtkWidget* dialog =
        gtk_message_dialog_new(main_gtk_window(state), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                               GTK_BUTTONS_OK, "%s", text.c_str());
    if (!detail.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), "Default apps");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace

bool is_default_apps_address(const std::string& uri) {
    // Only the first 23 characters are compared, which is the length of "ms-settings:defaultapps".
    // Any address starting with that text in any case, including one with a query after it,
    // matches.
    return g_ascii_strncasecmp(uri.c_str(), "ms-settings:defaultapps", 23) == 0;
}

// An empty entry id skips the lookup, so it gets the same "not installed" warning as an id that
// GLib cannot find.
bool make_default_archive_app(ShellState& state) {
    const DesktopIntegration& desktop = state.settings.desktop;
    GObjectPtr<GDesktopAppInfo> app(
        desktop.entry_id.empty() ? nullptr : g_desktop_app_info_new(desktop.entry_id.c_str()));
    if (!app) {
        show_message(state, GTK_MESSAGE_WARNING,
                     "Veskar could not be made your default archive app.",
                     "Its desktop entry (" + desktop.entry_id +
                         ") is not installed on this system. Install Veskar (make install), "
                         "then try again.");
        return false;
    }
    std::string failed;
    std::size_t done = 0;
    // Every type is tried even after a refusal, so `done` counts all successes; only the first
    // refusal's text is kept for the message.
    for (const auto& type : desktop.default_mime_types) {
        g_autoptr(GError) error = nullptr;
        if (g_app_info_set_as_default_for_type(G_APP_INFO(app.get()), type.c_str(), &error)) {
            ++done;
        } else if (failed.empty()) {
            failed = type + ": " + (error ? error->message : "refused");
        }
    }
    if (!failed.empty()) {
        show_message(state, GTK_MESSAGE_WARNING,
                     "Veskar could not be made your default archive app.",
                     "Set for " + std::to_string(done) + " of " +
                         std::to_string(desktop.default_mime_types.size()) +
                         " archive types; the first refusal was " + failed + ".");
        return false;
    }
    // Four types are named in the text and the rest are counted; with 10 types set the message
    // says "and 6 more". With four or fewer it says 0.
    show_message(state, GTK_MESSAGE_INFO, "Veskar is now your default archive app.",
                 "ZIP, 7z, RAR, tar and " + std::to_string(done > 4 ? done - 4 : 0) +
                     " more archive types open in Veskar. You can change this in your desktop's "
                     "default applications settings.");
    return true;
}

namespace {

// The folder shown by the file manager with the file selected; without one that offers it over
// the session bus, the folder opens in the default file browser.
void reveal_in_folder(const std::string& path) {
    // If either URI cannot be formed, nothing is opened.
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
    if (!uri || !folder_uri) return;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    const char* uris[] = {uri, nullptr};
    // The file manager gets three seconds to answer ShowItems. Without a session bus, or when the
    // call fails or times out, `reply` is null.
    g_autoptr(GVariant) reply =
        bus ? g_dbus_connection_call_sync(
                  bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                  "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error)
            : nullptr;
    // The fallback opens the folder itself, without the file selected.
    if (!reply) g_app_info_launch_default_for_uri(folder_uri, nullptr, nullptr);
}

// Response 1 is the "Show in Folder" button added in build_notice. The weak pointer means a window
// that has closed reveals nothing. The bar hides on every response, the close button included.
void on_notice_response(GtkInfoBar* bar, gint response, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<WindowImpl>*>(data);
    auto window = weak->lock();
    if (window && response == 1) reveal_in_folder(window->notice_path);
    gtk_widget_hide(GTK_WIDGET(bar));
}

void build_notice(WindowImpl& window, const std::shared_ptr<WindowImpl>& self) {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    gtk_widget_show(label);
    window.notice_reveal = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Show in Folder", 1);
    // The boxed weak_ptr lives as long as the signal connection and is freed by free_boxed_closure
    // when the connection goes.
    g_signal_connect_data(bar, "response", G_CALLBACK(on_notice_response),
                          box<std::weak_ptr<WindowImpl>>(self),
                          free_boxed_closure<std::weak_ptr<WindowImpl>>, GConnectFlags(0));
    // This keeps the bar hidden when the surrounding widgets are shown all at once; it appears
    // only through announce_download.
    gtk_widget_set_no_show_all(bar, TRUE);
    window.notice = bar;
    window.notice_label = label;
}

}  // namespace

// This must run before announce_download, which does nothing while `window.notice` is unset. The
// bar sits above the view, and only the view takes extra space.
GtkWidget* wrap_with_notice(WindowImpl& window, const std::shared_ptr<WindowImpl>& self,
                            GtkWidget* view) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    build_notice(window, self);
    gtk_box_pack_start(GTK_BOX(column), window.notice, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_widget_show(column);
    return column;
}

void announce_download(WindowImpl& window, const std::string& path, bool failed) {
    if (!window.notice) return;
    g_autofree char* name = g_filename_display_basename(path.c_str());
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* shown_folder = g_filename_display_name(folder);
    std::string text = failed ? std::string("Download of \u201c") + name + "\u201d failed."
                              : std::string("Saved \u201c") + name + "\u201d in " + shown_folder;
    // On a failure the path is cleared and the reveal button is hidden, so "Show in Folder" cannot
    // open a file that was not saved.
    window.notice_path = failed ? std::string() : path;
    gtk_label_set_text(GTK_LABEL(window.notice_label), text.c_str());  // plain text, no markup
    gtk_widget_set_visible(window.notice_reveal, !failed);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(window.notice),
                                  failed ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
    gtk_widget_show(window.notice);
}

}  // namespace veskar::platform::detail
