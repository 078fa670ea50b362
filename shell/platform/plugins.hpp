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

// True when `path` passes the permission scope of a call (deny wins; an empty allow list
// admits nothing). Patterns are globs where "*" also crosses "/".
bool path_in_scope(const std::string& path, const AclDecision& acl);

}  // namespace veskar::platform
