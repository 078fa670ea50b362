// `veskar`: claims the single instance before anything else loads. A later launch hands its
// arguments to the running window and ends; the first becomes the window program.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window_program.hpp"
#include "veskar/config/app_context.hpp"

// The window program, relative to the launcher's folder: beside it in the build, under libexec
// once installed.
#if !defined(VESKAR_WINDOW_PROGRAM) || !defined(VESKAR_INSTALLED_WINDOW_PROGRAM)
#error "the build names the window program"
#endif

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    using veskar::platform::ClaimResult;
    veskar::platform::Claim claim = veskar::platform::claim_single_instance(
        std::string(veskar::config::kIdentifier), arguments);
    if (claim.result == ClaimResult::HandedOver) return 0;
    if (claim.result == ClaimResult::Refused) {
        // A window runs: starting another beside it would only split the user's work.
        std::fprintf(stderr, "%s\n", veskar::platform::kHandoverRefusedNotice);
        return veskar::platform::kHandoverRefusedExitCode;
    }
    for (const char* program : {VESKAR_WINDOW_PROGRAM, VESKAR_INSTALLED_WINDOW_PROGRAM})
        veskar::platform::exec_window_program(program, arguments, claim);
    std::perror("veskar: cannot start the window program");
    return 101;
}
