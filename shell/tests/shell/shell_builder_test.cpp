/*
 * Tests the plugin name check, the builder's plugin order and the bootstrap script.
 * complete_plugin refuses only the exact reserved names. A name registered again drops the earlier
 * plugin and appends the new one. Each builder gets its own page call key, written into the script
 * as JSON text.
 */
#include <gtest/gtest.h>

#include "platform/plugins.hpp"
#include "platform/shell.hpp"

namespace veskar::platform {
namespace {

// Sets only the name; every other field stays at its default, which is enough for checks that read
// names.
ShellPlugin named(std::string name) {
    ShellPlugin p;
    p.name = std::move(name);
    return p;
}

TEST(CompletePlugin, RefusesOnlyExactReservedNames) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The match is exact and case-sensitive: "Core" and "core2" pass, as do the names the bundled
    // plugins use.
    for (const auto& c : std::vector<Case>{{"core", false},
                                           {std::string(kPlatformName), false},
                                           {"Core", true},
                                           {"core2", true},
                                           {"shell", true},
                                           {"single-instance", true}}) {
        auto done = complete_plugin(named(c.name));
        EXPECT_EQ(done.ok(), c.ok) << c.name;
        if (!done.ok()) {
            // The refusal's message quotes the rejected name.
            EXPECT_NE(done.error().message.find(c.name), std::string::npos);
        }
    }
}

TEST(ShellBuilderPlugins, KeepRegistrationOrderAndReplaceByName) {
    auto builder = ShellBuilder::with_defaults();
    for (auto p :
         {shell_open_plugin(), dialog_plugin(), fs_plugin(),
          single_instance_plugin([](ShellHandle&, auto, auto) {}, Claim{ClaimResult::Alone})}) {
        builder.plugin(std::move(p));
    }
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"shell", "dialog", "fs", "single-instance"}));
    // Registering "dialog" again removes it from second place and appends it, so the order follows
    // the latest registration.
    builder.plugin(named("dialog"));
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"shell", "fs", "single-instance", "dialog"}));
}

TEST(Bootstrap, CarriesAFreshKeyInsideTheScriptOnly) {
    auto a = ShellBuilder::with_defaults();
    auto b = ShellBuilder::with_defaults();
    EXPECT_NE(a.page_call_key(), b.page_call_key());
    EXPECT_NE(a.bootstrap_script().find("JSON.parse('\"" + a.page_call_key() + "\"')"),
              std::string::npos);
    EXPECT_EQ(a.bootstrap_script().find("__VESKAR_KEY__"), std::string::npos);
    EXPECT_EQ(a.bootstrap_script().find("__VESKAR_OS__"), std::string::npos);
    // Values go in as JSON text inside a single-quoted literal: quotes and backslashes escaped.
    std::string odd = fill_bootstrap("os", "a'b\\c\"d");
    EXPECT_NE(odd.find(R"(JSON.parse('"a\'b\\\\c\\"d"'))"), std::string::npos);
}

}  // namespace
}  // namespace veskar::platform
