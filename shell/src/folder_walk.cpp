/*
 * Turns one path into the entries of a new archive. A folder is walked through the platform layer,
 * and each file is named under the folder's own name. A regular file becomes one entry named by
 * its last component. Any other kind of path gives no entries. Names are made valid UTF-8 before
 * they go into the JSON payload.
 */
#include "folder_walk.hpp"

#include <glib.h>

#include <utility>

#include "platform/folder_walk.hpp"

namespace veskar::shell {

namespace {

// A lone "/" is kept so that the root does not become an empty string; "a/b//" becomes "a/b".
std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string last_component(const std::string& path) {
    std::string p = strip_trailing_slashes(path);
    // The root has no last component, so its name is empty.
    if (p == "/") return "";
    auto slash = p.rfind('/');
    // With no slash the whole path is the name; "dir/" first loses its slash and gives "dir".
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The folder's own name for the names of its files: its last component, or the real folder's
// name when the path ends in "." or ".."; empty for the root.
std::string folder_name(const std::string& path) {
    std::string name = last_component(path);
    // These names say nothing about the folder, so the real path is asked instead: "/home/u/.."
    // resolves to "/home" and gives "home". A failed resolve leaves the name empty.
    if (name == "." || name == ".." || name.empty()) {
        const std::string real = platform::real_path(path);
        name = real.empty() ? "" : last_component(real);
        if (name == "/") name.clear();
    }
    return name;
}

}  // namespace

std::string to_valid_utf8(const std::string& bytes) {
    // Valid input is returned as it is; only invalid input is copied through g_utf8_make_valid. A
    // null result gives an empty string.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    g_autofree char* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return fixed ? std::string(fixed) : std::string();
}

void collect_folder_files(const std::string& folder, const std::string& prefix,
                          std::vector<CompressEntry>& out) {
    platform::walk_folder_files(folder, [&](std::string path, std::string relative) {
        // An empty prefix (the root) leaves the names bare. Prefix "docs" and relative "a/b.txt"
        // give "docs/a/b.txt".
        std::string entry_name = prefix.empty() ? std::move(relative) : prefix + "/" + relative;
        out.push_back({std::move(path), to_valid_utf8(entry_name)});
    });
}

std::vector<CompressEntry> collect_compress_entries(const std::string& path) {
    std::vector<CompressEntry> out;
    const platform::PathKind kind = platform::path_kind(path);
    if (kind == platform::PathKind::folder) {
        collect_folder_files(path, folder_name(path), out);
    } else if (kind == platform::PathKind::file) {
        std::string name = last_component(path);
        // A single file's name is not repaired: a name that is not valid UTF-8 is replaced whole
        // by "file".
        bool valid = g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
        if (name.empty() || name == "." || name == ".." || !valid) name = "file";
        out.push_back({path, name});
    }
    return out;
}

}  // namespace veskar::shell
