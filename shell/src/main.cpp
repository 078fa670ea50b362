// The program's entry: names the main thread, guards its stack, runs the start-up routine.
#include "platform/fatal.hpp"
#include "platform/shell.hpp"
#include "run_app.hpp"

int main(int argc, char** argv) {
    veskar::platform::prepare_thread("main");
    veskar::platform::install_out_of_memory_handler();
    veskar::platform::set_process_arguments(argc, argv);
    try {
        veskar::shell::run_app();
    } catch (const veskar::platform::FatalStop&) {
        return veskar::platform::kFatalExitCode;
    }
}
