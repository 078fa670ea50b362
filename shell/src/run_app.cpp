/*
 * Starts the window program in a fixed order. It first settles the single-instance claim, either
 * inherited from the launcher or made here, and ends at once when the launch was handed over or
 * refused. It then registers the plugins, with the second-instance plugin bound to the claim, and
 * adds the setup and close hooks. Next it builds the application context on its own large-stack
 * thread. Finally it passes that context's settings to the shell and runs the shell.
 */
#include "run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app.hpp"
#include "context_settings.hpp"
#include "context_thread.hpp"
#include "platform/fatal.hpp"
#include "platform/plugins.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_program.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/embedded_assets.hpp"

namespace veskar::shell {

namespace {

using Context = std::shared_ptr<const config::AppContext>;

Context context_thread_entry(const config::AssetTable& table) {
    // The context is shared as const so that it can be passed from the context thread back to the
    // caller.
    return std::make_shared<const config::AppContext>(config::build_app_context(table));
}

}  // namespace

void run_app() {
    // The launcher claimed already; started on its own, the window program claims before
    // anything else starts, so a later launch reaches the running window without waiting for a
    // toolkit it would never use.
    auto inherited = platform::inherited_claim();
    platform::Claim claim = inherited
                                ? *inherited
                                : platform::claim_single_instance(std::string(config::kIdentifier),
                                                                  platform::process_arguments());
    if (claim.result == platform::ClaimResult::HandedOver) {
        // Every open output stream is flushed before the process ends without starting anything.
        std::fflush(nullptr);
        std::exit(0);
    }
    if (claim.result == platform::ClaimResult::Refused) {
        std::fprintf(stderr, "%s\n", platform::kHandoverRefusedNotice);
        std::fflush(nullptr);
        std::exit(platform::kHandoverRefusedExitCode);
    }
    auto builder = platform::ShellBuilder::with_defaults();
    // Each plugin must complete; a failure becomes fatal_stop with the plugin's error message. A
    // FatalStop thrown here reaches main, which returns the fatal exit code.
    for (auto plugin :
         {platform::shell_open_plugin(), platform::dialog_plugin(), platform::fs_plugin(),
          platform::single_instance_plugin(on_second_instance, claim)}) {
        auto done = platform::complete_plugin(std::move(plugin));
        if (!done) platform::fatal_stop("valid plugin: " + done.error().message);
        builder.plugin(std::move(done.value()));
    }
    builder.setup(setup_app);
    builder.on_window_event(hide_on_close);

    const config::AssetTable& table = config::embedded_asset_table();
    auto context = run_on_context_thread<Context>([&table] { return context_thread_entry(table); });
    // A failure on the context thread has already written its report. Here only a notice is added,
    // and the process exits with the fatal code rather than throwing.
    if (!context) {
        platform::write_notice("the application context failed during creation");
        std::exit(platform::kFatalExitCode);
    }

    // The context is moved out of its optional into the shell settings.
    auto shell = platform::build_shell(std::move(builder), shell_settings(*std::move(context)));
    if (!shell) platform::fatal_stop("error while running Veskar: " + shell.error().message);
    shell->run();
}

}  // namespace veskar::shell
