#pragma once
// Which targets the open-with-system-handler command accepts.
#include <string>
#include <string_view>

namespace veskar::platform {

inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when `target` matches `pattern` (a GLib regular expression, anchored by the pattern itself).
// A pattern that does not compile accepts nothing.
bool open_target_allowed(std::string_view target, std::string_view pattern = kDefaultOpenPattern);

}  // namespace veskar::platform
