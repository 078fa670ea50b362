/*
 * Maps disk paths, which may be any bytes, to page paths that are valid UTF-8, and back.
 * PathGrants keeps a mutex-guarded count of the disk paths pages may reach. open_emitted_file
 * resolves a page path through those grants and opens only a regular file, checking that it is the
 * same file it examined. The read helpers then load the whole file or a byte range from the
 * descriptor it returned.
 */
#include "../emitted_paths.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace veskar::platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Valid UTF-8 runs are copied as they are, and each stray byte becomes NUL plus two lowercase hex
// digits. "a", byte 0xff, "b" gives "a\0ffb". g_utf8_validate_len also stops at a NUL, so a NUL in
// the output always starts an escape.
std::string page_path_of(std::string_view disk_path) {
    std::string out;
    out.reserve(disk_path.size());
    const char* at = disk_path.data();
    const char* end = at + disk_path.size();
    while (at < end) {
        const char* valid_end = nullptr;
        g_utf8_validate_len(at, static_cast<gsize>(end - at), &valid_end);
        out.append(at, valid_end);
        at = valid_end;
        if (at < end) {
            // One byte that does not belong to a valid sequence (a stray NUL is escaped too).
            auto byte = static_cast<unsigned char>(*at++);
            out.push_back('\0');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

std::optional<std::string> disk_path_of(std::string_view page_path) {
    std::string out;
    out.reserve(page_path.size());
    for (std::size_t i = 0; i < page_path.size(); ++i) {
        if (page_path[i] != '\0') {
            out.push_back(page_path[i]);
            continue;
        }
        // An escape needs two more characters; uppercase hex is refused by hex_value.
        if (i + 2 >= page_path.size()) return std::nullopt;
        int hi = hex_value(page_path[i + 1]);
        int lo = hex_value(page_path[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // One text per path: an escape of a byte that would have crossed as itself is refused.
    if (page_path_of(out) != page_path) return std::nullopt;
    return out;
}

std::string PathGrants::grant(const std::string& disk_path) {
    std::lock_guard lock(mutex_);
    // Grants are counted: a path granted twice stays reachable until it has been withdrawn twice.
    ++disk_paths_[disk_path];
    return page_path_of(disk_path);
}

// Like grant, but it returns no page paths.
void PathGrants::grant_all(std::vector<std::string> disk_paths) {
    std::lock_guard lock(mutex_);
    for (auto& path : disk_paths) ++disk_paths_[std::move(path)];
}

void PathGrants::withdraw(std::string_view page_path) {
    // A malformed page path or one never granted changes nothing.
    auto disk = disk_path_of(page_path);
    if (!disk) return;
    std::lock_guard lock(mutex_);
    auto it = disk_paths_.find(*disk);
    if (it != disk_paths_.end() && --it->second == 0) disk_paths_.erase(it);
}

// A page path resolves only if it decodes and its disk path is currently granted.
std::optional<std::string> PathGrants::resolve(std::string_view page_path) const {
    auto disk = disk_path_of(page_path);
    if (!disk) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!disk_paths_.contains(*disk)) return std::nullopt;
    return disk;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

// The source is left at -1, so only one object ever closes a descriptor.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

EmittedFile open_emitted_file(const PathGrants& grants, std::string_view page_path) {
    EmittedFile file;
    auto shown = [&] { return std::string(page_path); };
    auto disk = grants.resolve(page_path);
    if (!disk) {
        file.error = "forbidden path: " + shown();
        return file;
    }
    // Each fail call returns at once, so the moved-from file is never used again.
    auto fail = [&](std::string_view reason) {
        file.error = std::string(reason) + ": " + shown();
        return std::move(file);
    };
    // Why a path cannot be opened, from the system's own error.
    auto reason_of = [](int error) {
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) return kNoSuchFile;
        if (error == EACCES || error == EPERM) return kPermissionDenied;
        if (error == ENAMETOOLONG) return kNameTooLong;
        return kOpenFailed;
    };
    struct stat before {};
    // stat follows symbolic links; folders and special files are refused before any open.
    if (stat(disk->c_str(), &before) != 0) return fail(reason_of(errno));
    if (S_ISDIR(before.st_mode)) return fail(kIsFolder);
    if (!S_ISREG(before.st_mode)) return fail(kNotRegularFile);
    // O_NONBLOCK: should the path have become a FIFO since the check, the open returns at once.
    FileDescriptor fd(open(disk->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(reason_of(errno));
    struct stat after {};
    if (fstat(fd.get(), &after) != 0) return fail(kOpenFailed);
    // The opened file must be the regular file stat saw, with the same device and inode. Otherwise
    // the path changed between the check and the open, and it is refused.
    if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        return fail(kNotRegularFile);
    }
    file.fd = std::move(fd);
    // Size and identity come from the open descriptor, not from the path.
    file.size = static_cast<std::uint64_t>(after.st_size);
    file.identity = {static_cast<std::uint64_t>(after.st_dev),
                     static_cast<std::uint64_t>(after.st_ino)};
    return file;
}

std::optional<std::string> read_whole_file(const EmittedFile& file) {
    if (!file) return std::nullopt;
    std::string data;
    // The size from open is only a hint for the reserve; reading goes on until end of file, so a
    // file that grew is read in full. EINTR is retried.
    data.reserve(static_cast<std::size_t>(file.size));
    char buf[65536];
    for (;;) {
        // read advances the descriptor's own position, so reading starts wherever earlier reads on
        // this file stopped.
        ssize_t n = read(file.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::optional<std::string> read_file_range(const EmittedFile& file, std::uint64_t offset,
                                           std::uint64_t length) {
    if (!file) return std::nullopt;
    std::string data(static_cast<std::size_t>(length), '\0');
    std::uint64_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's position unchanged. A range past the end comes back
        // shorter: a 100-byte file read at offset 90 for 20 bytes yields 10 bytes, and an offset
        // beyond the end yields an empty string.
        ssize_t n =
            pread(file.fd.get(), data.data() + done, static_cast<std::size_t>(length - done),
                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    data.resize(static_cast<std::size_t>(done));
    return data;
}

}  // namespace veskar::platform
