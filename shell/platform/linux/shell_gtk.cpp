// Linux backend of the shell: GTK 3 windows with WebKitGTK web views, the private origin, the
// page-call channel, events to pages, tray icons and the event loop.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../fatal.hpp"
#include "../page_key.hpp"
#include "../page_scripts.hpp"
#include "state.hpp"

namespace veskar::platform {

using detail::GObjectPtr;
using detail::ShellState;
using detail::WindowImpl;

namespace detail {

WindowImpl::~WindowImpl() {
    if (window) {
        gtk_widget_destroy(window);
        g_object_unref(window);
    }
}

MenuItemImpl::~MenuItemImpl() {
    if (widget) g_object_unref(widget);
}

MenuImpl::~MenuImpl() {
    if (widget) g_object_unref(widget);
}

TrayImpl::~TrayImpl() {
    if (indicator) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
    }
    if (!icon_file.empty()) std::remove(icon_file.c_str());
}

std::shared_ptr<WindowImpl> ShellState::window_for_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
        if (w->view == view) return w;
    }
    return nullptr;
}

void guarded(ShellState& state, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalStop& stop) {
        if (!state.pending_fatal) state.pending_fatal = stop.what();
        gtk_main_quit();
    } catch (const std::exception& e) {
        try {
            fatal_stop(e.what());
        } catch (const FatalStop& stop) {
            if (!state.pending_fatal) state.pending_fatal = stop.what();
            gtk_main_quit();
        }
    }
}

void dispatch_run_event(ShellState& state, const RunEvent& event) {
    auto shared = state.self.lock();
    if (!shared) return;
    ShellHandle handle(shared);
    std::vector<std::function<void(ShellHandle&, const RunEvent&)>> handlers;
    {
        std::lock_guard lock(state.plugins_mutex);
        for (auto& p : state.plugins) {
            if (p.on_run_event) handlers.push_back(p.on_run_event);
        }
    }
    for (auto& h : handlers) guarded(state, [&] { h(handle, event); });
    if (state.run_callback) guarded(state, [&] { state.run_callback(handle, event); });
}

std::vector<std::string>& process_arguments_storage() {
    static std::vector<std::string> args;
    return args;
}

GtkWindow* main_gtk_window(ShellState& state) {
    auto it = state.windows.find("main");
    return it == state.windows.end() ? nullptr : GTK_WINDOW(it->second->window);
}

}  // namespace detail

void set_process_arguments(int argc, char** argv) {
    auto& args = detail::process_arguments_storage();
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

// ---------------------------------------------------------------------------------------------
// Small values

const std::string& Window::label() const { return impl_->label; }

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
    gtk_window_present(GTK_WINDOW(impl_->window));
    if (impl_->view) gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
    return std::nullopt;
}

bool Window::is_visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

void Responder::ok_json(const nlohmann::json& value) const {
    (*deliver_)(200, "application/json",
                value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::ok_bytes(std::string bytes) const {
    (*deliver_)(200, "application/octet-stream", std::move(bytes));
}

void Responder::error(std::string message) const {
    (*deliver_)(400, "application/json",
                nlohmann::json(message).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace));
}

Expected<ShellPlugin> complete_plugin(ShellPlugin plugin) {
    for (std::string_view reserved : {std::string_view("core"), kPlatformName}) {
        if (plugin.name == reserved) {
            return Error{"plugin name `" + std::string(reserved) + "` is reserved"};
        }
    }
    return plugin;
}

// ---------------------------------------------------------------------------------------------
// Builder

std::string fill_bootstrap(std::string_view os_name, std::string_view key) {
    auto as_json_literal = [](std::string_view value) {
        // Inserted as JSON.parse('<json text>'): escape backslashes and single quotes.
        std::string json = nlohmann::json(std::string(value)).dump();
        std::string out;
        for (char c : json) {
            if (c == '\\' || c == '\'') out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    std::string script(scripts::kCore);
    auto replace = [&script](std::string_view placeholder, const std::string& value) {
        auto at = script.find(placeholder);
        if (at != std::string::npos) script.replace(at, placeholder.size(), value);
    };
    replace("__VESKAR_OS__", as_json_literal(os_name));
    replace("__VESKAR_KEY__", as_json_literal(key));
    return script;
}

ShellBuilder ShellBuilder::with_defaults() {
    ShellBuilder b;
    b.key_ = make_page_call_key();
    b.bootstrap_ = fill_bootstrap("linux", b.key_);
    return b;
}

ShellBuilder& ShellBuilder::plugin(ShellPlugin plugin) {
    std::erase_if(plugins_, [&](const ShellPlugin& p) { return p.name == plugin.name; });
    plugins_.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
    window_handlers_.push_back(std::move(handler));
    return *this;
}

std::vector<std::string> ShellBuilder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.push_back(p.name);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Handle

std::optional<Window> ShellHandle::find_window(std::string_view label) const {
    auto it = state_->windows.find(std::string(label));
    if (it == state_->windows.end()) return std::nullopt;
    return Window(it->second);
}

void ShellHandle::run_on_main(std::function<void()> task) const {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        detail::box<std::function<void()>>(std::move(task)),
        detail::free_boxed<std::function<void()>>);
}

void ShellHandle::spawn_task(std::function<void()> task) const {
    // Reclaimed by the worker.
    g_thread_pool_push(state_->pool, detail::box<std::function<void()>>(std::move(task)), nullptr);
}

void ShellHandle::emit_to_all(const std::string& event, const std::string& json_payload) const {
    std::weak_ptr<ShellState> weak = state_;
    run_on_main([weak, event, json_payload] {
        auto state = weak.lock();
        if (!state) return;
        for (auto& [label, w] : state->windows) {
            auto it = w->listeners.find(event);
            if (it == w->listeners.end() || it->second <= 0 || !w->view) continue;
            // Data travels as arguments, never spliced into script text.
            GVariantDict dict;
            g_variant_dict_init(&dict, nullptr);
            g_variant_dict_insert(&dict, "name", "s", event.c_str());
            g_variant_dict_insert(&dict, "payload", "s", json_payload.c_str());
            GVariant* args = g_variant_dict_end(&dict);
            webkit_web_view_call_async_javascript_function(
                w->view,
                "const d = window.__VESKAR_EVENT__; if (typeof d === 'function') d(name, payload);",
                -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

namespace {

void cleanup(ShellState& state) {
    if (state.cleaned_up) return;
    state.cleaned_up = true;
    state.trays.clear();
    if (!state.runtime_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(state.runtime_dir, ec);
    }
}

gboolean on_exit_requested(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) {
        detail::dispatch_run_event(*state, RunEvent{RunEvent::Kind::Exit, {}});
        cleanup(*state);
        gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

bool ShellHandle::request_exit(int code) const {
    if (state_->exiting.exchange(true)) return true;  // an exit is already under way
    state_->exit_code = code;
    guint id = g_idle_add_full(G_PRIORITY_DEFAULT, on_exit_requested,
                               detail::box<std::weak_ptr<ShellState>>(state_),
                               detail::free_boxed<std::weak_ptr<ShellState>>);
    return id != 0;
}

void ShellHandle::run_exit_cleanup() const { cleanup(*state_); }

PathGrants& ShellHandle::read_grants() const { return state_->grants; }

const std::optional<RgbaImage>& ShellHandle::default_window_icon() const {
    return state_->settings.default_window_icon;
}

const std::vector<std::string>& ShellHandle::process_arguments() const {
    return detail::process_arguments_storage();
}

// ---------------------------------------------------------------------------------------------
// Menus and tray

Expected<MenuItem> new_menu_item(ShellHandle&, std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator) {
    (void)accelerator;  // the notification-area menu shows no accelerators
    auto impl = std::make_shared<detail::MenuItemImpl>();
    impl->id = std::move(id);
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    if (!item) return Error{"cannot create menu item"};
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

Status Menu::append_items(const std::vector<MenuItem*>& items) {
    for (MenuItem* item : items) {
        if (!item || !item->impl_ || !item->impl_->widget) return Error{"invalid menu item"};
        if (gtk_widget_get_parent(item->impl_->widget)) return Error{"menu item already placed"};
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->widget), item->impl_->widget);
        impl_->items.push_back(item->impl_);
    }
    return std::nullopt;
}

namespace {

std::string write_icon_png(ShellState& state, const std::string& id, const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return {};
    }
    if (state.runtime_dir.empty()) {
        std::string base = std::string(g_get_user_runtime_dir()) + "/veskar-" +
                           std::to_string(getpid());
        if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return {};
        state.runtime_dir = base;
    }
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

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    auto* act = static_cast<MenuActivation*>(data);
    auto state = act->shell.lock();
    if (!state) return;
    auto it = state->trays.find(act->tray_id);
    if (it == state->trays.end() || !it->second->on_menu_event) return;
    ShellHandle handle(state);
    auto handler = it->second->on_menu_event;
    std::string id = act->item_id;
    detail::guarded(*state, [&] { handler(handle, MenuEvent{id}); });
}

}  // namespace

Status TrayBuilder::build(ShellHandle& shell) {
    auto state = shell.state();
    auto& slot = state->trays[id];
    if (!slot) {
        slot = std::make_shared<detail::TrayImpl>();
        slot->id = id;
    }
    auto& tray = *slot;
    if (image) {
        std::string file = write_icon_png(*state, id, *image);
        if (!file.empty()) {
            if (!tray.icon_file.empty() && tray.icon_file != file) std::remove(tray.icon_file.c_str());
            tray.icon_file = file;
        }
    }
    if (!tray.indicator) {
        // The bus id is per application, so two programs' "main" icons never meet.
        std::string bus_id = state->settings.identifier.empty()
                                 ? id
                                 : state->settings.identifier + "-" + id;
        tray.indicator = app_indicator_new(bus_id.c_str(),
                                           tray.icon_file.empty() ? "application-x-executable"
                                                                  : tray.icon_file.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray.indicator) {
            state->trays.erase(id);
            return Error{"cannot create the notification-area icon"};
        }
    } else if (!tray.icon_file.empty()) {
        app_indicator_set_icon_full(tray.indicator, tray.icon_file.c_str(),
                                    tooltip ? tooltip->c_str() : "");
    }
    if (tooltip) app_indicator_set_title(tray.indicator, tooltip->c_str());
    if (menu) {
        tray.menu = menu->impl_;
        for (auto& item : tray.menu->items) {
            g_signal_connect_data(item->widget, "activate", G_CALLBACK(on_menu_item_activate),
                                  detail::box<MenuActivation>(MenuActivation{state, id, item->id}),
                                  detail::free_boxed_closure<MenuActivation>, GConnectFlags(0));
        }
        gtk_widget_show_all(tray.menu->widget);
        app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu->widget));
    }
    if (on_menu_event) tray.on_menu_event = on_menu_event;
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Private origin and page calls

namespace {

struct RequestRef {
    GObjectPtr<WebKitURISchemeRequest> request;
};

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    std::string body) {
    auto* owned = detail::box<std::string>(std::move(body));  // freed with the bytes
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               detail::free_boxed<std::string>, owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    gsize size = g_bytes_get_size(bytes);
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_type = false;
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(h, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    }
    // WebAssembly streaming compilation reads the header, not the response's type.
    if (!has_type && !content_type.empty()) {
        soup_message_headers_append(h, "Content-Type", content_type.c_str());
    }
    if (!content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    GObjectPtr<GInputStream> owned(stream);
    char buf[16384];
    constexpr std::size_t kMaxBody = 16u << 20;
    while (body.size() < kMaxBody) {
        gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buf, static_cast<std::size_t>(n));
    }
    return body;
}

void on_private_origin_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return fail_request(request, "shell is gone");
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri) != kPrivateOrigin) return fail_request(request, "unknown host");
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = uri;
    const char* path = webkit_uri_scheme_request_get_path(request);
    req.path = path && *path ? path : "/";
    auto ref = detail::shared_ref(request);
    auto server = state->settings.page_server;
    ShellHandle handle(state);
    // Decompressing the larger files must not hold up painting.
    handle.spawn_task([ref, req, server, handle] {
        SchemeResponse response =
            server ? server(req) : SchemeResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
        handle.run_on_main([ref, response = std::move(response)]() mutable {
            std::string type;
            for (const auto& [name, value] : response.headers) {
                if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
            }
            finish_request(ref.get(), response.status, type, response.headers,
                           std::move(response.body));
        });
    });
}

const std::vector<std::pair<std::string, std::string>>& channel_headers() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", std::string(kPrivateOrigin)},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Content-Type, Veskar-Invoke-Key"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

void handle_core_command(ShellState& state, ShellHandle& handle, CommandContext& ctx,
                         const std::string& module) {
    auto window = state.windows.count(ctx.label) ? state.windows[ctx.label] : nullptr;
    if (module == "event") {
        const auto& ev = ctx.args.value("event", nlohmann::json());
        if (!ev.is_string() || ev.get<std::string>().empty()) {
            return ctx.respond.error("invalid event name");
        }
        std::string event = ev.get<std::string>();
        if (ctx.name == "listen") {
            if (window) ++window->listeners[event];
            return ctx.respond.ok_json(ctx.args.value("handler", nlohmann::json()));
        }
        if (ctx.name == "unlisten") {
            if (window) {
                auto it = window->listeners.find(event);
                if (it != window->listeners.end() && --it->second <= 0) window->listeners.erase(it);
            }
            return ctx.respond.ok_json(nullptr);
        }
        if (ctx.name == "emit") {
            const auto& payload = ctx.args.value("payload", nlohmann::json());
            handle.emit_to_all(event, payload.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
            return ctx.respond.ok_json(nullptr);
        }
    }
    if (module == "window" && window) {
        Window w(window);
        Status result;
        if (ctx.name == "show") result = w.show();
        else if (ctx.name == "hide") result = w.hide();
        else if (ctx.name == "set_focus") result = w.set_focus();
        else return ctx.respond.error(ctx.command + " not implemented");
        if (result) return ctx.respond.error(result->message);
        return ctx.respond.ok_json(nullptr);
    }
    ctx.respond.error(ctx.command + " not implemented");
}

void on_page_call(WebKitURISchemeRequest* request, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return fail_request(request, "shell is gone");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
        return finish_request(request, 204, "", channel_headers(), "");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto window = view ? state->window_for_view(view) : nullptr;
    PageCall call;
    call.uri = webkit_uri_scheme_request_get_uri(request);
    // The origin comes from what the web view shows, never from the request.
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    call.origin = view_uri ? origin_of(view_uri) : "";
    call.label = window ? window->label : "";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* key = soup_message_headers_get_one(h, std::string(kPageCallKeyHeader).c_str())) {
            call.key_header = key;
        }
    }
    if (!method || g_ascii_strcasecmp(method, "POST") != 0) call.key_header.reset();
    call.body = read_body(request);
    GateOutcome outcome = gate_page_call(call, state->key, state->settings.acl);
    if (outcome.kind == GateOutcome::Kind::Drop) return fail_request(request, "page call refused");

    auto ref = detail::shared_ref(request);
    std::weak_ptr<ShellState> weak_state = state;
    Responder responder([ref, weak_state](int status, std::string type, std::string body) {
        auto deliver = [ref, status, type = std::move(type), body = std::move(body)]() mutable {
            auto headers = channel_headers();
            finish_request(ref.get(), status, type, headers, std::move(body));
        };
        if (auto s = weak_state.lock()) {
            ShellHandle(s).run_on_main(std::move(deliver));
        }
    });
    if (outcome.kind == GateOutcome::Kind::Refuse) return responder.error(outcome.message);

    // "plugin:<module>|<command>"
    std::string rest = outcome.command.substr(std::strlen("plugin:"));
    auto bar = rest.find('|');
    if (bar == std::string::npos) return responder.error("Command " + outcome.command + " not found");
    std::string module = rest.substr(0, bar);
    CommandContext ctx{outcome.command, rest.substr(bar + 1), std::move(outcome.args),
                       std::move(outcome.acl), call.label,
                       reinterpret_cast<std::uintptr_t>(view), responder};
    ShellHandle handle(state);
    if (module == "event" || module == "window") {
        detail::guarded(*state, [&] { handle_core_command(*state, handle, ctx, module); });
        return;
    }
    std::function<bool(ShellHandle&, CommandContext&)> handler;
    {
        std::lock_guard lock(state->plugins_mutex);
        for (auto& p : state->plugins) {
            if (p.name == module) handler = p.on_command;
        }
    }
    bool handled = false;
    if (handler) detail::guarded(*state, [&] { handled = handler(handle, ctx); });
    if (!handled) responder.error(outcome.command + " not implemented");
}

// ---------------------------------------------------------------------------------------------
// Windows

bool navigation_allowed(const std::string& uri) {
    if (origin_of(uri) == kPrivateOrigin) return true;
    // Downloads the page makes from its own blobs.
    return uri.starts_with("blob:") && origin_of(uri.substr(5)) == kPrivateOrigin;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        // The window never leaves the private origin and never opens another window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri ||
            !navigation_allowed(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* req = webkit_response_policy_decision_get_request(resp);
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        if (uri && g_str_has_prefix(uri, "blob:")) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) {
        // A new page starts with no listeners.
        if (auto w = state->window_for_view(view)) w->listeners.clear();
    }
}

struct WindowSignalData {
    std::weak_ptr<ShellState> shell;
    std::string label;
};

void emit_window_event(ShellState& state, const std::string& label, WindowEvent::Kind kind,
                       bool* cancelled) {
    auto it = state.windows.find(label);
    if (it == state.windows.end()) return;
    Window window(it->second);
    WindowEvent event(kind, cancelled);
    auto handlers = state.window_handlers;
    for (auto& h : handlers) detail::guarded(state, [&] { h(window, event); });
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto state = d->shell.lock();
    if (!state) return FALSE;
    bool cancelled = false;
    emit_window_event(*state, d->label, WindowEvent::Kind::CloseRequested, &cancelled);
    return cancelled ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    if (auto state = d->shell.lock()) {
        emit_window_event(*state, d->label, WindowEvent::Kind::Focused, nullptr);
    }
    return FALSE;
}

void on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    // Saved beside the user's other downloads, under a name that replaces nothing.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(folder.c_str(), 0700);
    g_autofree char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    if (name == "." || name == ".." || name == "/") name = "download";
    std::string stem = name, ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string path = folder + "/" + name;
    for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && n < 10000; ++n) {
        path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    }
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri) webkit_download_set_destination(download, uri);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

Status create_window(ShellState& state, const WindowDefinition& def) {
    if (state.windows.count(def.label)) return Error{"a window labelled `" + def.label + "` exists"};
    auto impl = std::make_shared<WindowImpl>();
    impl->label = def.label;
    impl->shell = state.self;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return Error{"cannot create window"};
    impl->window = GTK_WIDGET(g_object_ref(window));
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(def.width),
                                static_cast<int>(def.height));
    gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
    if (def.min_width || def.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(def.min_width.value_or(0));
        hints.min_height = static_cast<int>(def.min_height.value_or(0));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (const auto& icon = state.settings.default_window_icon;
        icon && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4 && icon->width) {
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
        if (pixbuf) {
            GObjectPtr<GdkPixbuf> copy(gdk_pixbuf_copy(pixbuf.get()));
            gtk_window_set_icon(GTK_WINDOW(window), copy.get());
        }
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    for (const auto& source : state.page_scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "user-content-manager", ucm,
        "is-controlled-by-automation", state.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    impl->view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
    webkit_settings_set_enable_developer_extras(settings, state.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (state.automation || g_getenv("VESKAR_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_widget, "create", G_CALLBACK(on_create_web_view), nullptr);
    g_signal_connect_data(view_widget, "load-changed", G_CALLBACK(on_load_changed),
                          detail::box<std::weak_ptr<ShellState>>(state.self),
                          detail::free_boxed_closure<std::weak_ptr<ShellState>>, GConnectFlags(0));
    gtk_container_add(GTK_CONTAINER(window), view_widget);

    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event),
                          detail::box<WindowSignalData>(WindowSignalData{state.self, def.label}),
                          detail::free_boxed_closure<WindowSignalData>, GConnectFlags(0));
    g_signal_connect_data(window, "focus-in-event", G_CALLBACK(on_focus_in),
                          detail::box<WindowSignalData>(WindowSignalData{state.self, def.label}),
                          detail::free_boxed_closure<WindowSignalData>, GConnectFlags(0));

    std::string url = def.url.find("://") != std::string::npos
                          ? def.url
                          : std::string(kPrivateOrigin) + "/" +
                                (def.url.starts_with("/") ? def.url.substr(1) : def.url);
    state.windows[def.label] = impl;
    webkit_web_view_load_uri(impl->view, url.c_str());
    gtk_widget_show(view_widget);
    if (def.visible) {
        gtk_widget_show(window);
        if (def.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return std::nullopt;
}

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
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "veskar");
    webkit_application_info_set_version(info, 0, 4, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean on_ready(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return G_SOURCE_REMOVE;
    detail::guarded(*state, [&] {
        for (const auto& def : state->settings.windows) {
            if (!def.create) continue;
            if (auto err = create_window(*state, def)) fatal_stop("Failed to setup app: " + err->message);
        }
        SetupHook hook = std::move(state->setup);
        state->setup = nullptr;
        if (hook) {
            ShellHandle handle(state);
            if (auto err = hook(handle)) {
                fatal_stop("Failed to setup app: error encountered during setup hook: " +
                           err->message);
            }
        }
        detail::dispatch_run_event(*state, RunEvent{RunEvent::Kind::Ready, {}});
    });
    return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) ShellHandle(state).request_exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Build and run

Expected<Shell> build_shell(ShellBuilder builder, ShellSettings settings) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"failed to initialise GTK: cannot open the display"};
    }
    auto state = std::make_shared<ShellState>();
    state->self = state;
    state->key = builder.key_;
    state->setup = std::move(builder.setup_);
    state->window_handlers = std::move(builder.window_handlers_);
    state->settings = std::move(settings);
    const char* automation = g_getenv("VESKAR_AUTOMATION");
    state->automation = automation && std::string_view(automation) == "1";

    state->page_scripts.push_back(builder.bootstrap_);
    for (auto script : {scripts::kDialog, scripts::kFs, scripts::kShell}) {
        state->page_scripts.emplace_back(script);
    }
    for (const auto& p : builder.plugins_) {
        if (p.page_script) state->page_scripts.push_back(*p.page_script);
    }

    GError* pool_error = nullptr;
    state->pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
            (*task)();
        },
        nullptr, 4, FALSE, &pool_error);
    if (!state->pool) {
        std::string message = pool_error ? pool_error->message : "cannot start the task pool";
        if (pool_error) g_error_free(pool_error);
        return Error{message};
    }

    state->context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
    for (const char* scheme : {"veskar", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    using Weak = std::weak_ptr<ShellState>;
    webkit_web_context_register_uri_scheme(state->context, "veskar", on_private_origin_request,
                                           detail::box<Weak>(state), detail::free_boxed<Weak>);
    webkit_web_context_register_uri_scheme(state->context, "ipc", on_page_call,
                                           detail::box<Weak>(state), detail::free_boxed<Weak>);
    g_signal_connect(state->context, "download-started", G_CALLBACK(on_download_started), nullptr);
    if (state->automation) {
        webkit_web_context_set_automation_allowed(state->context, TRUE);
        g_signal_connect_data(state->context, "automation-started",
                              G_CALLBACK(on_automation_started), detail::box<Weak>(state),
                              detail::free_boxed_closure<Weak>, GConnectFlags(0));
    }

    ShellHandle handle(state);
    if (state->settings.tray) {
        const auto& def = *state->settings.tray;
        TrayBuilder tray;
        tray.id = def.id.empty() ? "main" : def.id;
        tray.image = def.image;
        tray.tooltip = def.tooltip;
        if (auto err = tray.build(handle)) return Error{"cannot build the tray icon: " + err->message};
    }

    // Plugins start in registration order; the first failure stops the build.
    {
        std::lock_guard lock(state->plugins_mutex);
        state->plugins = std::move(builder.plugins_);
    }
    std::vector<std::pair<std::string, std::function<Status(ShellHandle&, const nlohmann::json&)>>>
        setups;
    {
        std::lock_guard lock(state->plugins_mutex);
        for (auto& p : state->plugins) setups.emplace_back(p.name, p.setup);
    }
    for (auto& [name, setup] : setups) {
        if (!setup) continue;
        const auto& all = state->settings.plugin_settings;
        nlohmann::json own = all.is_object() && all.contains(name) ? all[name] : nlohmann::json();
        if (auto err = setup(handle, own)) {
            return Error{"failed to initialise plugin `" + name + "`: " + err->message};
        }
    }
    return Shell(state);
}

void Shell::run(RunEventCallback on_run_event) {
    state_->run_callback = std::move(on_run_event);
    using Weak = std::weak_ptr<ShellState>;
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_quit_signal,
                               detail::box<Weak>(state_), detail::free_boxed<Weak>);
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, on_ready, detail::box<Weak>(state_),
                    detail::free_boxed<Weak>);
    gtk_main();
    if (state_->pending_fatal) throw FatalStop(*state_->pending_fatal);
    cleanup(*state_);
    std::fflush(nullptr);
    std::exit(state_->exit_code);
}

}  // namespace veskar::platform
