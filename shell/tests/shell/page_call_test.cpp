/*
 * Tests the gate that judges every call from the web page before any command runs. A call lacking
 * the exact key, or from any origin other than the page's own, is dropped without reply. A call
 * that passes those checks but names an ungranted or unknown command, a bad address or bad
 * arguments is refused with a message. Otherwise the gate dispatches with the percent-decoded
 * command name. The ACL is a callback, so the table below supplies its own grants. Key generation
 * and origin extraction are checked separately.
 */
#include "platform/page_call.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/page_key.hpp"

namespace veskar::platform {
namespace {

// Z85 turns every 4 bytes into 5 characters, so 16 bytes give 20. The expected text is the
// standard's published example.
TEST(PageCallKey, IsZ85OfSixteenFreshBytes) {
    // The example of the Z85 standard.
    std::array<std::uint8_t, 16> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                          0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorldHelloWorld");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string key = make_page_call_key();
        EXPECT_EQ(key.size(), 20u);
        // Keys must never contain a double quote, single quote or backslash.
        EXPECT_EQ(key.find_first_of("\"'\\"), std::string::npos);
        seen.insert(key);
    }
    // Fifty keys, all distinct, show each call draws fresh bytes.
    EXPECT_EQ(seen.size(), 50u);
}

// Same 20-character length as a generated key.
constexpr std::string_view kKey = "0123456789abcdefghij";

// Grants only fs read_file and event listen, and only to kPrivateOrigin in the window labelled
// "main". read_file also gets a path check that admits every path. Anything else is refused with
// the same wording in each case.
AclCheck table_like_acl() {
    return [](std::string_view key, std::string_view origin, std::string_view label) {
        AclDecision d;
        bool granted = key == "plugin:fs|read_file" || key == "plugin:event|listen";
        if (granted && origin == kPrivateOrigin && label == "main") {
            d.allowed = true;
            if (key == "plugin:fs|read_file") d.admits_path = [](std::string_view) { return true; };
        } else {
            d.refusal = "Command " + std::string(key) + " not allowed by ACL";
        }
        return d;
    };
}

// The defaults build a call that passes the key and origin checks: the right key, the page's
// origin, the main window and an empty object body.
PageCall call(std::string uri, std::optional<std::string> key = std::string(kKey),
              std::string body = "{}", std::string origin = "veskar://localhost",
              std::string label = "main") {
    return PageCall{std::move(uri), std::move(key), std::move(body), std::move(origin),
                    std::move(label)};
}

// Raw bytes in the body, the arguments in their header.
PageCall binary_call(std::string uri, std::string args, std::string origin = "veskar://localhost") {
    PageCall c =
        call(std::move(uri), std::string(kKey), std::string("\0\xff raw", 6), std::move(origin));
    c.args_header = std::move(args);
    return c;
}

struct GateCase {
    const char* title;
    PageCall call;
    GateOutcome::Kind kind;
    std::string command_or_message;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.title; }

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, DecidesBeforeAnyCommandRuns) {
    const auto& c = GetParam();
    // The command is only checked on Dispatch and the message only on Refuse, since the other
    // field is not compared for those kinds.
    GateOutcome out = gate_page_call(c.call, kKey, table_like_acl());
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind == GateOutcome::Kind::Dispatch) {
        EXPECT_EQ(out.command, c.command_or_message);
    }
    if (c.kind == GateOutcome::Kind::Refuse) {
        EXPECT_EQ(out.message, c.command_or_message);
    }
}

using K = GateOutcome::Kind;

// Key and origin come first: a missing, wrong or prefix-only key is dropped, and so is any origin
// that merely starts like the page's. Commands may arrive escaped or unescaped. An escape that is
// cut short or decodes to NUL makes the address invalid. webview:folder commands dispatch without
// an ACL grant but still need the key and origin, and only they may carry raw bytes. Plugin
// commands need a JSON object body.
INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(
        GateCase{"granted read", call("ipc://localhost/plugin%3Afs%7Cread_file"), K::Dispatch,
                 "plugin:fs|read_file"},
        GateCase{"unescaped key works too", call("ipc://localhost/plugin:event|listen"),
                 K::Dispatch, "plugin:event|listen"},
        GateCase{"no key is dropped", call("ipc://localhost/plugin%3Afs%7Cread_file", std::nullopt),
                 K::Drop, ""},
        GateCase{
            "wrong key is dropped",
            call("ipc://localhost/plugin%3Afs%7Cread_file", std::string("0123456789abcdefghiX")),
            K::Drop, ""},
        GateCase{"key prefix is dropped",
                 call("ipc://localhost/plugin%3Afs%7Cread_file", std::string("0123456789")),
                 K::Drop, ""},
        GateCase{"other origin is dropped",
                 call("ipc://localhost/plugin%3Afs%7Cread_file", std::string(kKey), "{}",
                      "https://evil.test"),
                 K::Drop, ""},
        GateCase{"look-alike origin is dropped",
                 call("ipc://localhost/plugin%3Afs%7Cread_file", std::string(kKey), "{}",
                      "veskar://localhost.evil"),
                 K::Drop, ""},
        GateCase{"not granted", call("ipc://localhost/plugin%3Afs%7Cwrite_file"), K::Refuse,
                 "Command plugin:fs|write_file not allowed by ACL"},
        GateCase{"other window",
                 call("ipc://localhost/plugin%3Afs%7Cread_file", std::string(kKey), "{}",
                      "veskar://localhost", "other"),
                 K::Refuse, "Command plugin:fs|read_file not allowed by ACL"},
        GateCase{"own command", call("ipc://localhost/hello"), K::Refuse,
                 "Command hello not found"},
        GateCase{"bad escape", call("ipc://localhost/plugin%3"), K::Refuse,
                 "invalid page call address"},
        GateCase{"escaped NUL", call("ipc://localhost/plugin%00x"), K::Refuse,
                 "invalid page call address"},
        GateCase{"body not an object",
                 call("ipc://localhost/plugin%3Aevent%7Clisten", std::string(kKey), "[1]"),
                 K::Refuse, "invalid arguments for plugin:event|listen"},
        GateCase{"folder facility needs no grant", call("ipc://localhost/webview%3Afolder%7Cpick"),
                 K::Dispatch, "webview:folder|pick"},
        GateCase{"folder write with raw bytes",
                 binary_call("ipc://localhost/webview%3Afolder%7Cwrite", R"({"stream":"s"})"),
                 K::Dispatch, "webview:folder|write"},
        GateCase{"folder call from another origin is dropped",
                 binary_call("ipc://localhost/webview%3Afolder%7Cwrite", "{}", "https://evil.test"),
                 K::Drop, ""},
        GateCase{"folder call without the key is dropped",
                 call("ipc://localhost/webview%3Afolder%7Cpick", std::nullopt), K::Drop, ""},
        GateCase{"folder arguments not JSON",
                 binary_call("ipc://localhost/webview%3Afolder%7Cwrite", "{"), K::Refuse,
                 "invalid arguments for webview:folder|write"},
        GateCase{"raw bytes to a plugin command",
                 binary_call("ipc://localhost/plugin%3Aevent%7Clisten", "{}"), K::Refuse,
                 "invalid arguments for plugin:event|listen"},
        GateCase{"body not JSON",
                 call("ipc://localhost/plugin%3Aevent%7Clisten", std::string(kKey), "{"), K::Refuse,
                 "invalid arguments for plugin:event|listen"}),
    [](const auto& info) {
        // Same name cleanup as the launch request table.
        std::string name = info.param.title;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Keeps scheme and host, and cuts at the first path, query or fragment character. A URL without
// "://" gives an empty origin.
TEST(OriginOf, CutsPathQueryAndFragment) {
    EXPECT_EQ(origin_of("veskar://localhost/index.html?x#y"), "veskar://localhost");
    EXPECT_EQ(origin_of("veskar://localhost"), "veskar://localhost");
    EXPECT_EQ(origin_of("veskar://localhost#frag"), "veskar://localhost");
    EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace veskar::platform
