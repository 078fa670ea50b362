#include "folder_walk.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

namespace veskar::shell {

namespace {

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string last_component(const std::string& path) {
    std::string p = strip_trailing_slashes(path);
    if (p == "/") return "";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The folder's own name for the names of its files: its last component, or the real folder's
// name when the path ends in "." or ".."; empty for the root.
std::string folder_name(const std::string& path) {
    std::string name = last_component(path);
    if (name == "." || name == ".." || name.empty()) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
        name = real ? last_component(real.get()) : "";
        if (name == "/") name.clear();
    }
    return name;
}

}  // namespace

std::string to_valid_utf8(const std::string& bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    g_autofree char* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return fixed ? std::string(fixed) : std::string();
}

void collect_folder_files(const std::string& folder, const std::string& prefix,
                          std::vector<CompressEntry>& out) {
    struct Level {
        DirPtr dir;
        std::string path;
        std::string prefix;
        std::pair<dev_t, ino_t> id;
    };
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DirPtr root(opendir(folder.c_str()));
    if (!root) return;
    std::vector<Level> stack;
    std::set<std::pair<dev_t, ino_t>> open_folders;  // folders being walked, for loops via links
    stack.push_back({std::move(root), folder, prefix, {st.st_dev, st.st_ino}});
    open_folders.insert(stack.back().id);

    while (!stack.empty()) {
        Level& level = stack.back();
        errno = 0;
        dirent* entry = readdir(level.dir.get());
        if (!entry) {
            open_folders.erase(level.id);
            stack.pop_back();
            continue;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(level.path, name);
        std::string entry_name = level.prefix.empty() ? name : level.prefix + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;  // a dangling link or no access
        if (S_ISDIR(st.st_mode)) {
            std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            if (open_folders.contains(id)) continue;
            DirPtr sub(opendir(path.c_str()));
            if (!sub) continue;
            open_folders.insert(id);
            stack.push_back({std::move(sub), std::move(path), std::move(entry_name), id});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({std::move(path), to_valid_utf8(entry_name)});
        }
    }
}

std::vector<CompressEntry> collect_compress_entries(const std::string& path) {
    std::vector<CompressEntry> out;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return out;
    if (S_ISDIR(st.st_mode)) {
        collect_folder_files(path, folder_name(path), out);
    } else if (S_ISREG(st.st_mode)) {
        std::string name = last_component(path);
        bool valid = g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
        if (name.empty() || name == "." || name == ".." || !valid) name = "file";
        out.push_back({path, name});
    }
    return out;
}

}  // namespace veskar::shell
