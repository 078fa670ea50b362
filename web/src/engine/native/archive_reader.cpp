#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstring>
#include <utility>

namespace veskar::engine {

void ReaderDeleter::operator()(archive* a) const noexcept { archive_read_free(a); }

namespace {

constexpr std::size_t first_block = 64 * 1024;
// A declared size is only a hint: never reserve more than this up front.
constexpr std::size_t largest_first_block = 64 * 1024 * 1024;
constexpr const char* out_of_memory = "Out of memory: the entry does not fit in the engine's memory";

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// libarchive gives names in the locale's multibyte form; the wide or UTF-8 forms are
// only tried when it has none.
std::string pathname_of(archive_entry* e) {
  if (const char* p = archive_entry_pathname(e)) return p;
  if (const char* p = archive_entry_pathname_utf8(e)) return p;
  return {};
}

Entry entry_of(archive* a, archive_entry* e) {
  Entry out;
  out.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  out.type = static_cast<std::uint32_t>(archive_entry_filetype(e)) & 0170000u;
  // ar members are all regular files, but libarchive takes their mode field whole, and
  // deterministic ar writes bare permissions there: without this they would vanish.
  if (out.type == 0 && (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR)
    out.type = AE_IFREG;
  out.path = pathname_of(e);
  // A tar hard link is a regular file by its mode: only its target tells it apart.
  if (const char* target = archive_entry_hardlink(e)) {
    out.link = LinkKind::hard;
    out.link_target = target;
  } else if (const char* target = archive_entry_symlink(e)) {
    out.link = LinkKind::symbolic;
    out.link_target = target;
  }
  return out;
}

void set_engine_locale() {
  // Names come back as UTF-8 only under a UTF-8 locale; hosts without en_US get C.UTF-8.
  if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
}

void enable_formats(archive* a) {
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_compress(a);
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_rpm(a);
  archive_read_support_filter_uu(a);
  archive_read_support_filter_xz(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_ar(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_empty(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_mtree(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_warc(a);
  archive_read_support_format_zip(a);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_code_point(out, 0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The broken sequence becomes one U+FFFD; this byte starts afresh.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_code_point(out, 0xFFFD);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_code_point(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) append_code_point(out, 0xFFFD);
  return out;
}

std::uint8_t* ArchiveReader::reserve(std::size_t length) {
  close();
  data_.reset(static_cast<std::uint8_t*>(std::malloc(length ? length : 1)));
  if (!data_) return nullptr;
  length_ = length;
  return data_.get();
}

void ArchiveReader::use_password(std::string passphrase) {
  passphrase_ = std::move(passphrase);
  has_passphrase_ = true;
}

void ArchiveReader::release_extracted() {
  extracted_.reset();
  extracted_size_ = 0;
}

void ArchiveReader::close() {
  reader_.reset();
  release_extracted();
  data_.reset();
  length_ = 0;
}

Status ArchiveReader::fail(std::string text) {
  error_ = std::move(text);
  return Status::failed;
}

Status ArchiveReader::fail_from_reader(const char* fallback) {
  const char* text = reader_ ? archive_error_string(reader_.get()) : nullptr;
  return fail(text && *text ? text : fallback);
}

Status ArchiveReader::open_reader() {
  reader_.reset();
  release_extracted();
  set_engine_locale();
  reader_.reset(archive_read_new());
  if (!reader_) return fail("Out of memory");
  archive* a = reader_.get();
  enable_formats(a);
  if (has_passphrase_ && archive_read_add_passphrase(a, passphrase_.c_str()) != ARCHIVE_OK)
    return fail_from_reader("Cannot use the password");
  static const std::uint8_t nothing[1] = {0};
  const void* bytes = data_ ? static_cast<const void*>(data_.get()) : nothing;
  // A warning leaves the reader usable; anything worse is an open error.
  if (archive_read_open_memory(a, bytes, length_) < ARCHIVE_WARN)
    return fail_from_reader("Cannot open the archive");
  return Status::ok;
}

Status ArchiveReader::has_encrypted_data(int& answer) {
  if (open_reader() != Status::ok) return Status::failed;
  archive_entry* e = nullptr;
  // The outcome does not matter: the format reader knows what it knows by now.
  (void)archive_read_next_header(reader_.get(), &e);
  const int r = archive_read_has_encrypted_entries(reader_.get());
  answer = r > 0 ? 1 : r == 0 ? 0 : -1;
  return Status::ok;
}

// Opens a fresh reader and hands each header to `visit` until it returns false. A warning does not
// end the walk; an error ends it quietly after the first entry, and at the first header it is an
// open error.
template <typename Visit>
Status ArchiveReader::walk_headers(Visit&& visit) {
  if (open_reader() != Status::ok) return Status::failed;
  archive* a = reader_.get();
  archive_entry* e = nullptr;
  for (bool first = true;; first = false) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (first) return fail_from_reader("Cannot read the archive");
      break;
    }
    if (!visit(e, r == ARCHIVE_WARN)) break;
  }
  return Status::ok;
}

Status ArchiveReader::list_files(std::vector<Entry>& entries, std::vector<std::string>& warnings) {
  entries.clear();
  warnings.clear();
  return walk_headers([&](archive_entry* e, bool warned) {
    archive* a = reader_.get();
    if (warned) {
      const char* text = archive_error_string(a);
      warnings.emplace_back(text ? text : "");
    }
    entries.push_back(entry_of(a, e));
    (void)archive_read_data_skip(a);
    return true;
  });
}

Status ArchiveReader::extract(std::string_view path, Entry& entry) {
  bool matched = false;
  Status read = Status::ok;
  const Status walked = walk_headers([&](archive_entry* e, bool) {
    archive* a = reader_.get();
    Entry found = entry_of(a, e);
    if (decode_utf8_lossy(found.path) != path) {
      (void)archive_read_data_skip(a);
      return true;
    }
    matched = true;
    read = read_entry_data(e, found.size);
    if (read == Status::ok) entry = std::move(found);
    return false;
  });
  if (walked != Status::ok) return walked;
  if (!matched) return fail("No entry with this path in the archive");
  return read;
}

Status ArchiveReader::read_entry_data(archive_entry* e, std::int64_t declared) {
  archive* a = reader_.get();
  std::size_t capacity = first_block;
  if (declared > 0 && static_cast<std::uint64_t>(declared) < largest_first_block)
    capacity = static_cast<std::size_t>(declared);
  else if (declared > 0)
    capacity = largest_first_block;
  MallocBuffer buffer(static_cast<std::uint8_t*>(std::malloc(capacity)));
  if (!buffer) return fail(out_of_memory);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Full: look ahead before growing, so an exact declared size costs no copy.
      std::uint8_t probe[16 * 1024];
      const la_ssize_t n = archive_read_data(a, probe, sizeof probe);
      if (n < 0) return fail_from_reader("Cannot read the entry's data");
      if (n == 0) break;
      const auto more = static_cast<std::size_t>(n);
      std::size_t grown = capacity < SIZE_MAX / 2 ? capacity * 2 : SIZE_MAX;
      if (grown - used < more) return fail(out_of_memory);
      auto* bigger = static_cast<std::uint8_t*>(std::realloc(buffer.get(), grown));
      if (!bigger) return fail(out_of_memory);
      (void)buffer.release();
      buffer.reset(bigger);
      capacity = grown;
      std::memcpy(buffer.get() + used, probe, more);
      used += more;
      continue;
    }
    const la_ssize_t n = archive_read_data(a, buffer.get() + used, capacity - used);
    if (n < 0) return fail_from_reader("Cannot read the entry's data");
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // A sparse file's data ends at its last block; the hole after it is zeros too.
  if (archive_entry_sparse_count(e) > 0 && declared > 0 && static_cast<std::uint64_t>(declared) > used) {
    if (static_cast<std::uint64_t>(declared) > SIZE_MAX) return fail(out_of_memory);
    const auto whole = static_cast<std::size_t>(declared);
    auto* bigger = static_cast<std::uint8_t*>(std::realloc(buffer.get(), whole));
    if (!bigger) return fail(out_of_memory);
    (void)buffer.release();
    buffer.reset(bigger);
    std::memset(buffer.get() + used, 0, whole - used);
    used = whole;
  }
  extracted_ = std::move(buffer);
  extracted_size_ = used;
  return Status::ok;
}

}  // namespace veskar::engine
