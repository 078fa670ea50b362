#pragma once
// Turns a compress request's path into the list of files to pack.
#include <string>
#include <vector>

#include "launch_payload.hpp"

namespace veskar::shell {

// Walks `folder` depth first in listing order, appending each regular file (links followed),
// its path as the bytes on disk, with the name `prefix` + "/" + its path below the folder ("/"
// only). Folders that lead back to one being walked are skipped; depth is bounded by memory, not by
// the stack.
void collect_folder_files(const std::string& folder, const std::string& prefix,
                          std::vector<CompressEntry>& out);

// A folder: its files named under the folder's own name; a regular file: one entry named by its
// last component ("file" when there is none); anything else: nothing.
std::vector<CompressEntry> collect_compress_entries(const std::string& path);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(const std::string& bytes);

}  // namespace veskar::shell
