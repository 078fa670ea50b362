#pragma once
// Shared state of the running shell (Linux backend).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../folder_access.hpp"
#include "../held_events.hpp"
#include "../ranged_server.hpp"
#include "../shell.hpp"
#include "gobject_ptr.hpp"

namespace veskar::platform::detail {

struct WindowImpl {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list; we hold a reference
    WebKitWebView* view = nullptr;
    GtkWidget* notice = nullptr;  // the download bar above the page (a child of window)
    GtkWidget* notice_label = nullptr;
    GtkWidget* notice_reveal = nullptr;    // its "Show in Folder" button
    std::string notice_path;               // the saved file the bar speaks of
    std::map<std::string, int> listeners;  // event name → live handlers in the current page
    std::weak_ptr<ShellState> shell;
    ~WindowImpl();
};

struct MenuItemImpl {
    std::string id;
    GtkWidget* widget = nullptr;  // sunk reference
    ~MenuItemImpl();
};

struct MenuImpl {
    GtkWidget* widget = nullptr;  // sunk reference
    std::vector<std::shared_ptr<MenuItemImpl>> items;
    ~MenuImpl();
};

struct TrayImpl {
    std::string id;
    AppIndicator* indicator = nullptr;
    std::shared_ptr<MenuImpl> menu;
    std::string icon_file;
    std::function<void(ShellHandle&, MenuEvent)> on_menu_event;
    ~TrayImpl();
};

struct ShellState {
    std::string key;
    std::vector<std::string> page_scripts;  // bootstrap, page API, then plugin scripts
    std::mutex plugins_mutex;
    std::vector<ShellPlugin> plugins;
    SetupHook setup;
    std::vector<WindowEventHandler> window_handlers;
    ShellSettings settings;
    std::map<std::string, std::shared_ptr<WindowImpl>> windows;
    std::map<std::string, std::shared_ptr<TrayImpl>> trays;
    // Shared with folder walks, which may end after the shell.
    std::shared_ptr<PathGrants> grants = std::make_shared<PathGrants>();
    RangedFiles ranged;
    std::unique_ptr<RangedServer> ranged_server;  // none: the private origin serves the reads
    HeldEvents held_events;                       // main thread only
    FolderAccess folders;              // folders the user chose for the page's folder picker
    GThreadPool* pool = nullptr;       // page server and short tasks
    GThreadPool* file_pool = nullptr;  // reads of the user's files
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::atomic<bool> exiting{false};
    int exit_code = 0;
    std::optional<std::string> pending_fatal;
    RunEventCallback run_callback;
    std::string runtime_dir;
    bool cleaned_up = false;
    std::weak_ptr<ShellState> self;

    std::shared_ptr<WindowImpl> window_for_view(WebKitWebView* view) const;
};

// Runs `fn` guarding against fatal stops inside event-loop handlers: the stop is kept and
// raised again on the main thread when the loop has returned.
void guarded(ShellState& state, const std::function<void()>& fn);

void dispatch_run_event(ShellState& state, const RunEvent& event);

// Calls the page's event dispatcher in one window (main thread).
void deliver_event(WindowImpl& window, const std::string& event, const std::string& json_payload);
// Sends the held events that a page now listens for (main thread; after a subscription).
void release_held_events(ShellState& state);

std::vector<std::string>& process_arguments_storage();

// The private origin and the page-call channel (scheme handlers; data: a boxed weak state).
void serve_private_origin(WebKitURISchemeRequest* request, gpointer weak_state);
void serve_page_call(WebKitURISchemeRequest* request, gpointer weak_state);

Status open_window(ShellState& state, const WindowDefinition& def);
void watch_downloads(ShellState& state);
// Lets WebKitWebDriver drive the window "main" (only when the test environment asks).
void allow_automation(ShellState& state);

// True when a notification-area icon of the shell is shown by a panel: registered with a
// StatusNotifier watcher that has a host, or (the indicator's fallback) embedded in an XEmbed tray.
bool notification_icon_shown(ShellState& state);

// The system's default-apps address (the page's first-run notice links to it). On Linux the
// freedesktop way stands in for the settings page: the installed desktop entry becomes the
// default for the archive types (mimeapps.list), and a message says what was done. True when it
// became the default for every type; the page that asked then hears kDefaultAppEvent with that.
bool is_default_apps_address(const std::string& uri);
bool make_default_archive_app(ShellState& state);
inline constexpr const char* kDefaultAppEvent = "default-app";

// Saved downloads are announced in the window that started them: the file's name and a way to
// show it in its folder.
void announce_download(WindowImpl& window, const std::string& path, bool failed);
// The window's content: the (hidden) download bar above the web view.
GtkWidget* wrap_with_notice(WindowImpl& window, const std::shared_ptr<WindowImpl>& self,
                            GtkWidget* view);

// The web view's folder picker: "webview:folder|<op>" calls, after the key and origin check.
void handle_folder_call(ShellState& state, const std::string& op, nlohmann::json args,
                        std::string bytes, const Responder& respond, const std::string& label);

// Hands a copy of an opened archive's descriptor to the web process of the window `label` when it
// shows the private origin, to be read there in place at `url`; `done` runs once it was taken or
// refused (the ranged address works either way).
void hand_archive_to_page(ShellState& state, const std::string& label, const std::string& url,
                          std::uint64_t size, int fd, std::function<void()> done);

// Lets a plugin use the backend's window for dialogs.
GtkWindow* main_gtk_window(ShellState& state);

}  // namespace veskar::platform::detail
