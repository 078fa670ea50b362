#include "app.hpp"

#include <cstdlib>
#include <thread>

#include "folder_walk.hpp"
#include "launch_payload.hpp"
#include "platform/fatal.hpp"

namespace veskar::shell {

using platform::Error;
using platform::Status;

Status setup_app(ShellHandle& shell) {
    auto open = platform::new_menu_item(shell, "open", "Open Veskar", true, std::nullopt);
    if (!open) return open.error();
    auto quit = platform::new_menu_item(shell, "quit", "Quit", true, std::nullopt);
    if (!quit) return quit.error();
    auto menu = platform::new_menu(shell);
    if (!menu) return menu.error();
    if (auto err = menu->append_items({&open.value(), &quit.value()})) return err;

    const auto& icon = shell.default_window_icon();
    if (!icon) return Error{"the default window icon is missing"};
    platform::TrayBuilder tray;
    tray.id = "main";
    tray.image = *icon;
    tray.tooltip = kTrayTooltip;
    tray.menu = *menu;
    tray.menu_on_left_click = true;
    tray.on_menu_event = on_tray_menu_event;
    if (auto err = tray.build(shell)) return err;

    if (auto request = parse_launch_request(shell.process_arguments())) {
        std::thread(startup_request_thread, StartupRequestTask{std::move(*request), shell})
            .detach();
    }
    return std::nullopt;
}

void on_tray_menu_event(ShellHandle& shell, const platform::MenuEvent& event) {
    if (event.id == "open")
        show_main_window(shell);
    else if (event.id == "quit")
        quit_app(shell);
}

void show_main_window(ShellHandle& shell) {
    auto window = shell.find_window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void quit_app(ShellHandle& shell) {
    if (shell.request_exit(0)) return;
    shell.run_exit_cleanup();
    std::exit(0);
}

void hide_on_close(platform::Window& window, const platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
    // Hidden without a notification-area icon, nothing could bring the window back or end the
    // program: then it closes, and the program ends with its last window.
    if (!window.reachable_when_hidden()) return;
    (void)window.hide();
    event.cancel_close();
}

void on_second_instance(ShellHandle& shell, const std::vector<std::string>& args,
                        const std::string& cwd) {
    show_main_window(shell);
    if (auto request = parse_launch_request(args)) {
        // The later launch's relative path names a file in its own working directory.
        request->path = resolve_against(request->path, cwd);
        emit_launch_request(shell, *request);
    }
}

void emit_launch_request(ShellHandle& shell, const LaunchRequest& request) {
    if (request.kind == LaunchKind::Open) {
        std::string page_path = shell.read_grants().grant(request.path);
        shell.emit_when_listened("open-file", open_file_payload(page_path));
        return;
    }
    auto entries = collect_compress_entries(request.path);
    // The page reads each file under the text the grant gives it, whatever bytes its name holds.
    for (auto& e : entries) e.path = shell.read_grants().grant(e.path);
    shell.emit_when_listened("compress-files", compress_files_payload(entries));
}

void startup_request_thread(StartupRequestTask task) {
    platform::prepare_thread("startup-request");
    // No wait: the shell holds the event until the page has subscribed to it.
    emit_launch_request(task.shell, task.request);
}

}  // namespace veskar::shell
