#pragma once
// Gatekeeping of page calls (POST ipc://localhost/<command>): key, origin, permission table.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ranged_files.hpp"

namespace veskar::platform {

inline constexpr std::string_view kPrivateOrigin = "veskar://localhost";
inline constexpr std::string_view kPageCallPrefix = "ipc://localhost/";
inline constexpr std::string_view kPageCallKeyHeader = "Veskar-Invoke-Key";
// A call whose body is raw bytes carries its JSON arguments in this header instead.
inline constexpr std::string_view kPageCallArgsHeader = "Veskar-Invoke-Args";
// The web view's own folder-picker facility: what a browser offers every page, so it answers
// without the shell's permission table (each folder it reaches is one the user chose).
inline constexpr std::string_view kFolderCallPrefix = "webview:folder|";

struct AclDecision {
    bool allowed = false;
    std::string refusal;  // the text the page receives when not allowed
    // For commands that take a path: whether the grant's scope admits it (unset: admits none).
    std::function<bool(std::string_view path)> admits_path;
};

// command key, caller origin, window label → decision.
using AclCheck = std::function<AclDecision(std::string_view key, std::string_view origin,
                                           std::string_view label)>;

struct PageCall {
    std::string uri;                        // as requested
    std::optional<std::string> key_header;  // value of the key header, if sent
    std::string body;                       // JSON text, or the bytes of a binary call
    std::string origin;                     // taken from the web view, never from the request
    std::string label;                      // window label of the web view
    std::optional<std::string> args_header = std::nullopt;  // set exactly for a binary call
};

struct GateOutcome {
    enum class Kind { Drop, Refuse, Dispatch };
    Kind kind = Kind::Drop;
    std::string command;  // decoded command key
    std::string message;  // refusal text
    nlohmann::json args;  // parsed body for Dispatch
    AclDecision acl;      // the grant for Dispatch
};

// Origin ("scheme://host[:port]") of an absolute URI, or "" when it has none.
std::string origin_of(std::string_view uri);

GateOutcome gate_page_call(const PageCall& call, std::string_view expected_key,
                           const AclCheck& acl);

}  // namespace veskar::platform
