/*
 * Reports the regular files beneath a folder, following symbolic links, using an explicit stack of
 * open directory streams instead of recursion; it also says what kind of thing a path names and
 * resolves a path to its absolute form. Each stack level owns its DIR handle through DirPtr, so
 * popping a level closes it. The device and inode of every folder on the stack are kept in a set,
 * so a link back to an ancestor is skipped; the same folder reached through two sibling branches
 * is walked twice. Each file is reported with its joined path and its path relative to the
 * starting folder.
 */
#include "../folder_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace veskar::platform {

namespace {

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// An empty folder yields the bare name, and a trailing slash is not doubled: "a/" and "b" give
// "a/b".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

PathKind path_kind(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder reports folder and a dangling link reports
    // missing.
    if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::missing;
    if (S_ISDIR(st.st_mode)) return PathKind::folder;
    if (S_ISREG(st.st_mode)) return PathKind::file;
    return PathKind::other;
}

std::string real_path(const std::string& path) {
    // With a null buffer, realpath allocates the result with malloc, so free is the deleter; an
    // empty result means the path could not be resolved.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

void walk_folder_files(const std::string& folder,
                       const std::function<void(std::string path, std::string relative)>& visit) {
    struct Level {
        DirPtr dir;
        std::string path;
        std::string relative;
        std::pair<dev_t, ino_t> id;
    };
    struct stat st {};
    // The root must itself be a folder after following links, or nothing is visited.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DirPtr root(opendir(folder.c_str()));
    if (!root) return;
    std::vector<Level> stack;
    std::set<std::pair<dev_t, ino_t>> open_folders;  // folders being walked, for loops via links
    // The root's relative path is empty, so its entries are reported by name alone: "x.txt", then
    // "sub/x.txt".
    stack.push_back({std::move(root), folder, "", {st.st_dev, st.st_ino}});
    open_folders.insert(stack.back().id);

    while (!stack.empty()) {
        Level& level = stack.back();
        errno = 0;
        dirent* entry = readdir(level.dir.get());
        // The end of the folder and a read error both finish this level. Its id leaves the set, so
        // the folder can be entered again from another branch.
        if (!entry) {
            open_folders.erase(level.id);
            stack.pop_back();
            continue;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(level.path, name);
        std::string relative = level.relative.empty() ? name : level.relative + "/" + name;
        // stat follows links, so linked folders and files are walked as if they were real ones.
        if (stat(path.c_str(), &st) != 0) continue;  // a dangling link or no access
        if (S_ISDIR(st.st_mode)) {
            std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            // Skipping a folder that is already open on the stack stops a link to an ancestor from
            // looping forever.
            if (open_folders.contains(id)) continue;
            DirPtr sub(opendir(path.c_str()));
            if (!sub) continue;
            open_folders.insert(id);
            stack.push_back({std::move(sub), std::move(path), std::move(relative), id});
        } else if (S_ISREG(st.st_mode)) {
            visit(std::move(path), std::move(relative));
        }
    }
}

}  // namespace veskar::platform
