/*
 * Decides for each page call whether it is dropped, refused with a message for the page, or
 * dispatched with its parsed arguments and grant. A call needs this run's key and the private
 * origin, or it is dropped silently. The command comes from the percent-decoded URI path.
 * Folder-picker commands skip the permission table, other commands must start with "plugin:" and
 * pass the AclCheck, and in every case the arguments must form one JSON object.
 */
#include "page_call.hpp"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace veskar::platform {

std::string origin_of(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

namespace {

bool same_key(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ. An empty header never matches,
    // and neither does any length other than the expected key's.
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> decode_command(std::string_view uri) {
    if (!uri.starts_with(kPageCallPrefix)) return std::nullopt;
    std::string encoded(uri.substr(kPageCallPrefix.size()));
    auto query = encoded.find_first_of("?#");
    if (query != std::string::npos) encoded.resize(query);
    if (encoded.empty()) return std::nullopt;
    // Returns null for a malformed escape and for an escaped NUL.
    g_autofree char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (!decoded) return std::nullopt;
    return std::string(decoded);
}

GateOutcome refuse(std::string command, std::string message) {
    GateOutcome out;
    out.kind = GateOutcome::Kind::Refuse;
    out.command = std::move(command);
    out.message = std::move(message);
    return out;
}

// The arguments are one JSON object; no text at all stands for an empty one.
GateOutcome dispatch(std::string command, std::string_view text, AclDecision acl) {
    nlohmann::json args =
        text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        std::string message = "invalid arguments for " + command;
        return refuse(std::move(command), std::move(message));
    }
    GateOutcome out;
    out.kind = GateOutcome::Kind::Dispatch;
    out.command = std::move(command);
    out.args = std::move(args);
    out.acl = std::move(acl);
    return out;
}

}  // namespace

GateOutcome gate_page_call(const PageCall& call, std::string_view expected_key,
                           const AclCheck& acl) {
    // A call without this run's key is dropped before anything else looks at it.
    if (!call.key_header || !same_key(*call.key_header, expected_key)) return GateOutcome{};
    // Key first, then origin; both failures give Kind::Drop, with no command and no message.
    if (call.origin != kPrivateOrigin) return GateOutcome{};
    auto command = decode_command(call.uri);
    if (!command) return refuse("", "invalid page call address");
    if (command->starts_with(kFolderCallPrefix)) {
        const std::string& text = call.args_header ? *call.args_header : call.body;
        // The grant has no admits_path, which the header defines as admitting no path.
        AclDecision granted;
        granted.allowed = true;
        return dispatch(std::move(*command), text, std::move(granted));
    }
    // Raw bytes reach the folder facility only.
    if (call.args_header) return refuse(*command, "invalid arguments for " + *command);
    if (!command->starts_with("plugin:")) {
        return refuse(*command, "Command " + *command + " not found");
    }
    // Without an AclCheck the default decision is used, and it is not allowed.
    AclDecision decision = acl ? acl(*command, call.origin, call.label) : AclDecision{};
    if (!decision.allowed) {
        std::string text = decision.refusal.empty() ? "Command " + *command + " not allowed by ACL"
                                                    : decision.refusal;
        return refuse(*command, std::move(text));
    }
    return dispatch(std::move(*command), call.body, std::move(decision));
}

}  // namespace veskar::platform
