// The engine as the worker sees it. Names, errors and data cross as bytes (Uint8Array):
// the worker decodes text itself, so invalid name bytes become U+FFFD instead of
// whatever embind's string conversion makes of them.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstring>
#include <ctime>

#include <archive.h>

#include "archive_reader.h"

// Entry times never leave the engine, yet the ZIP and CAB readers convert every
// entry's local time, and emscripten's mktime asks a JavaScript Date each time.
extern "C" time_t mktime(struct tm* t) { return timegm(t); }

namespace veskar::engine {
namespace {

using emscripten::val;

val copy_bytes(const void* p, std::size_t n) {
  return val::global("Uint8Array")
      .new_(emscripten::typed_memory_view(n, static_cast<const std::uint8_t*>(p)));
}
val copy_text(const std::string& s) { return copy_bytes(s.data(), s.size()); }

void put32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

class EngineHandle {
 public:
  // A view of the archive's block for the worker to fill; null when it does not fit.
  val reserve(double length) {
    if (length < 0 || length > static_cast<double>(SIZE_MAX)) return val::null();
    const auto n = static_cast<std::size_t>(length);
    std::uint8_t* p = reader_.reserve(n);
    if (!p) return val::null();
    return val(emscripten::typed_memory_view(n, p));
  }
  // The archive's block again: views die when the memory grows.
  val view() {
    if (!reader_.data()) return val::null();
    return val(emscripten::typed_memory_view(reader_.length(), reader_.data()));
  }
  void usePassword(std::string passphrase) { reader_.use_password(std::move(passphrase)); }
  // 1 true, 0 false, -1 cannot tell, -2 failed (see error()).
  int hasEncryptedData() {
    int answer = -1;
    return reader_.has_encrypted_data(answer) == Status::ok ? answer : -2;
  }
  // Packed entries: u32 count; per entry f64 size, u32 type, u32 link kind (0 none, 1
  // hard, 2 symbolic); then every name's bytes followed by a NUL, then every link target
  // likewise (empty without a link). Names and targets are C strings, so none holds a
  // NUL. The page decodes them all at once. Little-endian; null when the listing fails.
  val listFiles() {
    std::vector<Entry> entries;
    if (reader_.list_files(entries, warnings_) != Status::ok) return val::null();
    std::string packed;
    std::size_t total = 4;
    for (const Entry& e : entries) total += 18 + e.path.size() + e.link_target.size();
    packed.reserve(total);
    put32(packed, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      const double size = static_cast<double>(e.size);
      char b[8];
      std::memcpy(b, &size, 8);
      packed.append(b, 8);
      put32(packed, e.type);
      put32(packed, static_cast<std::uint32_t>(e.link));
    }
    for (const Entry& e : entries) {
      packed.append(e.path);
      packed.push_back('\0');
    }
    for (const Entry& e : entries) {
      packed.append(e.link_target);
      packed.push_back('\0');
    }
    return copy_text(packed);
  }
  // Warning texts of the latest listing.
  val warnings() const {
    val out = val::array();
    for (const std::string& w : warnings_) out.call<void>("push", copy_text(w));
    return out;
  }
  // { size, type, path, data } of the first entry of this path; null on failure.
  val extract(std::string path) {
    Entry entry;
    if (reader_.extract(path, entry) != Status::ok) return val::null();
    val out = val::object();
    out.set("size", static_cast<double>(entry.size));
    out.set("type", entry.type);
    out.set("path", copy_text(entry.path));
    out.set("data", copy_bytes(reader_.extracted_data(), reader_.extracted_size()));
    reader_.release_extracted();
    return out;
  }
  val error() const { return copy_text(reader_.error()); }
  void close() {
    reader_.close();
    warnings_.clear();
  }

 private:
  ArchiveReader reader_;
  std::vector<std::string> warnings_;
};

}  // namespace
}  // namespace veskar::engine

EMSCRIPTEN_BINDINGS(veskar_engine) {
  using veskar::engine::EngineHandle;
  emscripten::class_<EngineHandle>("EngineHandle")
      .constructor<>()
      .function("reserve", &EngineHandle::reserve)
      .function("view", &EngineHandle::view)
      .function("usePassword", &EngineHandle::usePassword)
      .function("hasEncryptedData", &EngineHandle::hasEncryptedData)
      .function("listFiles", &EngineHandle::listFiles)
      .function("warnings", &EngineHandle::warnings)
      .function("extract", &EngineHandle::extract)
      .function("error", &EngineHandle::error)
      .function("close", &EngineHandle::close);
}

// The engine's own name and version ("libarchive 3.7.4"), for the figures that name it.
static std::string engine_version() { return archive_version_string(); }

EMSCRIPTEN_BINDINGS(veskar_engine_version) { emscripten::function("engineVersion", &engine_version); }
