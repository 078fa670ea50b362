#pragma once
// The four plugins the program registers: open-with-system-handler, dialogs, file system and
// single instance.
#include <functional>
#include <string>
#include <vector>

#include "shell.hpp"

namespace veskar::platform {

ShellPlugin shell_open_plugin();
ShellPlugin dialog_plugin();
ShellPlugin fs_plugin();

using SecondInstanceCallback =
    std::function<void(ShellHandle&, std::vector<std::string> args, std::string cwd)>;
ShellPlugin single_instance_plugin(SecondInstanceCallback callback);

}  // namespace veskar::platform
