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
    disk_paths_.insert(disk_path);
    return page_path_of(disk_path);
}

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
    struct stat before {};
    if (stat(disk->c_str(), &before) != 0) {
        file.error = "failed to open file at path: " + shown();
        return file;
    }
    if (!S_ISREG(before.st_mode)) {
        file.error = "not a regular file: " + shown();
        return file;
    }
    // O_NONBLOCK: should the path have become a FIFO since the check, the open returns at once.
    FileDescriptor fd(open(disk->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat after {};
    if (fd.get() < 0 || fstat(fd.get(), &after) != 0) {
        file.error = "failed to open file at path: " + shown();
        return file;
    }
    if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        file.error = "not a regular file: " + shown();
        return file;
    }
    file.fd = std::move(fd);
    file.size = static_cast<std::uint64_t>(after.st_size);
    file.identity = {static_cast<std::uint64_t>(after.st_dev),
                     static_cast<std::uint64_t>(after.st_ino)};
    return file;
}

std::optional<std::string> read_whole_file(const EmittedFile& file) {
    if (!file) return std::nullopt;
    std::string data;
    data.reserve(static_cast<std::size_t>(file.size));
    char buf[65536];
    for (;;) {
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
