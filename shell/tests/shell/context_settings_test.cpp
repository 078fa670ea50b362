/*
 * Runs the page-call gate against the compiled-in permission table. A command name is
 * percent-encoded into an ipc URL and sent with a window label. Each call is expected either to
 * dispatch or to be refused with a message naming the decoded command. The ACL returned for a
 * dispatched file read is then probed with sample paths.
 */
#include "context_settings.hpp"

#include <gtest/gtest.h>

#include "platform/page_call.hpp"
#include "veskar/config/permission_table.hpp"

namespace veskar::shell {
namespace {

// The gate with the program's real permission table behind it.
TEST(PageCallGate, WithTheCompiledInPermissionTable) {
    // The built table is shared as a const pointer, the form acl_from_permissions takes.
    auto acl = acl_from_permissions(
        std::make_shared<const config::PermissionTable>(config::build_permission_table()));
    const std::string key = "0123456789abcdefghij";
    // Every call carries the same key the gate is given. Refusals in the table therefore come from
    // the command and the label, as their "not allowed by ACL" messages show.
    auto gate = [&](const std::string& command, std::string label = "main") {
        platform::PageCall call{"ipc://localhost/" + command, key, "{}", "veskar://localhost",
                                std::move(label)};
        return platform::gate_page_call(call, key, acl);
    };
    using K = platform::GateOutcome::Kind;
    struct Case {
        std::string command;
        std::string label;
        K kind;
        std::string message;
    };
    // %3A and %7C are the percent escapes for ':' and '|', so plugin%3Afs%7Cwrite_file is refused
    // as plugin:fs|write_file. The same read_file command that dispatches under "main" is refused
    // under "other", and a bare prefix is refused too.
    for (const auto& c : std::vector<Case>{
             {"plugin%3Afs%7Cread_file", "main", K::Dispatch, ""},
             {"plugin%3Aevent%7Clisten", "main", K::Dispatch, ""},
             {"plugin%3Adialog%7Cmessage", "main", K::Dispatch, ""},
             {"plugin%3Ashell%7Copen", "main", K::Dispatch, ""},
             {"plugin%3Awindow%7Cset_focus", "main", K::Dispatch, ""},
             {"plugin%3Afs%7Cwrite_file", "main", K::Refuse,
              "Command plugin:fs|write_file not allowed by ACL"},
             {"plugin%3Adialog%7Cconfirm", "main", K::Refuse,
              "Command plugin:dialog|confirm not allowed by ACL"},
             {"plugin%3Ashell%7Cexecute", "main", K::Refuse,
              "Command plugin:shell|execute not allowed by ACL"},
             {"plugin%3Afs%7Cread_file", "other", K::Refuse,
              "Command plugin:fs|read_file not allowed by ACL"},
             {"plugin%3A", "main", K::Refuse, "Command plugin: not allowed by ACL"},
         }) {
        auto out = gate(c.command, c.label);
        EXPECT_EQ(out.kind, c.kind) << c.command << " in " << c.label;
        // Only refusals carry a message worth comparing.
        if (c.kind == K::Refuse) {
            EXPECT_EQ(out.message, c.message) << c.command;
        }
    }
    auto read = gate("plugin%3Afs%7Cread_file");
    // admits_path is checked to be set before it is called.
    ASSERT_TRUE(read.acl.admits_path);
    EXPECT_TRUE(read.acl.admits_path("/home/u/a.zip"));
    // Relative paths and names starting with a dot are admitted as well.
    EXPECT_TRUE(read.acl.admits_path("relative/.hidden"));
    // A NUL would cut a C-string match short: never admitted.
    EXPECT_FALSE(read.acl.admits_path(std::string_view("/home/u/a.zip\0x", 15)));
}

}  // namespace
}  // namespace veskar::shell
