#pragma once
// What the shell needs of the file system to turn a path into files: its kind, its real path,
// and a walk over the regular files below a folder.
#include <functional>
#include <string>

namespace veskar::platform {

enum class PathKind { missing, folder, file, other };

// Links followed; `missing` also when the path cannot be examined.
PathKind path_kind(const std::string& path);

// The absolute path with links resolved; empty when it cannot be resolved.
std::string real_path(const std::string& path);

// Visits each regular file below `folder` (links followed) depth first in listing order, with
// its path and its path below the folder joined by "/". Folders that lead back to one being
// walked are skipped; depth is bounded by memory, not by the stack.
void walk_folder_files(const std::string& folder,
                       const std::function<void(std::string path, std::string relative)>& visit);

}  // namespace veskar::platform
