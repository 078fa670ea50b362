#pragma once
// The program is two executables: `veskar`, a small launcher that claims the single instance or
// hands its launch over (it loads no toolkit, so a later launch ends at once), and the window
// program, which the launcher becomes when it is the first instance. The claim's listening socket
// crosses the exec.
#include <optional>
#include <string>
#include <vector>

#include "single_instance.hpp"

namespace veskar::platform {

// Replaces this process with the window program at `path` (relative paths are taken from the
// launcher's own folder), passing `arguments` on and the claim with them. Returns only when the
// program cannot be started.
void exec_window_program(const std::string& path, const std::vector<std::string>& arguments,
                         const Claim& claim);

// In the window program: the claim the launcher made, when it started the program (the marker is
// then removed, so nothing the window starts inherits it).
std::optional<Claim> inherited_claim();

}  // namespace veskar::platform
