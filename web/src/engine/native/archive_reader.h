// One archive held in memory, read through a fresh libarchive reader per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct archive;
struct archive_entry;

namespace veskar::engine {

// Owns a block from malloc: allocation failures stay recoverable (no exceptions here).
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using MallocBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

struct ReaderDeleter {
  void operator()(archive* a) const noexcept;
};
using ReaderHandle = std::unique_ptr<archive, ReaderDeleter>;

enum class LinkKind : std::uint32_t { none = 0, hard = 1, symbolic = 2 };

struct Entry {
  std::int64_t size = 0;   // 0 when the format states none
  std::uint32_t type = 0;  // file-type bits of the mode (mode & 0170000)
  LinkKind link = LinkKind::none;
  std::string path;         // the name's bytes as libarchive gives them
  std::string link_target;  // what a hard or symbolic link points at, as bytes
};

enum class Status { ok, failed };

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD (maximal subparts,
// the same result as a browser's TextDecoder).
std::string decode_utf8_lossy(std::string_view bytes);

class ArchiveReader {
 public:
  // Takes a block of `length` bytes for the archive; null when memory runs out.
  std::uint8_t* reserve(std::size_t length);
  std::uint8_t* data() { return data_.get(); }
  std::size_t length() const { return length_; }

  void use_password(std::string passphrase);

  // 1 true, 0 false, -1 cannot tell; Status::failed when the reader cannot open.
  Status has_encrypted_data(int& answer);

  // Every header in archive order. A header read with a warning is kept and its text
  // recorded; the walk stops at the end or at an error. An error at the very first
  // header fails the listing.
  Status list_files(std::vector<Entry>& entries, std::vector<std::string>& warnings);

  // Reads the data of the first entry whose decoded path equals `path`.
  Status extract(std::string_view path, Entry& entry);
  const std::uint8_t* extracted_data() const { return extracted_.get(); }
  std::size_t extracted_size() const { return extracted_size_; }
  void release_extracted();

  void close();

  // The text of the latest failure (libarchive's own where it gave one).
  const std::string& error() const { return error_; }

 private:
  Status open_reader();
  Status fail(std::string text);
  Status fail_from_reader(const char* fallback);
  template <typename Visit>
  Status walk_headers(Visit&& visit);
  Status read_entry_data(archive_entry* e, std::int64_t declared);

  MallocBuffer data_;
  std::size_t length_ = 0;
  std::string passphrase_;
  bool has_passphrase_ = false;
  ReaderHandle reader_;
  MallocBuffer extracted_;
  std::size_t extracted_size_ = 0;
  std::string error_;
};

}  // namespace veskar::engine
