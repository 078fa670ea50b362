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
#include "../shell.hpp"
#include "gobject_ptr.hpp"

namespace veskar::platform::detail {

struct WindowImpl {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list; we hold a reference
    WebKitWebView* view = nullptr;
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
    PathGrants grants;
    RangedFiles ranged;
    FolderAccess folders;  // folders the user chose for the page's folder picker
    GThreadPool* pool = nullptr;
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

std::vector<std::string>& process_arguments_storage();

// The private origin and the page-call channel (scheme handlers; data: a boxed weak state).
void serve_private_origin(WebKitURISchemeRequest* request, gpointer weak_state);
void serve_page_call(WebKitURISchemeRequest* request, gpointer weak_state);

Status open_window(ShellState& state, const WindowDefinition& def);
void watch_downloads(WebKitWebContext* context);
// Lets WebKitWebDriver drive the window "main" (only when the test environment asks).
void allow_automation(ShellState& state);

// The web view's folder picker: "webview:folder|<op>" calls, after the key and origin check.
void handle_folder_call(ShellState& state, const std::string& op, nlohmann::json args,
                        std::string bytes, const Responder& respond);

// Lets a plugin use the backend's window for dialogs.
GtkWindow* main_gtk_window(ShellState& state);

}  // namespace veskar::platform::detail
