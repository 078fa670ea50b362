#pragma once
// The page's folder-handle operations by name ("dir", "file", "open", "write", …) with their
// arguments as the page-API script sends them, answered from one FolderAccess. The shell serves
// them over the page-call channel; the web process's extension serves them in place.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "folder_access.hpp"

namespace veskar::platform {

// The shell's message to the web process's extension that hands over a chosen folder's
// descriptor (parameter: writable, boolean; answer: the folder's id, "" when refused).
inline constexpr const char* kFolderRootMessage = "veskar-folder-root";
// The function the extension offers to pages of the private origin: (op, JSON args[, bytes]).
inline constexpr const char* kFolderFunction = "__VESKAR_FOLDER__";
// The shell's message that hands over an opened archive's read-only descriptor (parameters: its
// ranged address and size, "(st)"; answer: true when taken), and the function through which the
// page of the private origin then reads it in place: (address, offset, length) -> bytes.
inline constexpr const char* kArchiveMessage = "veskar-archive";
inline constexpr const char* kArchiveFunction = "__VESKAR_ARCHIVE__";

struct FolderReply {
    FolderStatus fault;   // set: the operation failed
    nlohmann::json json;  // the answer, unless `is_bytes`
    std::string bytes;    // the answer of "read"
    bool is_bytes = false;
};

// `bytes` is the body of a "write". "pick" is not served here (it needs the folder chooser).
FolderReply run_folder_op(FolderAccess& folders, std::string_view op, const nlohmann::json& args,
                          std::string_view bytes);

// A name as the page sees it: text, or {"name": shown, "raw": base64} when not UTF-8.
nlohmann::json folder_name_json(const std::string& name);

}  // namespace veskar::platform
