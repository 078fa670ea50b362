/*
 * Reads the kind and path of a launch from its arguments, and resolves a relative path against a
 * later launch's working directory.
 */
#include "launch_request.hpp"

#include <algorithm>

namespace veskar::shell {

std::optional<LaunchRequest> parse_launch_request(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    bool compress = std::find(args.begin(), args.end(), "--compress") != args.end();
    // The search starts after the program name: {"veskar", "--compress", "a.txt"} gives Compress
    // with path "a.txt". Arguments made only of flags give nullopt.
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (it->empty() || it->front() != '-') {
            return LaunchRequest{compress ? LaunchKind::Compress : LaunchKind::Open, *it};
        }
    }
    return std::nullopt;
}

std::string resolve_against(const std::string& path, const std::string& working_directory) {
    // Empty or absolute paths, and an unknown working directory, leave the path unchanged. "/tmp/"
    // with "a" gives "/tmp/a", with no doubled slash.
    if (path.empty() || path.front() == '/' || working_directory.empty()) return path;
    if (working_directory.back() == '/') return working_directory + path;
    return working_directory + "/" + path;
}

}  // namespace veskar::shell
