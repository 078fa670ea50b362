#pragma once
// Our web-view application layer: builder, plugins, windows, tray, events, exit.
// No GTK or WebKit type appears here; the Linux backend keeps them inside.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "page_call.hpp"

namespace veskar::platform {

struct Error {
    std::string message;
};

// A value or an error (the toolchain has no std::expected yet).
template <typename T>
class Expected {
  public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

using Status = std::optional<Error>;  // nullopt = success

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, row after row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct SchemeRequest {
    std::string method;
    std::string uri;
    std::string path;  // decoded path part, with its leading "/"
    // Another origin the page may connect to (the loopback ranged reads); empty when none.
    std::string connect_source;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order; Content-Type among them
    std::string body;
};

using PageServer = std::function<SchemeResponse(const SchemeRequest&)>;

struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // path in the private origin, or an absolute address
    std::string title = "Veskar";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
};

struct TrayDefinition {
    std::string id = "main";
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<RgbaImage> image;
};

// How the installed program meets the desktop: its desktop entry, and the types that making it
// the default app (the system's default-apps address, on Linux) hands to it.
struct DesktopIntegration {
    std::string entry_id;
    std::vector<std::string> default_mime_types;
};

// What the shell reads of the application context.
struct ShellSettings {
    std::string identifier;  // forms the single-instance names
    std::vector<WindowDefinition> windows;
    std::optional<TrayDefinition> tray;
    std::optional<RgbaImage> default_window_icon;
    PageServer page_server;
    AclCheck acl;
    nlohmann::json plugin_settings = nlohmann::json::object();
    DesktopIntegration desktop;
};

namespace detail {
struct ShellState;
struct WindowImpl;
struct MenuItemImpl;
struct MenuImpl;
}  // namespace detail

class Window {
  public:
    explicit Window(std::shared_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}
    const std::string& label() const;
    Status show();
    Status hide();
    Status unminimize();
    Status set_focus();
    bool is_visible() const;
    // True when something outside the window (a notification-area icon that a panel shows) can
    // bring it back once hidden.
    bool reachable_when_hidden() const;

  private:
    std::shared_ptr<detail::WindowImpl> impl_;
};

class WindowEvent {
  public:
    enum class Kind { CloseRequested, Focused, Resized, Other };
    WindowEvent(Kind kind, bool* cancelled) : kind_(kind), cancelled_(cancelled) {}
    Kind kind() const { return kind_; }
    // Offered with a close request only: the window is not closed.
    void cancel_close() const {
        if (cancelled_) *cancelled_ = true;
    }

  private:
    Kind kind_;
    bool* cancelled_;
};

struct RunEvent {
    enum class Kind { Ready, Exit, DragDrop };
    Kind kind;
    std::vector<std::string> paths;  // DragDrop
};

struct MenuEvent {
    std::string id;
};

class ShellHandle;

class MenuItem {
  public:
    explicit MenuItem(std::shared_ptr<detail::MenuItemImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::MenuItemImpl> impl_;
};

class Menu {
  public:
    explicit Menu(std::shared_ptr<detail::MenuImpl> impl) : impl_(std::move(impl)) {}
    Status append_items(const std::vector<MenuItem*>& items);
    std::shared_ptr<detail::MenuImpl> impl_;
};

Expected<MenuItem> new_menu_item(ShellHandle& shell, std::string id, const std::string& text,
                                 bool enabled, const std::optional<std::string>& accelerator);
Expected<Menu> new_menu(ShellHandle& shell);

struct TrayBuilder {
    std::string id = "main";
    std::optional<RgbaImage> image;
    std::optional<std::string> tooltip;
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    std::function<void(ShellHandle&, MenuEvent)> on_menu_event;
    // Builds the icon; an icon already built under the same id is updated instead, since two
    // icons with one id cannot coexist on the notification bus.
    Status build(ShellHandle& shell);
};

// Answers one page call; safe to call from any thread, once.
class Responder {
  public:
    using Deliver = std::function<void(int status, std::string content_type, std::string body)>;
    explicit Responder(Deliver deliver) : deliver_(std::make_shared<Deliver>(std::move(deliver))) {}
    void ok_json(const nlohmann::json& value) const;
    void ok_bytes(std::string bytes) const;
    void error(const std::string& message) const;

  private:
    std::shared_ptr<Deliver> deliver_;
};

struct CommandContext {
    std::string command;  // full key, "plugin:<name>|<command>"
    std::string name;     // the part after "|"
    nlohmann::json args;
    AclDecision acl;
    std::string label;  // calling window
    std::uintptr_t view_id = 0;
    Responder respond;
};

class ShellHandle {
  public:
    explicit ShellHandle(std::shared_ptr<detail::ShellState> state) : state_(std::move(state)) {}
    std::optional<Window> find_window(std::string_view label) const;
    // Sends the event to every page listening for it now; callable from any thread.
    void emit_to_all(const std::string& event, const std::string& json_payload) const;
    // Like emit_to_all, but an event that no page listens for yet is held and sent, in the
    // order held, as soon as a page subscribes to its name. Callable from any thread.
    void emit_when_listened(const std::string& event, const std::string& json_payload) const;
    // Queues the end of the event loop with this exit code; false when it cannot be queued.
    bool request_exit(int code) const;
    void run_exit_cleanup() const;
    PathGrants& read_grants() const;
    // For work off the UI thread that must not keep the shell alive.
    std::shared_ptr<PathGrants> shared_read_grants() const;
    RangedFiles& ranged_files() const;
    // The full address of a ranged address path: on the loopback server when it runs.
    std::string ranged_url_of(std::string_view address_path) const;
    void spawn_task(std::function<void()> task) const;
    // Reads of the user's files run on a pool of their own, so a slow one never holds up the
    // page server.
    void spawn_file_task(std::function<void()> task) const;
    // Runs `task` on the main thread: at once when called there while the loop runs, else
    // queued for the loop. Callable from any thread.
    void run_on_main(std::function<void()> task) const;
    const std::optional<RgbaImage>& default_window_icon() const;
    const std::vector<std::string>& process_arguments() const;
    std::shared_ptr<detail::ShellState> state() const { return state_; }

  private:
    std::shared_ptr<detail::ShellState> state_;
};

struct ShellPlugin {
    std::string name;
    std::optional<std::string> page_script;
    // Returns false when the command is not the plugin's; runs on the UI thread.
    std::function<bool(ShellHandle&, CommandContext&)> on_command;
    std::function<Status(ShellHandle&, const nlohmann::json& settings)> setup;
    std::function<void(ShellHandle&, const RunEvent&)> on_run_event;
};

// Refuses the reserved names "core" and the platform's own name.
Expected<ShellPlugin> complete_plugin(ShellPlugin plugin);
inline constexpr std::string_view kPlatformName = "veskar-platform";

using SetupHook = std::function<Status(ShellHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventCallback = std::function<void(ShellHandle&, const RunEvent&)>;

class Shell;

class ShellBuilder {
  public:
    // A fresh page-call key and the page bootstrap script filled with it.
    static ShellBuilder with_defaults();
    ShellBuilder& plugin(ShellPlugin plugin);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& on_window_event(WindowEventHandler handler);
    const std::string& page_call_key() const { return key_; }
    const std::string& bootstrap_script() const { return bootstrap_; }
    std::vector<std::string> plugin_names() const;

  private:
    friend Expected<Shell> build_shell(ShellBuilder builder, ShellSettings settings);
    std::string key_;
    std::string bootstrap_;
    std::vector<ShellPlugin> plugins_;
    SetupHook setup_ = [](ShellHandle&) -> Status { return std::nullopt; };
    std::vector<WindowEventHandler> window_handlers_;
};

class Shell {
  public:
    explicit Shell(std::shared_ptr<detail::ShellState> state) : state_(std::move(state)) {}
    ShellHandle handle() const { return ShellHandle(state_); }
    // Runs the event loop on the calling (main) thread; ends the process with the exit code
    // that request_exit asked for. A fatal stop inside a handler leaves as FatalStop.
    [[noreturn]] void run(RunEventCallback on_run_event = {});

  private:
    std::shared_ptr<detail::ShellState> state_;
};

Expected<Shell> build_shell(ShellBuilder builder, ShellSettings settings);

// As ShellHandle::run_on_main, for work that must not keep the shell alive.
void run_on_main_thread(std::function<void()> task);

// The process's own arguments, program path first; set once by the program's entry.
void set_process_arguments(int argc, char** argv);
const std::vector<std::string>& process_arguments();

// Fills the page bootstrap template; exposed for tests of key handling.
std::string fill_bootstrap(std::string_view os_name, std::string_view key);

}  // namespace veskar::platform
