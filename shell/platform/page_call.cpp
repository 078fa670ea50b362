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

}  // namespace

GateOutcome gate_page_call(const PageCall& call, std::string_view expected_key,
                           const AclCheck& acl) {
    // A call without this run's key is dropped before anything else looks at it.
    if (!call.key_header || !same_key(*call.key_header, expected_key)) return GateOutcome{};
    if (call.origin != kPrivateOrigin) return GateOutcome{};
    auto command = decode_command(call.uri);
    if (!command) return refuse("", "invalid page call address");
    if (command->starts_with(kFolderCallPrefix)) {
        const std::string& text = call.args_header ? *call.args_header : call.body;
        nlohmann::json args = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            return refuse(*command, "invalid arguments for " + *command);
        }
        GateOutcome out;
        out.kind = GateOutcome::Kind::Dispatch;
        out.command = std::move(*command);
        out.args = std::move(args);
        out.acl.allowed = true;
        return out;
    }
    // Raw bytes reach the folder facility only.
    if (call.args_header) return refuse(*command, "invalid arguments for " + *command);
    if (!command->starts_with("plugin:")) {
        return refuse(*command, "Command " + *command + " not found");
    }
    AclDecision decision = acl ? acl(*command, call.origin, call.label) : AclDecision{};
    if (!decision.allowed) {
        std::string text = decision.refusal.empty() ? "Command " + *command + " not allowed by ACL"
                                                    : decision.refusal;
        return refuse(*command, std::move(text));
    }
    nlohmann::json args = nlohmann::json::object();
    if (!call.body.empty()) {
        args = nlohmann::json::parse(call.body, nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            return refuse(*command, "invalid arguments for " + *command);
        }
    }
    GateOutcome out;
    out.kind = GateOutcome::Kind::Dispatch;
    out.command = std::move(*command);
    out.args = std::move(args);
    out.acl = std::move(decision);
    return out;
}

std::string RangedFiles::address_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(path); it != by_path_.end())
        return std::string(kPrefix) + it->second;
    std::array<std::uint8_t, 16> bytes{};
    // An address a page script could guess would expose the file: refuse to go on without one.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (std::uint8_t b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    by_token_[token] = path;
    by_path_[path] = token;
    return std::string(kPrefix) + token;
}

std::optional<std::string> RangedFiles::path_of(std::string_view address_path) const {
    if (!address_path.starts_with(kPrefix)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = by_token_.find(std::string(address_path.substr(kPrefix.size())));
    if (it == by_token_.end()) return std::nullopt;
    return it->second;
}

namespace {
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}
}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || size == 0) return std::nullopt;
    std::string_view spec = header.substr(unit.size());
    auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return std::nullopt;
    auto first = decimal(spec.substr(0, dash));
    if (!first || *first >= size) return std::nullopt;
    std::string_view rest = spec.substr(dash + 1);
    std::uint64_t last = size - 1;
    if (!rest.empty()) {
        auto parsed = decimal(rest);
        if (!parsed || *parsed < *first) return std::nullopt;
        last = std::min(*parsed, size - 1);
    }
    return ByteRange{*first, last};
}

}  // namespace veskar::platform
