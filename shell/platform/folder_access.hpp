#pragma once
// Access to folders the user chose in the folder chooser, for the page's folder-picker handles.
// Everything goes through the chosen folder's descriptor: names are single entries (never "/",
// ".", ".." or NUL), no link is followed on the way, and a file is only ever written when this
// object created it itself, exclusively, so nothing that was there before is replaced. A new
// file is written unnamed (or under a temporary name) and takes its name only when its stream
// closes, never over anything: an ended program leaves no partial file under a final name.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace veskar::platform {

// A descriptor closed when its holder goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A failure as the page sees it: the DOMException name ("NotFoundError", …, or "TypeError")
// and a message.
struct FolderFault {
    std::string name;
    std::string message;
};

using FolderStatus = std::optional<FolderFault>;  // nullopt = done

template <typename T>
using FolderResult = std::variant<T, FolderFault>;

enum class EntryKind { File, Directory };

struct ListedEntry {
    std::string name;  // the entry's name as stored, any bytes but "/" and NUL
    EntryKind kind;
};

struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

struct OpenedStream {
    std::string id;
    std::uint64_t size = 0;  // the file's size when the stream starts
};

// A folder below a chosen one: the chosen folder's id and the names leading down from it.
struct FolderPath {
    std::string root;
    std::vector<std::string> names;
};

// True for a name that can only mean one entry inside its folder.
bool is_entry_name(std::string_view name);

class FolderAccess {
  public:
    FolderAccess() = default;
    FolderAccess(const FolderAccess&) = delete;
    FolderAccess& operator=(const FolderAccess&) = delete;
    ~FolderAccess();

    // Opens the folder at `path` (the user's choice) and returns its opaque id.
    FolderResult<std::string> add_root(const std::string& path, bool writable);
    // The same for a folder already open (a descriptor handed over by the shell).
    FolderResult<std::string> add_root(UniqueFd folder, bool writable);
    // Forgets every folder and ends every stream (a new page starts with none).
    void clear();

    // Looks up, or with `create` makes, a folder or file called `name` in `dir`. A file is not
    // made here but by its stream's close; a name already held by a file this object did not
    // make gives NoModificationAllowedError, by a folder, link or other kind TypeMismatchError.
    FolderStatus directory(const FolderPath& dir, const std::string& name, bool create);
    FolderStatus file(const FolderPath& dir, const std::string& name, bool create);
    // Removes an entry this object made (a folder with `recursive` only if all of it is its own).
    FolderStatus remove(const FolderPath& dir, const std::string& name, bool recursive);

    // Files and folders in `dir`; links and other kinds are not listed.
    FolderResult<std::vector<ListedEntry>> list(const FolderPath& dir);
    FolderResult<FileFacts> stat(const FolderPath& dir, const std::string& name);
    // Up to `length` bytes from `offset` of a regular file (never blocks on a FIFO).
    FolderResult<std::string> read(const FolderPath& dir, const std::string& name,
                                   std::uint64_t offset, std::size_t length);

    // A writing stream on `name`: a free name gets a new file, named when the stream closes; a
    // file this object made is written in place, its content empty unless `keep`.
    FolderResult<OpenedStream> open_stream(const FolderPath& dir, const std::string& name,
                                           bool keep);
    FolderStatus write(const std::string& stream, std::uint64_t offset, std::string_view bytes);
    // Writes `length` bytes of the file open at `from` (an archive), read at `from_offset`, at
    // `offset` of the stream, without passing them through the page; answers `crc` (a CRC-32)
    // carried on over them. A source that ends early gives NotReadableError.
    FolderResult<std::uint32_t> copy_in(const std::string& stream, std::uint64_t offset, int from,
                                        std::uint64_t from_offset, std::uint64_t length,
                                        std::uint32_t crc);
    FolderStatus truncate(const std::string& stream, std::uint64_t size);
    // Ends the stream; a new file takes its name now, and fails with NoModificationAllowedError
    // (and is gone) when something took the name meanwhile.
    FolderStatus close(const std::string& stream);
    // Ends the stream; a new file is gone, one written in place is left empty unless kept.
    FolderStatus abort(const std::string& stream);

    // Many small new files in one call, each as a stream's open, write and close would make it
    // (unnamed until whole, never over anything); one status per file, in order.
    struct NewFile {
        std::string name;
        std::string_view bytes;
    };
    std::vector<FolderStatus> write_new_files(const FolderPath& dir,
                                              const std::vector<NewFile>& files);

  private:
    using Identity = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;
    struct Root {
        UniqueFd fd;
        bool writable = false;
    };
    struct Stream {
        std::mutex mutex;
        UniqueFd fd;
        bool kept = false;
        // A new file: the folder it goes into and its name there; `temporary` is the name it is
        // written under until then (empty: it is written unnamed).
        UniqueFd folder;
        std::string name;
        std::string temporary;
        ~Stream();
    };

    FolderResult<UniqueFd> open_dir(const FolderPath& dir, bool for_writing);
    std::shared_ptr<Stream> stream(const std::string& id);
    // Runs `op` on the descriptor of the open stream `id`, its lock held; InvalidStateError when
    // the stream is closed.
    template <typename Op>
    auto with_stream(const std::string& id, Op op) -> decltype(op(0));
    bool made_here(const Identity& id) const;
    void remember(const Identity& id);
    FolderStatus remove_tree(int parent, const std::string& name);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Root>> roots_;
    std::map<std::string, std::shared_ptr<Stream>> streams_;
    std::set<Identity> made_;
};

}  // namespace veskar::platform
