// Linux backend: windows with their web views, navigation policy, downloads, automation.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "../fatal.hpp"
#include "state.hpp"

namespace veskar::platform {

using detail::GObjectPtr;
using detail::ShellState;
using detail::WindowImpl;

namespace detail {

// Destroys the toplevel and then drops the extra reference create_window took. After on_destroy
// has already run, window is null, so nothing is destroyed twice.
WindowImpl::~WindowImpl() {
    if (window) {
        gtk_widget_destroy(window);
        g_object_unref(window);
    }
}

}  // namespace detail

const std::string& Window::label() const { return impl_->label; }

// Like hide, unminimize and set_focus, this fails with an Error once on_destroy has cleared
// impl_->window; std::nullopt means success.
Status Window::show() {
    if (!impl_->window) return Error{"window is gone"};
    gtk_widget_show(impl_->window);
    return std::nullopt;
}

Status Window::hide() {
    if (!impl_->window) return Error{"window is gone"};
    gtk_widget_hide(impl_->window);
    return std::nullopt;
}

Status Window::unminimize() {
    if (!impl_->window) return Error{"window is gone"};
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    return std::nullopt;
}

Status Window::set_focus() {
    if (!impl_->window) return Error{"window is gone"};
    // Presenting raises and activates the toplevel; the view then takes keyboard focus, so typing
    // reaches the page at once.
    gtk_window_present(GTK_WINDOW(impl_->window));
    if (impl_->view) gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
    return std::nullopt;
}

// A window that on_destroy has already cleared counts as not visible.
bool Window::is_visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

bool Window::reachable_when_hidden() const {
    // False once the shell state is gone; otherwise it depends only on notification_icon_shown.
    auto state = impl_->shell.lock();
    return state && detail::notification_icon_shown(*state);
}

namespace detail {

namespace {

bool navigation_allowed(const std::string& uri) {
    if (origin_of(uri) == kPrivateOrigin) return true;
    // Downloads the page makes from its own blobs.
    return uri.starts_with("blob:") && origin_of(uri.substr(5)) == kPrivateOrigin;
}

// Returning TRUE means this handler settled the decision itself (ignore or download); FALSE leaves
// WebKit to apply its own default.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        // A request without a URI leaves uri null, and the check below then ignores the
        // navigation.
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        if (uri && is_default_apps_address(uri)) {
            // The weak pointer is the boxed data created in create_window; once the shell is gone,
            // the address is still ignored, but no event is sent.
            if (auto state = static_cast<std::weak_ptr<ShellState>*>(data)->lock()) {
                const bool made = make_default_archive_app(*state);
                // The page keeps its notice for the next start unless this worked.
                if (auto w = state->window_for_view(view))
                    deliver_event(*w, kDefaultAppEvent, made ? "true" : "false");
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The window never leaves the private origin and never opens another window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri ||
            !navigation_allowed(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Allowed navigations inside the private origin proceed normally.
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* req = webkit_response_policy_decision_get_request(resp);
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        // A response for a blob URI is turned into a download instead of being shown, which serves
        // the blob navigations that navigation_allowed lets through. All other responses keep
        // WebKit's default handling.
        if (uri && g_str_has_prefix(uri, "blob:")) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A crashed page comes back instead of leaving an empty window for the rest of the run.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
}

// Returning null to "create" means no new view is made, so window.open and target links open
// nothing.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Only a committed load counts as the start of a new page; the other load events leave the
    // listeners in place.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) {
        // A new page starts with no listeners.
        if (auto w = state->window_for_view(view)) w->listeners.clear();
    }
}

// Per-connection data for the toplevel's signals. The label is used to find the window again in
// state.windows, and the weak pointer keeps the handlers from holding the shell alive.
struct WindowSignalData {
    std::weak_ptr<ShellState> shell;
    std::string label;
};

// Calls every registered window handler with a Window made from the stored impl. Nothing happens
// if the label has already left state.windows. The cancelled flag is null for events that cannot
// be cancelled, such as Focused.
void emit_window_event(ShellState& state, const std::string& label, WindowEvent::Kind kind,
                       bool* cancelled) {
    auto it = state.windows.find(label);
    if (it == state.windows.end()) return;
    Window window(it->second);
    WindowEvent event(kind, cancelled);
    // Handlers are iterated over a copy, so a handler that adds or removes handlers does not
    // disturb this loop.
    auto handlers = state.window_handlers;
    // Each handler runs through detail::guarded.
    for (auto& h : handlers) detail::guarded(state, [&] { h(window, event); });
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto state = d->shell.lock();
    // Once the shell is gone, FALSE lets GTK go on and destroy the window.
    if (!state) return FALSE;
    bool cancelled = false;
    emit_window_event(*state, d->label, WindowEvent::Kind::CloseRequested, &cancelled);
    // Returning TRUE from delete-event stops GTK's default handling, which would destroy the
    // window; a handler that sets cancelled therefore keeps it open.
    return cancelled ? TRUE : FALSE;
}

// A window that closed for good leaves the shell; with the last one the program ends, as no way
// to reach it is left.
void on_destroy(GtkWidget*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto state = d->shell.lock();
    if (!state) return;
    auto it = state->windows.find(d->label);
    if (it == state->windows.end()) return;
    // The view is destroyed together with the window, so its pointer is cleared first.
    it->second->view = nullptr;
    if (it->second->window) {
        // Drops the reference taken in create_window and clears the field, so the WindowImpl
        // destructor, which may run on erase, neither destroys nor unrefs the window again.
        g_object_unref(it->second->window);
        it->second->window = nullptr;
    }
    state->windows.erase(it);
    if (state->windows.empty()) ShellHandle(state).request_exit(0);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    if (auto state = d->shell.lock()) {
        emit_window_event(*state, d->label, WindowEvent::Kind::Focused, nullptr);
    }
    // FALSE lets GTK's own focus handling continue after the event is reported.
    return FALSE;
}

void on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    // Saved beside the user's other downloads, under a name that replaces nothing.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // If XDG has no download folder, ~/Downloads is used instead; it is created with mode 0700
    // only if it does not already exist.
    std::string folder = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(folder.c_str(), 0700);
    // Only the last path component of the suggested name is kept, and an empty or missing
    // suggestion becomes "download".
    g_autofree char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    if (name == "." || name == ".." || name == "/") name = "download";
    std::string stem = name, ext;
    // The extension starts at the last dot, unless that dot is the first character.
    // "report.tar.gz" splits into "report.tar" and ".gz", while ".bashrc" has no extension.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string path = folder + "/" + name;
    // Numbers are added until a name is free, for example "report.tar (1).gz", then "report.tar
    // (2).gz". At most 9999 numbered names are tried; after that the last name tried is kept.
    for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && n < 10000; ++n) {
        path = folder;
        path.append("/")
            .append(stem)
            .append(" (")
            .append(std::to_string(n))
            .append(")")
            .append(ext);
    }
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // Overwriting is switched off, so an existing file at the chosen path is not replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri) webkit_download_set_destination(download, uri);
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
    // WebKit emits "finished" after "failed" for the same download. This mark keeps
    // on_download_finished from reporting a success, even for a cancellation by the user.
    g_object_set_data(G_OBJECT(download), "veskar-failed", GINT_TO_POINTER(1));
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        return;
    auto state = static_cast<std::weak_ptr<ShellState>*>(data)->lock();
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = state && view ? state->window_for_view(view) : nullptr;
    const char* dest = webkit_download_get_destination(download);
    g_autofree char* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
    // Failures are announced with true, and with the literal name "download" when no destination
    // was ever set.
    if (window) announce_download(*window, path ? path : "download", true);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    // Only downloads that did not fail reach this point; a finished download without a destination
    // is not announced.
    if (g_object_get_data(G_OBJECT(download), "veskar-failed")) return;
    auto state = static_cast<std::weak_ptr<ShellState>*>(data)->lock();
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = state && view ? state->window_for_view(view) : nullptr;
    const char* dest = webkit_download_get_destination(download);
    g_autofree char* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
    if (window && path) announce_download(*window, path, false);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    using Weak = std::weak_ptr<ShellState>;
    // The weak pointer is copied out of the context's box. Each download signal then gets its own
    // boxed copy, whose destroy notify frees it when that handler is disconnected.
    auto weak = *static_cast<Weak*>(data);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect_data(download, "failed", G_CALLBACK(on_download_failed), box<Weak>(weak),
                          free_boxed_closure<Weak>, GConnectFlags(0));
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), box<Weak>(weak),
                          free_boxed_closure<Weak>, GConnectFlags(0));
}

// The page-call key and the page API reach pages of the private origin only.
const gchar* const kPrivatePages[] = {"veskar://localhost/*", nullptr};

// Builds the web view first and starts its load, then builds the toplevel around it. The result is
// registered in state.windows under def.label, and a duplicate label is refused before anything is
// created.
Status create_window(ShellState& state, const WindowDefinition& def) {
    if (state.windows.count(def.label))
        return Error{"a window labelled `" + def.label + "` exists"};
    auto impl = std::make_shared<WindowImpl>();
    impl->label = def.label;
    impl->shell = state.self;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The page scripts run in the top frame at document start, and only on pages matching
    // kPrivatePages. Each script is unreffed once added, because the content manager holds its own
    // reference.
    for (const auto& source : state.page_scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPrivatePages, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    GtkWidget* view_widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "user-content-manager",
                     ucm, "is-controlled-by-automation", state.automation ? TRUE : FALSE, nullptr));
    // The view took its own reference through the construction property, so the local one is
    // dropped.
    g_object_unref(ucm);
    impl->view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
    // Developer tools exist only under automation, and pages may never open windows on their own.
    webkit_settings_set_enable_developer_extras(settings, state.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Console output goes to stdout under automation or when VESKAR_CONSOLE is set to any value,
    // including an empty one.
    if (state.automation || g_getenv("VESKAR_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    // Both view handlers that need the shell get their own boxed weak pointer, handed to
    // free_boxed_closure when they are disconnected.
    g_signal_connect_data(view_widget, "decide-policy", G_CALLBACK(on_decide_policy),
                          detail::box<std::weak_ptr<ShellState>>(state.self),
                          detail::free_boxed_closure<std::weak_ptr<ShellState>>, GConnectFlags(0));
    g_signal_connect(view_widget, "create", G_CALLBACK(on_create_web_view), nullptr);
    g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    g_signal_connect_data(view_widget, "load-changed", G_CALLBACK(on_load_changed),
                          detail::box<std::weak_ptr<ShellState>>(state.self),
                          detail::free_boxed_closure<std::weak_ptr<ShellState>>, GConnectFlags(0));
    std::string url = def.url.find("://") != std::string::npos
                          ? def.url
                          : std::string(kPrivateOrigin) + "/" +
                                (def.url.starts_with("/") ? def.url.substr(1) : def.url);
    // The window is entered in state.windows before its load starts; if the toplevel cannot be
    // made, it is erased again below.
    state.windows[def.label] = impl;
    webkit_web_view_load_uri(impl->view, url.c_str());
    // The window around the view only now: the page's web process is already starting.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        state.windows.erase(def.label);
        // The view was never placed in a container, so its floating reference is sunk and released
        // here, which frees it.
        g_object_unref(g_object_ref_sink(view_widget));
        return Error{"cannot create window"};
    }
    // This extra reference is released in on_destroy or in the WindowImpl destructor.
    impl->window = GTK_WIDGET(g_object_ref(window));
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(def.width),
                                static_cast<int>(def.height));
    gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
    // Minimum size hints are set only when at least one minimum is given; the missing one becomes
    // 0.
    if (def.min_width || def.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(def.min_width.value_or(0));
        hints.min_height = static_cast<int>(def.min_height.value_or(0));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (const auto& icon = state.settings.default_window_icon;
        icon && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4 && icon->width) {
        // gdk_pixbuf_new_from_data wraps the settings' buffer without copying it, so an owning
        // copy is given to the window instead.
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
        if (pixbuf) {
            GObjectPtr<GdkPixbuf> copy(gdk_pixbuf_copy(pixbuf.get()));
            gtk_window_set_icon(GTK_WINDOW(window), copy.get());
        }
    }

    gtk_container_add(GTK_CONTAINER(window), wrap_with_notice(*impl, impl, view_widget));

    // Each of the three toplevel signals gets its own boxed WindowSignalData.
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event),
                          detail::box<WindowSignalData>(WindowSignalData{state.self, def.label}),
                          detail::free_boxed_closure<WindowSignalData>, GConnectFlags(0));
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          detail::box<WindowSignalData>(WindowSignalData{state.self, def.label}),
                          detail::free_boxed_closure<WindowSignalData>, GConnectFlags(0));
    g_signal_connect_data(window, "focus-in-event", G_CALLBACK(on_focus_in),
                          detail::box<WindowSignalData>(WindowSignalData{state.self, def.label}),
                          detail::free_boxed_closure<WindowSignalData>, GConnectFlags(0));

    // The view is shown even when the window stays hidden, so showing the window later reveals the
    // page.
    gtk_widget_show(view_widget);
    if (def.visible) {
        gtk_widget_show(window);
        if (def.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return std::nullopt;
}

// An automation session always drives the "main" window's view, and shows that window first. With
// no shell or no such window, no view is returned.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return nullptr;
    auto it = state->windows.find("main");
    if (it == state->windows.end()) return nullptr;
    gtk_widget_show(it->second->window);
    return it->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // The local reference to the info is dropped right after it is handed to the session.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "veskar");
    webkit_application_info_set_version(info, 0, 4, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session handler borrows the boxed weak pointer owned by the context's
    // "automation-started" connection rather than owning a copy.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

Status open_window(ShellState& state, const WindowDefinition& def) {
    return create_window(state, def);
}

void watch_downloads(ShellState& state) {
    using Weak = std::weak_ptr<ShellState>;
    // Installs on_download_started once on the shared web context, so downloads from every window
    // take the same path.
    g_signal_connect_data(state.context, "download-started", G_CALLBACK(on_download_started),
                          box<Weak>(state.self), free_boxed_closure<Weak>, GConnectFlags(0));
}

void allow_automation(ShellState& state) {
    using Weak = std::weak_ptr<ShellState>;
    // Automation is allowed on the context before the start handler is connected.
    webkit_web_context_set_automation_allowed(state.context, TRUE);
    g_signal_connect_data(state.context, "automation-started", G_CALLBACK(on_automation_started),
                          box<Weak>(state.self), free_boxed_closure<Weak>, GConnectFlags(0));
}

}  // namespace detail
}  // namespace veskar::platform
