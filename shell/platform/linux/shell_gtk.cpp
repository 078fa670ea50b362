// Linux backend of the shell: the builder, the handle (events to pages, exit), building the
// shell and running its event loop. Windows, page calls and tray icons have files of their own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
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

// Linear search over all windows. Null when the view belongs to none of them.
std::shared_ptr<WindowImpl> ShellState::window_for_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
        if (w->view == view) return w;
    }
    return nullptr;
}

// Contains failures raised on the main loop. A FatalStop is recorded and ends gtk_main; Shell::run
// rethrows it after the loop. Any other std::exception is passed through fatal_stop to become a
// FatalStop. Exceptions not derived from std::exception pass through.
void guarded(ShellState& state, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalStop& stop) {
        // Only the first fatal message is kept.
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
    // The weak self-reference means events reach no one once the shell state is gone.
    auto shared = state.self.lock();
    if (!shared) return;
    ShellHandle handle(shared);
    // Handlers are copied under the lock and called after it is released, so a handler that
    // reaches code locking plugins_mutex does not deadlock.
    std::vector<std::function<void(ShellHandle&, const RunEvent&)>> handlers;
    {
        std::lock_guard lock(state.plugins_mutex);
        for (auto& p : state.plugins) {
            if (p.on_run_event) handlers.push_back(p.on_run_event);
        }
    }
    // Each handler is guarded on its own, so one that fails does not stop the rest. The run
    // callback comes after all plugin handlers.
    for (auto& h : handlers) guarded(state, [&] { h(handle, event); });
    if (state.run_callback) guarded(state, [&] { state.run_callback(handle, event); });
}

// Function-local static: one list per process, filled by set_process_arguments.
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
    // Clearing first makes a repeated call replace the list. A null argv entry becomes an empty
    // string.
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

// ---------------------------------------------------------------------------------------------
// Page-call answers

void Responder::ok_json(const nlohmann::json& value) const {
    (*deliver_)(200, "application/json",
                value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::ok_bytes(std::string bytes) const {
    (*deliver_)(200, "application/octet-stream", std::move(bytes));
}

// Status 400 with the message as a JSON string, so bad becomes "bad". Invalid UTF-8 is replaced
// rather than making dump throw.
void Responder::error(const std::string& message) const {
    (*deliver_)(
        400, "application/json",
        nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Expected<ShellPlugin> complete_plugin(ShellPlugin plugin) {
    // A plugin named "core" or kPlatformName is refused.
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
    // The JSON text goes inside a single-quoted JS literal. For a'b, dump gives "a'b", which
    // becomes "a\'b"; a \n escape becomes \\n, so JSON.parse sees the original JSON text.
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
        // Only the first occurrence is replaced. A missing placeholder leaves the script
        // unchanged.
        auto at = script.find(placeholder);
        if (at != std::string::npos) script.replace(at, placeholder.size(), value);
    };
    replace("__VESKAR_OS__", as_json_literal(os_name));
    replace("__VESKAR_KEY__", as_json_literal(key));
    return script;
}

ShellBuilder ShellBuilder::with_defaults() {
    ShellBuilder b;
    // Each builder gets its own key. It is baked into the bootstrap script here, and build_shell
    // copies it into the state.
    b.key_ = make_page_call_key();
    b.bootstrap_ = fill_bootstrap("linux", b.key_);
    return b;
}

ShellBuilder& ShellBuilder::plugin(ShellPlugin plugin) {
    // A plugin with an existing name replaces the earlier one and moves to the end of the start
    // order.
    std::erase_if(plugins_, [&](const ShellPlugin& p) { return p.name == plugin.name; });
    plugins_.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    // Only one setup hook is kept; a later call replaces it.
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

void run_on_main_thread(std::function<void()> task) {
    GMainContext* main = g_main_context_default();
    // When the caller already owns the default context (the main thread inside the loop), the task
    // runs inline and synchronously.
    if (g_main_context_is_owner(main)) {
        task();
        return;
    }
    // Always queued for the loop: once the loop has ended another thread could take the context
    // and would run GTK and WebKit itself.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The boxed function runs once and is freed by free_boxed when the source is destroyed.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        detail::box<std::function<void()>>(std::move(task)),
        detail::free_boxed<std::function<void()>>);
    g_source_attach(source, main);
    // The context keeps its own reference after attach, so dropping ours here is needed to free
    // the source once it ends.
    g_source_unref(source);
}

void ShellHandle::run_on_main(std::function<void()> task) const {
    run_on_main_thread(std::move(task));
}

void ShellHandle::spawn_task(std::function<void()> task) const {
    // Reclaimed by the worker.
    g_thread_pool_push(state_->pool, detail::box<std::function<void()>>(std::move(task)), nullptr);
}

// File tasks use a pool of their own, so plain tasks and user-file reads do not queue behind each
// other.
void ShellHandle::spawn_file_task(std::function<void()> task) const {
    g_thread_pool_push(state_->file_pool, detail::box<std::function<void()>>(std::move(task)),
                       nullptr);
}

namespace detail {

bool listens(const WindowImpl& w, const std::string& event) {
    auto it = w.listeners.find(event);
    // True only for a window that has a view and a listener count above zero for that event.
    return w.view && it != w.listeners.end() && it->second > 0;
}

bool any_window_listens(const ShellState& state, const std::string& event) {
    for (const auto& [label, w] : state.windows) {
        if (listens(*w, event)) return true;
    }
    return false;
}

void deliver_event(WindowImpl& w, const std::string& event, const std::string& json_payload) {
    if (!listens(w, event)) return;
    // Data travels as arguments, never spliced into script text.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", json_payload.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    // name and payload arrive as the function's arguments. The call does nothing on a page that
    // has not set window.__VESKAR_EVENT__ to a function.
    webkit_web_view_call_async_javascript_function(
        w.view, "const d = window.__VESKAR_EVENT__; if (typeof d === 'function') d(name, payload);",
        -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void release_held_events(ShellState& state) {
    // take_listened removes only the events some window now listens to. Each goes to every window,
    // and deliver_event skips windows that do not listen.
    auto ready = state.held_events.take_listened(
        [&state](const std::string& name) { return any_window_listens(state, name); });
    for (const auto& e : ready) {
        for (auto& [label, w] : state.windows) deliver_event(*w, e.name, e.payload);
    }
}

}  // namespace detail

void ShellHandle::emit_to_all(const std::string& event, const std::string& json_payload) const {
    // The queued task holds only a weak pointer, so a pending emit does not keep the shell alive.
    std::weak_ptr<ShellState> weak = state_;
    run_on_main([weak, event, json_payload] {
        auto state = weak.lock();
        if (!state) return;
        for (auto& [label, w] : state->windows) detail::deliver_event(*w, event, json_payload);
    });
}

void ShellHandle::emit_when_listened(const std::string& event,
                                     const std::string& json_payload) const {
    std::weak_ptr<ShellState> weak = state_;
    run_on_main([weak, event, json_payload] {
        auto state = weak.lock();
        if (!state) return;
        // Behind an earlier event of the same name that still waits, so the order holds.
        if (state->held_events.holds(event) || !detail::any_window_listens(*state, event)) {
            state->held_events.hold({event, json_payload});
            return;
        }
        for (auto& [label, w] : state->windows) detail::deliver_event(*w, event, json_payload);
    });
}

namespace {

// The folder of the web process's extension: beside the program in the build tree, or under the
// library folder of the prefix it is installed in. Empty when neither holds it.
std::string web_extension_folder() {
    std::error_code ec;
    // /proc/self/exe resolves to the running program's path. If it cannot be read, no folder is
    // set.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    auto here = exe.parent_path();
    for (const auto& folder : {here / "web-extension",
#ifdef VESKAR_WEB_EXTENSION_SUBDIR
                               here.parent_path() / VESKAR_WEB_EXTENSION_SUBDIR
#endif
         }) {
        // A folder counts only if it contains libveskar-folder.so.
        if (std::filesystem::exists(folder / "libveskar-folder.so", ec)) return folder.string();
    }
    return {};
}

void cleanup(ShellState& state) {
    // Runs once; later calls from request_exit, run_exit_cleanup or the end of run do nothing.
    if (state.cleaned_up) return;
    state.cleaned_up = true;
    // Tray icons go first, then the runtime folder is removed, ignoring errors.
    state.trays.clear();
    if (!state.runtime_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(state.runtime_dir, ec);
    }
}

gboolean on_exit_requested(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) {
        // Exit handlers run before cleanup, so plugins such as the single-instance server still
        // see intact state.
        detail::dispatch_run_event(*state, RunEvent{RunEvent::Kind::Exit, {}});
        cleanup(*state);
        gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

bool ShellHandle::request_exit(int code) const {
    // Only the first request sets the exit code; later ones return true and leave it unchanged.
    if (state_->exiting.exchange(true)) return true;  // an exit is already under way
    state_->exit_code = code;
    guint id = g_idle_add_full(G_PRIORITY_DEFAULT, on_exit_requested,
                               detail::box<std::weak_ptr<ShellState>>(state_),
                               detail::free_boxed<std::weak_ptr<ShellState>>);
    // Reports whether the exit source was queued.
    return id != 0;
}

void ShellHandle::run_exit_cleanup() const { cleanup(*state_); }

PathGrants& ShellHandle::read_grants() const { return *state_->grants; }

std::shared_ptr<PathGrants> ShellHandle::shared_read_grants() const { return state_->grants; }

RangedFiles& ShellHandle::ranged_files() const { return state_->ranged; }

std::string ShellHandle::ranged_url_of(std::string_view address_path) const {
    if (state_->ranged_server) return state_->ranged_server->url_of(address_path);
    // When the ranged server failed to start, URLs fall back to kPrivateOrigin followed by the
    // address path.
    return std::string(kPrivateOrigin) + std::string(address_path);
}

const std::optional<RgbaImage>& ShellHandle::default_window_icon() const {
    return state_->settings.default_window_icon;
}

const std::vector<std::string>& ShellHandle::process_arguments() const {
    return detail::process_arguments_storage();
}

const std::vector<std::string>& process_arguments() { return detail::process_arguments_storage(); }

namespace {

gboolean on_ready(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return G_SOURCE_REMOVE;
    detail::guarded(*state, [&] {
        // The hook is moved out and cleared so it runs at most once. An error it returns becomes a
        // fatal stop.
        SetupHook hook = std::move(state->setup);
        state->setup = nullptr;
        if (hook) {
            ShellHandle handle(state);
            if (auto err = hook(handle)) {
                fatal_stop("Failed to setup app: error encountered during setup hook: " +
                           err->message);
            }
        }
        // Ready is dispatched only after the setup hook has succeeded.
        detail::dispatch_run_event(*state, RunEvent{RunEvent::Kind::Ready, {}});
    });
    return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    if (auto state = weak->lock()) ShellHandle(state).request_exit(0);
    // The signal watch stays installed. Repeated signals hit request_exit, which does nothing
    // after the first.
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Build and run

Expected<Shell> build_shell(ShellBuilder builder, ShellSettings settings) {
    // Fails when no display can be opened. Nothing else has been set up at that point.
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"failed to initialise GTK: cannot open the display"};
    }
    auto state = std::make_shared<ShellState>();
    // The weak self-reference lets dispatch_run_event build handles without the state owning
    // itself.
    state->self = state;
    state->key = builder.key_;
    state->setup = std::move(builder.setup_);
    state->window_handlers = std::move(builder.window_handlers_);
    state->settings = std::move(settings);
    const char* automation = g_getenv("VESKAR_AUTOMATION");
    // Automation is on only when the variable is exactly "1".
    state->automation = automation && std::string_view(automation) == "1";

    // Page script order: the bootstrap first, then the built-in scripts, then plugin scripts in
    // registration order.
    state->page_scripts.push_back(builder.bootstrap_);
    for (auto script : {scripts::kDialog, scripts::kFs, scripts::kShell, scripts::kFolder}) {
        state->page_scripts.emplace_back(script);
    }
    for (const auto& p : builder.plugins_) {
        if (p.page_script) state->page_scripts.push_back(*p.page_script);
    }

    auto run_task = [](gpointer data, gpointer) {
        // The worker takes ownership of the boxed task and frees it after running it.
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
        (*task)();
    };
    for (GThreadPool** pool : {&state->pool, &state->file_pool}) {
        GError* pool_error = nullptr;
        *pool = g_thread_pool_new(run_task, nullptr, 4, FALSE, &pool_error);
        if (!*pool) {
            std::string message = pool_error ? pool_error->message : "cannot start the task pool";
            if (pool_error) g_error_free(pool_error);
            return Error{message};
        }
    }

    {
        using Weak = std::weak_ptr<ShellState>;
        std::string error;
        state->ranged_server = RangedServer::start(
            std::string(kPrivateOrigin),
            [weak = Weak(state)](std::string_view address, std::string_view range) {
                auto s = weak.lock();
                // After the shell is gone, range requests get 503 with no-store.
                if (!s) return RangedReply{503, {{"Cache-Control", "no-store"}}, {}};
                return s->ranged.read(*s->grants, address, range);
            },
            [weak = Weak(state)](std::function<void()> task) {
                auto s = weak.lock();
                if (!s) return;
                // Reads of the user's files have a pool of their own.
                g_thread_pool_push(s->file_pool,
                                   detail::box<std::function<void()>>(std::move(task)), nullptr);
            },
            error);
        // A server that fails to start only prints a notice. Ranged URLs then use the
        // private-origin fallback in ranged_url_of.
        if (!state->ranged_server)
            g_printerr("veskar: archives are read through the private origin (%s)\n",
                       error.c_str());
    }

    state->context = webkit_web_context_get_default();
    if (auto folder = web_extension_folder(); !folder.empty()) {
        webkit_web_context_set_web_extensions_directory(state->context, folder.c_str());
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
    // Both schemes are registered as secure and CORS-enabled before their handlers are installed.
    for (const char* scheme : {"veskar", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    using Weak = std::weak_ptr<ShellState>;
    // Each scheme handler gets its own boxed weak pointer, freed through free_boxed.
    webkit_web_context_register_uri_scheme(state->context, "veskar", detail::serve_private_origin,
                                           detail::box<Weak>(state), detail::free_boxed<Weak>);
    webkit_web_context_register_uri_scheme(state->context, "ipc", detail::serve_page_call,
                                           detail::box<Weak>(state), detail::free_boxed<Weak>);
    detail::watch_downloads(*state);
    if (state->automation) detail::allow_automation(*state);
    // The windows first: their web processes start while the rest of the shell gets ready.
    for (const auto& def : state->settings.windows) {
        if (!def.create) continue;
        if (auto err = detail::open_window(*state, def))
            return Error{"Failed to setup app: " + err->message};
    }

    ShellHandle handle(state);
    if (state->settings.tray) {
        const auto& def = *state->settings.tray;
        TrayBuilder tray;
        // The tray id defaults to "main".
        tray.id = def.id.empty() ? "main" : def.id;
        tray.image = def.image;
        tray.tooltip = def.tooltip;
        if (auto err = tray.build(handle))
            return Error{"cannot build the tray icon: " + err->message};
    }

    // Plugins start in registration order; the first failure stops the build.
    {
        std::lock_guard lock(state->plugins_mutex);
        state->plugins = std::move(builder.plugins_);
    }
    // Setups are copied out under the lock and run without it, in registration order.
    std::vector<std::pair<std::string, std::function<Status(ShellHandle&, const nlohmann::json&)>>>
        setups;
    {
        std::lock_guard lock(state->plugins_mutex);
        for (auto& p : state->plugins) setups.emplace_back(p.name, p.setup);
    }
    for (auto& [name, setup] : setups) {
        if (!setup) continue;
        const auto& all = state->settings.plugin_settings;
        // Each plugin gets the entry under its own name from plugin_settings. With no such entry,
        // or settings that are not an object, it gets null.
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
    // SIGTERM and SIGINT both lead to request_exit(0).
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_quit_signal,
                               detail::box<Weak>(state_), detail::free_boxed<Weak>);
    }
    // Queued before the loop starts, so setup and Ready run on the first idle pass of gtk_main.
    g_idle_add_full(G_PRIORITY_DEFAULT, on_ready, detail::box<Weak>(state_),
                    detail::free_boxed<Weak>);
    gtk_main();
    // A fatal stop recorded during the loop is thrown here, before the cleanup and exit below.
    if (state_->pending_fatal) throw FatalStop(*state_->pending_fatal);
    cleanup(*state_);
    std::fflush(nullptr);
    // run never returns normally; the fflush before it pushes out buffered stdio output before the
    // process exits with the requested code.
    std::exit(state_->exit_code);
}

}  // namespace veskar::platform
