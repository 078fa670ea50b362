#pragma once
// The four plugins the program registers: open-with-system-handler, dialogs, file system and
// single instance.
#include <functional>
#include <string>
#include <vector>

#include "shell.hpp"
#include "single_instance.hpp"

namespace veskar::platform {

ShellPlugin shell_open_plugin();
ShellPlugin dialog_plugin();
ShellPlugin fs_plugin();

using SecondInstanceCallback =
    std::function<void(ShellHandle&, std::vector<std::string> args, std::string cwd)>;
// Serves the claim made before start-up: later launches reach `callback` on the UI thread.
ShellPlugin single_instance_plugin(SecondInstanceCallback callback, Claim claim);

}  // namespace veskar::platform
