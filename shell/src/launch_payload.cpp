/*
 * Builds the JSON payload texts of the launch events. Both payloads go through one compact dump
 * that never throws on bad bytes.
 */
#include "launch_payload.hpp"

#include <nlohmann/json.hpp>

namespace veskar::shell {

namespace {
std::string dump(const nlohmann::json& value) {
    // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII as UTF-8. The
    // replace handler writes U+FFFD for invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string json_string(const std::string& text) { return dump(nlohmann::json(text)); }

std::string open_file_payload(const std::string& path) { return json_string(path); }

std::string compress_files_payload(const std::vector<CompressEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    // Each entry becomes a two-element array of [path, name].
    for (const auto& e : entries) list.push_back(nlohmann::json::array({e.path, e.name}));
    return dump(list);
}

}  // namespace veskar::shell
