#pragma once

namespace veskar::shell {

// The start-up routine: builder, plugins, hooks, the context on its own thread, the shell and
// its event loop. Never returns.
[[noreturn]] void run_app();

}  // namespace veskar::shell
