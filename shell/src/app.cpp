#include "app.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "folder_walk.hpp"
#include "launch_payload.hpp"
#include "launch_queue.hpp"
#include "platform/emitted_paths.hpp"
#include "platform/fatal.hpp"

namespace veskar::shell {

using platform::Error;
using platform::Status;

namespace {

// UI thread only.
LaunchQueue& launch_queue() {
    static LaunchQueue queue;
    return queue;
}

void send_launch_events(ShellHandle& shell, const std::vector<LaunchEvent>& events) {
    for (const auto& event : events) shell.emit_when_listened(event.name, event.payload);
}

struct CompressWalkTask {
    std::string path;
    LaunchQueue::Ticket ticket;
    std::shared_ptr<platform::PathGrants> grants;
    // Never kept alive by a walk: its last reference must go on the UI thread.
    std::weak_ptr<platform::detail::ShellState> shell;
};

// A folder on a slow disk or a network mount may take seconds to walk; the window meanwhile
// answers, and later launches are confirmed at once. The walk owns all it touches.
void walk_for_compress(CompressWalkTask task) {
    std::vector<CompressEntry> entries = collect_compress_entries(task.path);
    std::vector<std::string> disk_paths;
    disk_paths.reserve(entries.size());
    for (auto& e : entries) {
        // The page reads each file under the text the grant gives it, whatever bytes its name
        // holds.
        disk_paths.push_back(e.path);
        e.path = platform::page_path_of(e.path);
    }
    task.grants->grant_all(std::move(disk_paths));
    platform::run_on_main_thread([shell = std::move(task.shell), ticket = task.ticket,
                                  payload = compress_files_payload(entries)]() mutable {
        auto state = shell.lock();
        if (!state) return;
        ShellHandle handle(state);
        send_launch_events(handle,
                           launch_queue().fill(ticket, {"compress-files", std::move(payload)}));
    });
}

}  // namespace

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

    // No wait: the shell holds the event until the page has subscribed to it.
    if (auto request = parse_launch_request(shell.process_arguments()))
        emit_launch_request(shell, *request);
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
        send_launch_events(shell, launch_queue().push({"open-file", open_file_payload(page_path)}));
        return;
    }
    CompressWalkTask task{request.path, launch_queue().reserve(), shell.shared_read_grants(),
                          shell.state()};
    try {
        std::thread([task] {
            platform::prepare_thread("compress-walk");
            walk_for_compress(task);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: walked here, late rather than never.
        walk_for_compress(std::move(task));
    }
}

}  // namespace veskar::shell
