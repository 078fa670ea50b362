#pragma once
// Paths the shell hands to the page ("open-file", "compress-files"): the only files the page may
// read, and the one place where a path as the page names it becomes a file on disk.
//
// A Linux file name is any bytes but NUL, while the page works in Unicode text. A byte that is not
// part of valid UTF-8 therefore crosses as NUL followed by two lower-case hex digits. NUL never
// occurs in a real path, so the form is unambiguous and every emitted path reads back exactly;
// a path that is valid UTF-8 crosses unchanged. The page shows such a name lossy.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {

// The text under which the page names a path on disk.
std::string page_path_of(std::string_view disk_path);
// The path on disk that a page text stands for; nothing for a text that page_path_of never makes.
std::optional<std::string> disk_path_of(std::string_view page_path);

class PathGrants {
  public:
    // Lets the page read the file; returns the text under which the page names it. Each grant
    // counts: a path emitted twice stays readable until both grants are withdrawn.
    std::string grant(const std::string& disk_path);
    // Grants each path, as grant() does, under one lock.
    void grant_all(std::vector<std::string> disk_paths);
    // Ends one grant of the path the page text names (the page let go of what it opened there).
    void withdraw(std::string_view page_path);
    // The file on disk that the page text names, while the shell's grant of it lasts.
    std::optional<std::string> resolve(std::string_view page_path) const;
    bool allowed(std::string_view page_path) const { return resolve(page_path).has_value(); }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> disk_paths_;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Which file a path led to: a file put in its place later is another one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline constexpr std::string_view kNoSuchFile = "no such file";
inline constexpr std::string_view kIsFolder = "is a folder";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kPermissionDenied = "permission denied";
inline constexpr std::string_view kNameTooLong = "name too long";
inline constexpr std::string_view kOpenFailed = "failed to open file at path";

struct EmittedFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
    FileIdentity identity;
    std::string error;  // empty when the file is open
    explicit operator bool() const { return error.empty(); }
};

// Opens an emitted path for reading. Anything but a regular file (a FIFO, a device, a folder) is
// refused before it is opened, and the open itself cannot block; a path swapped for something
// else between the check and the open is refused too. The error starts with one of the reasons
// below, then ": " and the page path, so the page can say why in the user's language.
EmittedFile open_emitted_file(const PathGrants& grants, std::string_view page_path);

// Reads an opened file whole; nothing when a read fails.
std::optional<std::string> read_whole_file(const EmittedFile& file);

// Reads up to `length` bytes from `offset` (fewer at the file's end); nothing when a read fails.
std::optional<std::string> read_file_range(const EmittedFile& file, std::uint64_t offset,
                                           std::uint64_t length);

}  // namespace veskar::platform
