#pragma once
// The program's handlers on the shell: setup, tray menu, window lifecycle, launch requests.
#include <string>
#include <vector>

#include "launch_request.hpp"
#include "platform/shell.hpp"

namespace veskar::shell {

using platform::ShellHandle;

inline constexpr const char* kTrayTooltip = "Veskar \u2014 open archives safely";

platform::Status setup_app(ShellHandle& shell);
void on_tray_menu_event(ShellHandle& shell, const platform::MenuEvent& event);
void show_main_window(ShellHandle& shell);
void quit_app(ShellHandle& shell);
void hide_on_close(platform::Window& window, const platform::WindowEvent& event);
void on_second_instance(ShellHandle& shell, const std::vector<std::string>& args,
                        const std::string& cwd);

// Sends the request to the page as "open-file" or "compress-files" (held until the page
// listens), and lets the page read exactly the paths it names. UI thread only: a folder to
// compress is walked on a thread of its own, and the events still leave in launch order.
void emit_launch_request(ShellHandle& shell, const LaunchRequest& request);

}  // namespace veskar::shell
