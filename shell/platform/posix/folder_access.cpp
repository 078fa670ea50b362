/*
 * Gives access to chosen folders, each registered as a root under a random id, with every path
 * walked one name at a time from the root's descriptor and never through a link. Changes are
 * limited: only entries whose identity (device, inode, birth time) this object recorded as made by
 * itself can be rewritten or removed. A new file is created unnamed or under a temporary name and
 * only gets its final name at close, never over an existing name. Open streams sit in a map under
 * random ids; each is looked up under the shared mutex, then used under its own mutex. Failures
 * come back as FolderFault values named after errno.
 */
#include "../folder_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace veskar::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before taking over the other one; self-assignment is
        // skipped so a descriptor is never closed and then kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Accepts a single path component only: empty, ".", ".." and any name with a slash or NUL are
// refused, so a name can never step out of its folder.
bool is_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

FolderFault fault(std::string name, std::string message) {
    return FolderFault{std::move(name), std::move(message)};
}

// Keeps the caller's words followed by the system text, e.g. ENOENT with "cannot open file" gives
// NotFoundError "cannot open file: " plus strerror's message; any errno not listed becomes
// InvalidStateError.
FolderFault from_errno(int error, const std::string& what) {
    std::string text = what + ": " + std::strerror(error);
    switch (error) {
        case ENOENT:
            return fault("NotFoundError", text);
        case ENOTDIR:
        case ELOOP:
        case EISDIR:
            return fault("TypeMismatchError", text);
        case EEXIST:
            return fault("NoModificationAllowedError", text);
        case ENOTEMPTY:
            return fault("InvalidModificationError", text);
        case EACCES:
        case EPERM:
        case EROFS:
            return fault("NotAllowedError", text);
        case ENOSPC:
        case EDQUOT:
            return fault("QuotaExceededError", text);
        default:
            return fault("InvalidStateError", text);
    }
}

std::string random_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // a guessable id is no id
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // Each byte becomes two hex digits, high half first, e.g. 0xa7 gives "a7", so 16 bytes
        // give a 32-character id.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::optional<FolderFault> check_name(const std::string& name) {
    if (is_entry_name(name)) return std::nullopt;
    return fault("TypeError", "Name is not allowed.");
}

struct Facts {
    mode_t mode = 0;
    // Device, inode and birth seconds and nanoseconds compared as one tuple; this is what remember
    // and made_here record and test.
    std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t> identity;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

// Facts of `name` in `dir` (the entry itself, never what a link names), or of `dir` itself when
// `name` is empty.
std::optional<Facts> facts_of(int dir, const char* name, int& error) {
    struct statx sx {};
    // AT_EMPTY_PATH is added only for an empty name, so facts_of(fd, "", ...) describes the
    // descriptor itself; AT_NO_AUTOMOUNT keeps the query from triggering a mount.
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        error = errno;
        return std::nullopt;
    }
    Facts f;
    f.mode = sx.stx_mode;
    dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // The birth time keeps an inode number reused by a later file from passing as ours.
    std::int64_t born_s = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
    // Where the file system reports no birth time both parts are 0, and identity then rests on
    // device and inode alone.
    std::uint32_t born_ns = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0;
    f.identity = {dev, static_cast<ino_t>(sx.stx_ino), born_s, born_ns};
    f.size = sx.stx_size;
    // Milliseconds since the epoch: 12 s and 345678901 ns give 12000 + 345 = 12345.
    f.modified_ms =
        static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
    return f;
}

// Writes at absolute offsets, retrying interrupted calls and continuing after short writes; a
// zero-byte write counts as EIO so the loop cannot spin.
FolderStatus write_all(int fd, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return from_errno(n < 0 ? errno : EIO, "cannot write");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

FolderResult<std::string> FolderAccess::add_root(const std::string& path, bool writable) {
    // O_PATH opens the folder only as a handle for later *at calls, not for reading its contents.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return from_errno(errno, "cannot open the chosen folder");
    return add_root(std::move(fd), writable);
}

FolderResult<std::string> FolderAccess::add_root(UniqueFd folder, bool writable) {
    int error = 0;
    auto f = facts_of(folder.get(), "", error);
    if (!f) return from_errno(error, "cannot use the chosen folder");
    if (!S_ISDIR(f->mode)) return fault("TypeMismatchError", "The chosen entry is not a folder.");
    auto root = std::make_shared<Root>();
    root->fd = std::move(folder);
    root->writable = writable;
    // The returned id is the caller's only handle to this root; open_dir looks the root up by it.
    std::string id = random_id();
    std::lock_guard lock(mutex_);
    roots_[id] = std::move(root);
    return id;
}

FolderAccess::~FolderAccess() { clear(); }

void FolderAccess::clear() {
    // Roots and streams are moved out under the lock and released after it, so Stream destructors
    // that unlink temporary files run without holding mutex_.
    std::map<std::string, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(mutex_);
        roots_.clear();
        streams.swap(streams_);
    }
    // Streams still open end unfinished: their new files go with them.
}

FolderAccess::Stream::~Stream() {
    // Both are set only for a new file made under a temporary name, so dropping an unclosed stream
    // removes that unfinished file; an O_TMPFILE file has no name and goes with its descriptor.
    if (folder && !temporary.empty()) ::unlinkat(folder.get(), temporary.c_str(), 0);
}

FolderResult<UniqueFd> FolderAccess::open_dir(const FolderPath& dir, bool for_writing) {
    std::shared_ptr<Root> root;
    {
        std::lock_guard lock(mutex_);
        auto it = roots_.find(dir.root);
        // The shared_ptr copy keeps the root's descriptor open for this walk even if clear runs
        // meanwhile.
        if (it != roots_.end()) root = it->second;
    }
    if (!root) return fault("InvalidStateError", "This folder is not open.");
    if (for_writing && !root->writable) {
        return fault("NotAllowedError", "The folder was chosen for reading only.");
    }
    // The walk starts from a duplicate, so replacing current step by step never closes the root's
    // own descriptor.
    UniqueFd current(::fcntl(root->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return from_errno(errno, "cannot use the chosen folder");
    for (const auto& name : dir.names) {
        if (auto bad = check_name(name)) return *bad;
        // One step at a time, never through a link.
        UniqueFd next(
            ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return from_errno(errno, "cannot open folder");
        int error = 0;
        auto f = facts_of(next.get(), "", error);
        if (!f) return from_errno(error, "cannot read folder");
        if (!S_ISDIR(f->mode)) return fault("TypeMismatchError", "Not a folder.");
        current = std::move(next);
    }
    // The result is an O_PATH descriptor, usable for *at calls and statx but not for reading or
    // listing directly.
    return current;
}

bool FolderAccess::made_here(const Identity& id) const {
    std::lock_guard lock(mutex_);
    return made_.contains(id);
}

// The recorded identities are the only permission this object has to rewrite or remove an entry.
void FolderAccess::remember(const Identity& id) {
    std::lock_guard lock(mutex_);
    made_.insert(id);
}

FolderStatus FolderAccess::directory(const FolderPath& dir, const std::string& name, bool create) {
    if (auto bad = check_name(name)) return bad;
    auto parent = open_dir(dir, create);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    int pfd = std::get<UniqueFd>(parent).get();
    if (create) {
        // 0777 is reduced by the process umask; if the statx after mkdirat fails, the folder
        // exists but is not remembered and cannot be removed here later.
        if (::mkdirat(pfd, name.c_str(), 0777) == 0) {
            int error = 0;
            if (auto f = facts_of(pfd, name.c_str(), error)) remember(f->identity);
            return std::nullopt;
        }
        // An existing name falls through to the checks below, so creating a folder that already
        // exists succeeds, whoever made it.
        if (errno != EEXIST) return from_errno(errno, "cannot create folder");
    }
    int error = 0;
    auto f = facts_of(pfd, name.c_str(), error);
    if (!f) return from_errno(error, "cannot find folder");
    if (!S_ISDIR(f->mode)) return fault("TypeMismatchError", "The name is not a folder.");
    return std::nullopt;
}

FolderStatus FolderAccess::file(const FolderPath& dir, const std::string& name, bool create) {
    if (auto bad = check_name(name)) return bad;
    auto parent = open_dir(dir, create);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    int pfd = std::get<UniqueFd>(parent).get();
    int error = 0;
    auto f = facts_of(pfd, name.c_str(), error);
    // A free name is all a create needs: the file itself comes with its stream's close.
    if (!f && error == ENOENT && create) return std::nullopt;
    if (!f) return from_errno(error, "cannot find file");
    if (!S_ISREG(f->mode)) return fault("TypeMismatchError", "The name is not a file.");
    // A create on a file made here succeeds without touching it; any other existing file is
    // refused.
    if (create && !made_here(f->identity)) {
        return fault("NoModificationAllowedError",
                     "A file of this name exists already; it is never replaced.");
    }
    return std::nullopt;
}

// Every entry is checked on its own: one child not made here stops the removal with a fault, and
// entries removed before it stay removed.
FolderStatus FolderAccess::remove_tree(int parent, const std::string& name) {
    int error = 0;
    auto f = facts_of(parent, name.c_str(), error);
    if (!f) return from_errno(error, "cannot find entry");
    if (!made_here(f->identity)) {
        return fault("NoModificationAllowedError", "Only entries made here can be removed.");
    }
    if (!S_ISDIR(f->mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) return from_errno(errno, "cannot remove");
        return std::nullopt;
    }
    // Opened O_RDONLY rather than O_PATH so it can be listed; O_NOFOLLOW refuses a link put in the
    // folder's place after the check.
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return from_errno(errno, "cannot open folder");
    // fdopendir takes over the duplicate and closedir closes it, while fd stays open as the parent
    // for removing the children.
    int list_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!d) {
        if (list_fd >= 0) ::close(list_fd);
        return from_errno(errno, "cannot list folder");
    }
    // All names are collected before any removal so unlinking does not disturb the readdir stream.
    std::vector<std::string> children;
    while (dirent* e = ::readdir(d)) {
        std::string child = e->d_name;
        if (child != "." && child != "..") children.push_back(std::move(child));
    }
    ::closedir(d);
    for (const auto& child : children) {
        if (auto bad = remove_tree(fd.get(), child)) return bad;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        return from_errno(errno, "cannot remove folder");
    }
    return std::nullopt;
}

FolderStatus FolderAccess::remove(const FolderPath& dir, const std::string& name, bool recursive) {
    if (auto bad = check_name(name)) return bad;
    auto parent = open_dir(dir, true);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    int pfd = std::get<UniqueFd>(parent).get();
    int error = 0;
    auto f = facts_of(pfd, name.c_str(), error);
    if (!f) return from_errno(error, "cannot find entry");
    if (!made_here(f->identity)) {
        return fault("NoModificationAllowedError", "Only entries made here can be removed.");
    }
    // A folder removed without recursive must be empty; the kernel's ENOTEMPTY then maps to
    // InvalidModificationError.
    if (S_ISDIR(f->mode) && !recursive) {
        if (::unlinkat(pfd, name.c_str(), AT_REMOVEDIR) != 0) {
            return from_errno(errno, "cannot remove folder");
        }
        return std::nullopt;
    }
    // Files and recursive folder removals both go through remove_tree, which repeats the made-here
    // check on the entry.
    return remove_tree(pfd, name);
}

FolderResult<std::vector<ListedEntry>> FolderAccess::list(const FolderPath& dir) {
    auto opened = open_dir(dir, false);
    if (auto* f = std::get_if<FolderFault>(&opened)) return *f;
    // The O_PATH descriptor from open_dir cannot be listed; reopening "." through it gives a
    // readable one for fdopendir.
    int list_fd =
        ::openat(std::get<UniqueFd>(opened).get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!d) {
        int error = errno;
        if (list_fd >= 0) ::close(list_fd);
        return from_errno(error, "cannot list folder");
    }
    std::vector<ListedEntry> out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        // Some file systems give no type in readdir; statx on the entry fills it in, and an entry
        // that cannot be examined is skipped.
        if (type == DT_UNKNOWN) {
            int error = 0;
            auto f = facts_of(::dirfd(d), e->d_name, error);
            if (!f) continue;
            type = S_ISDIR(f->mode) ? DT_DIR : S_ISREG(f->mode) ? DT_REG : DT_UNKNOWN;
        }
        // Only folders and regular files are listed; links, devices, sockets and FIFOs are left
        // out.
        if (type == DT_DIR)
            out.push_back({std::move(name), EntryKind::Directory});
        else if (type == DT_REG)
            out.push_back({std::move(name), EntryKind::File});
    }
    ::closedir(d);
    return out;
}

FolderResult<FileFacts> FolderAccess::stat(const FolderPath& dir, const std::string& name) {
    if (auto bad = check_name(name)) return *bad;
    auto parent = open_dir(dir, false);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    int error = 0;
    auto f = facts_of(std::get<UniqueFd>(parent).get(), name.c_str(), error);
    if (!f) return from_errno(error, "cannot find file");
    if (!S_ISREG(f->mode)) return fault("TypeMismatchError", "The name is not a file.");
    return FileFacts{f->size, f->modified_ms};
}

FolderResult<std::string> FolderAccess::read(const FolderPath& dir, const std::string& name,
                                             std::uint64_t offset, std::size_t length) {
    if (auto bad = check_name(name)) return *bad;
    auto parent = open_dir(dir, false);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    // Non-blocking, so a FIFO put under the name cannot hold the open.
    UniqueFd fd(::openat(std::get<UniqueFd>(parent).get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return from_errno(errno, "cannot open file");
    int error = 0;
    auto f = facts_of(fd.get(), "", error);
    if (!f) return from_errno(error, "cannot read file");
    // The type is checked on the opened descriptor, not the name, so an entry swapped in after the
    // open cannot pass as a file.
    if (!S_ISREG(f->mode)) return fault("TypeMismatchError", "The name is not a file.");
    std::string out;
    // An offset at or past the end gives an empty string, not a fault; the length is clipped to
    // what is left, e.g. size 100, offset 90, length 50 reads 10 bytes.
    if (offset >= f->size) return out;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, f->size - offset)));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return from_errno(errno, "cannot read file");
        // A file that shrank after its size was read ends the loop early, and the result is
        // trimmed to the bytes actually read.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

namespace {

// A new file in `folder` with no name yet (O_TMPFILE), or where the file system offers none,
// under a fresh temporary name, made exclusively. `temporary` is left empty for an unnamed one.
UniqueFd new_file(int folder, std::string& temporary, int& error) {
    // The errors tested below mean the file system or kernel lacks O_TMPFILE and fall back to a
    // named file; any other error is final.
    UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return fd;
    }
    // Up to 8 tries, each with 16 fresh hex digits, e.g. ".veskar-0123456789abcdef.part"; O_EXCL
    // makes a taken name fail with EEXIST and try again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = ".veskar-" + random_id().substr(0, 16) + ".part";
        fd = UniqueFd(::openat(folder, temporary.c_str(),
                               O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0666));
        if (fd || errno != EEXIST) break;
    }
    if (!fd) {
        error = errno;
        // Cleared so no caller unlinks a name this call never made.
        temporary.clear();
    }
    return fd;
}

// Gives the new file its name, never over anything: fails with EEXIST when the name is held.
int name_new_file(int folder, int fd, const std::string& temporary, const std::string& name) {
    if (temporary.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW names the unnamed file; linkat
        // never replaces, so a held name gives EEXIST.
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT) return errno;
        // No /proc: a descriptor can be linked directly with the right capability.
        return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the entry.
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a hard link fails on a held name too.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return 0;
}

}  // namespace

FolderResult<OpenedStream> FolderAccess::open_stream(const FolderPath& dir, const std::string& name,
                                                     bool keep) {
    if (auto bad = check_name(name)) return *bad;
    auto parent = open_dir(dir, true);
    if (auto* f = std::get_if<FolderFault>(&parent)) return *f;
    int pfd = std::get<UniqueFd>(parent).get();
    // A path descriptor first: the entry is checked before anything opens it for writing.
    UniqueFd path_fd(::openat(pfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A free name starts a new-file stream: the file stays unnamed or temporary until close names
    // it, and the parent descriptor moves into the stream for that.
    if (!path_fd && errno == ENOENT) {
        auto s = std::make_shared<Stream>();
        int error = 0;
        s->fd = new_file(pfd, s->temporary, error);
        if (!s->fd) return from_errno(error, "cannot create file");
        s->folder = std::move(std::get<UniqueFd>(parent));
        s->name = name;
        OpenedStream opened{random_id(), 0};
        std::lock_guard lock(mutex_);
        streams_[opened.id] = std::move(s);
        return opened;
    }
    if (!path_fd) return from_errno(errno, "cannot open file");
    int error = 0;
    auto f = facts_of(path_fd.get(), "", error);
    if (!f) return from_errno(error, "cannot read file");
    if (!S_ISREG(f->mode)) return fault("TypeMismatchError", "The name is not a file.");
    if (!made_here(f->identity)) {
        return fault("NoModificationAllowedError",
                     "Only files made here are written; an existing file is never replaced.");
    }
    // Reopening the checked descriptor reaches that very inode, whatever the name holds now.
    std::string self = "/proc/self/fd/" + std::to_string(path_fd.get());
    UniqueFd fd(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) return from_errno(errno, "cannot open file for writing");
    // The identity is checked again on the writable descriptor, so a file replaced between the two
    // opens is refused.
    auto again = facts_of(fd.get(), "", error);
    if (!again || again->identity != f->identity) {
        return fault("InvalidStateError", "The file changed while it was opened.");
    }
    // keep leaves the contents and reports their size as the starting offset; otherwise the file
    // is emptied and the offset is 0.
    if (!keep && ::ftruncate(fd.get(), 0) != 0) return from_errno(errno, "cannot empty file");
    auto s = std::make_shared<Stream>();
    s->fd = std::move(fd);
    s->kept = keep;
    OpenedStream opened{random_id(), keep ? again->size : 0};
    std::lock_guard lock(mutex_);
    streams_[opened.id] = std::move(s);
    return opened;
}

std::shared_ptr<FolderAccess::Stream> FolderAccess::stream(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
}

template <typename Op>
auto FolderAccess::with_stream(const std::string& id, Op op) -> decltype(op(0)) {
    auto s = stream(id);
    if (!s) return fault("InvalidStateError", "The stream is closed.");
    std::lock_guard lock(s->mutex);
    if (!s->fd) return fault("InvalidStateError", "The stream is closed.");
    return op(s->fd.get());
}

FolderStatus FolderAccess::write(const std::string& id, std::uint64_t offset,
                                 std::string_view bytes) {
    return with_stream(id, [&](int fd) { return write_all(fd, offset, bytes); });
}

FolderResult<std::uint32_t> FolderAccess::copy_in(const std::string& id, std::uint64_t offset,
                                                  int from, std::uint64_t from_offset,
                                                  std::uint64_t length, std::uint32_t crc) {
    // Each part read is added to crc with zlib's crc32, so 0 starts a fresh checksum and a
    // previous result continues one across calls.
    return with_stream(id, [&](int fd) -> FolderResult<std::uint32_t> {
        // Kept for the thread: copies come one after another, a megabyte at a time.
        constexpr std::size_t part = 1 << 20;
        static thread_local std::unique_ptr<char[]> buffer(new char[part]);
        while (length > 0) {
            const ssize_t got = ::pread(from, buffer.get(), std::min<std::uint64_t>(length, part),
                                        static_cast<off_t>(from_offset));
            if (got < 0 && errno == EINTR) continue;
            // Reading 0 bytes means the source ended before length bytes came.
            if (got <= 0)
                return fault("NotReadableError", got < 0 ? "The archive could not be read."
                                                         : "The archive is shorter than it was.");
            const auto n = static_cast<std::size_t>(got);
            crc = static_cast<std::uint32_t>(
                crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(n)));
            if (auto bad = write_all(fd, offset, std::string_view(buffer.get(), n))) return *bad;
            // The counters advance together, so a fault midway leaves the earlier parts written.
            offset += n;
            from_offset += n;
            length -= n;
        }
        return crc;
    });
}

FolderStatus FolderAccess::truncate(const std::string& id, std::uint64_t size) {
    return with_stream(id, [&](int fd) -> FolderStatus {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            return from_errno(errno, "cannot truncate");
        return std::nullopt;
    });
}

FolderStatus FolderAccess::close(const std::string& id) {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(id);
        if (it == streams_.end()) return fault("InvalidStateError", "The stream is closed.");
        // The stream leaves the map before any work, so a second close of the same id reports the
        // stream closed.
        s = std::move(it->second);
        streams_.erase(it);
    }
    std::lock_guard lock(s->mutex);
    if (s->folder && s->fd) {
        int error = 0;
        auto f = facts_of(s->fd.get(), "", error);
        if (!f) return from_errno(error, "cannot read the new file");
        // If naming fails the stream is already out of the map, so its destructor removes the
        // temporary file and the unnamed one goes with its descriptor.
        if (int failed = name_new_file(s->folder.get(), s->fd.get(), s->temporary, s->name)) {
            if (failed == EEXIST) {
                return fault("NoModificationAllowedError",
                             "A file of this name appeared meanwhile; it is never replaced.");
            }
            return from_errno(failed, "cannot name the new file");
        }
        s->temporary.clear();  // it has its name now
        // Remembering the identity lets later open_stream, file and remove calls treat this file
        // as made here.
        remember(f->identity);
    }
    int fd = s->fd.release();
    // An EINTR from close is not reported as a failure.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return from_errno(errno, "cannot close");
    return std::nullopt;
}

std::vector<FolderStatus> FolderAccess::write_new_files(const FolderPath& dir,
                                                        const std::vector<NewFile>& files) {
    std::vector<FolderStatus> out;
    out.reserve(files.size());
    auto parent = open_dir(dir, true);
    if (auto* f = std::get_if<FolderFault>(&parent)) {
        // When the folder cannot be opened, each file gets the same fault, so the result keeps one
        // entry per input file in order.
        out.assign(files.size(), *f);
        return out;
    }
    int pfd = std::get<UniqueFd>(parent).get();
    for (const auto& file : files) {
        out.push_back([&]() -> FolderStatus {
            if (auto bad = check_name(file.name)) return bad;
            // Only a free name: a file made here earlier is not written again by this call.
            UniqueFd held(::openat(pfd, file.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (held) {
                return fault("NoModificationAllowedError",
                             "A file of this name exists already; it is never replaced.");
            }
            if (errno != ENOENT) return from_errno(errno, "cannot find file");
            std::string temporary;
            int error = 0;
            UniqueFd fd = new_file(pfd, temporary, error);
            if (!fd) return from_errno(error, "cannot create file");
            // Whatever fails below, the unnamed or temporary file goes with this.
            auto drop = [&] {
                if (!temporary.empty()) ::unlinkat(pfd, temporary.c_str(), 0);
            };
            for (std::size_t done = 0; done < file.bytes.size();) {
                // The fresh descriptor starts at offset 0, so plain writes in sequence fill the
                // file.
                ssize_t n = ::write(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    int failed = n < 0 ? errno : EIO;
                    drop();
                    return from_errno(failed, "cannot write");
                }
                done += static_cast<std::size_t>(n);
            }
            // Facts come from the descriptor before naming, so the identity recorded is that of
            // the file just written.
            auto f = facts_of(fd.get(), "", error);
            if (!f) {
                drop();
                return from_errno(error, "cannot read the new file");
            }
            if (int failed = name_new_file(pfd, fd.get(), temporary, file.name)) {
                drop();
                if (failed == EEXIST) {
                    return fault("NoModificationAllowedError",
                                 "A file of this name appeared meanwhile; it is never replaced.");
                }
                return from_errno(failed, "cannot name the new file");
            }
            remember(f->identity);
            // Closing comes after remember, so a close failure is reported for a file that is
            // already named and remembered.
            if (::close(fd.release()) != 0 && errno != EINTR)
                return from_errno(errno, "cannot close");
            return std::nullopt;
        }());
    }
    return out;
}

// An unknown id is not an error: aborting a stream already closed or aborted succeeds.
FolderStatus FolderAccess::abort(const std::string& id) {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(id);
        if (it == streams_.end()) return std::nullopt;
        s = std::move(it->second);
        streams_.erase(it);
    }
    std::lock_guard lock(s->mutex);
    // A new file goes with its stream (the temporary name is removed with it).
    if (s->fd && !s->folder && !s->kept && ::ftruncate(s->fd.get(), 0) != 0) {
        return from_errno(errno, "cannot discard");
    }
    // Resetting fd closes the descriptor now; the Stream, and any temporary name it holds, goes
    // when the last holder releases it.
    s->fd = UniqueFd();
    return std::nullopt;
}

}  // namespace veskar::platform
