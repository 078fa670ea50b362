#pragma once
// What a command line asks of the program: open an archive, or pack a file or folder.
#include <optional>
#include <string>
#include <vector>

namespace veskar::shell {

enum class LaunchKind { Open, Compress };

struct LaunchRequest {
    LaunchKind kind = LaunchKind::Open;
    std::string path;  // one argument, unchanged (may be relative or empty)
    bool operator==(const LaunchRequest&) const = default;
};

// Reads an argument list (program name first). "--compress" anywhere selects Compress; the path
// is the first later argument that is empty or does not begin with "-".
std::optional<LaunchRequest> parse_launch_request(const std::vector<std::string>& args);

// A relative path of a later launch names a file in that launch's working directory.
std::string resolve_against(const std::string& path, const std::string& working_directory);

}  // namespace veskar::shell
