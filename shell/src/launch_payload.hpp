#pragma once
// JSON texts of the "open-file" and "compress-files" events.
#include <string>
#include <vector>

namespace veskar::shell {

struct CompressEntry {
    std::string path;  // where the page reads the file
    std::string name;  // its name inside the new archive, "/"-separated
    bool operator==(const CompressEntry&) const = default;
};

// Compact JSON string; control characters escaped, everything else (non-ASCII, "/", DEL) as
// UTF-8; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);

std::string open_file_payload(const std::string& path);
std::string compress_files_payload(const std::vector<CompressEntry>& entries);

}  // namespace veskar::shell
