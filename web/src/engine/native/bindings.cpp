// The engine as the worker sees it. Names, errors and data cross as bytes (Uint8Array):
// the worker decodes text itself, so invalid name bytes become U+FFFD instead of
// whatever embind's string conversion makes of them. The archive is read through a
// JavaScript source object a slice at a time; entry data goes to a JavaScript sink.
#include <archive.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "archive_reader.h"
#include "inflate_index.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long days_from_civil(long long y, long long m, long long d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Entry times never leave the engine, yet the ZIP and CAB readers convert every entry's
// time, and emscripten's own conversions ask a JavaScript Date each time (a call out of
// WebAssembly per header). UTC arithmetic here instead.
extern "C" time_t timegm(struct tm* t) {
    long long month = t->tm_mon;
    long long year = t->tm_year + 1900LL + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const long long days = days_from_civil(year, month + 1, 1) + t->tm_mday - 1;
    return static_cast<time_t>(days * 86400LL + t->tm_hour * 3600LL + t->tm_min * 60LL + t->tm_sec);
}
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

// The worker's source: read(view, offset) fills the view and answers the count (-1 on failure,
// with the text from error()). It never throws into WebAssembly.
class JsSource final : public Source {
  public:
    JsSource(val source, double size)
        : source_(std::move(source)), size_(static_cast<std::int64_t>(size)) {}
    std::int64_t size() const override { return size_; }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) override {
        const double got = source_.call<double>("read", val(emscripten::typed_memory_view(n, into)),
                                                static_cast<double>(offset));
        return static_cast<std::int64_t>(got);
    }
    std::string error() const override { return source_.call<std::string>("error"); }

  private:
    val source_;
    std::int64_t size_;
};

// Hands a stream's output to the worker's sink object; views are only valid during the call.
class JsSink final : public Sink {
  public:
    explicit JsSink(val sink) : sink_(std::move(sink)) {}
    void begin(std::uint32_t index, const Entry& entry) override {
        sink_.call<void>("begin", index, static_cast<double>(entry.size));
    }
    void data(const std::uint8_t* bytes, std::size_t n) override {
        sink_.call<void>("data", val(emscripten::typed_memory_view(n, bytes)));
    }
    void end(std::uint32_t index) override { sink_.call<void>("end", index); }
    void failed(std::uint32_t index, FailKind kind, const std::string& error) override {
        sink_.call<void>("failed", index, static_cast<std::uint32_t>(kind), copy_text(error));
    }
    void stored(std::uint32_t index, std::uint64_t offset, std::uint64_t size,
                std::uint32_t crc) override {
        sink_.call<void>("stored", index, static_cast<double>(offset), static_cast<double>(size),
                         crc);
    }

  private:
    val sink_;
};

class EngineHandle {
  public:
    void open(val source, double size) {
        reader_.open(std::make_shared<JsSource>(std::move(source), size));
    }
    void usePassword(std::string passphrase) { reader_.use_password(std::move(passphrase)); }
    // 1 true, 0 false, -1 cannot tell, -2 failed (see error()).
    int hasEncryptedData() {
        int answer = -1;
        return reader_.has_encrypted_data(answer) == Status::ok ? answer : -2;
    }
    // hasEncryptedData's answer, as the latest listing worked it out (-1 before one).
    int listedEncryption() const { return reader_.listed_encryption(); }
    // Packed entries: u32 count; per entry f64 size, u32 type, u32 link kind (0 none, 1
    // hard, 2 symbolic) with 0x100 set for an encrypted entry; then every name's bytes followed by
    // a NUL, then every link target likewise (empty without a link). Names and targets are C
    // strings, so none holds a NUL. The page decodes them all at once. Little-endian; null when the
    // listing fails.
    val listFiles() {
        // Records, names and link targets each grow in one buffer as the walk reads the
        // headers, and are joined once in the page's memory.
        std::string records;
        std::string names;
        std::string targets;
        std::uint32_t count = 0;
        const auto visit = [&](const EntryView& e) {
            const double size = static_cast<double>(e.size);
            char b[16];
            std::memcpy(b, &size, 8);
            const auto link = static_cast<std::uint32_t>(e.link) | (e.encrypted ? 0x100u : 0u);
            std::memcpy(b + 8, &e.type, 4);
            std::memcpy(b + 12, &link, 4);
            records.append(b, 16);
            names.append(e.path);
            names.push_back('\0');
            targets.append(e.link_target);
            targets.push_back('\0');
            ++count;
        };
        if (reader_.list_files(visit, warnings_) != Status::ok) return val::null();
        std::string head;
        put32(head, count);
        const std::size_t total = head.size() + records.size() + names.size() + targets.size();
        val out = val::global("Uint8Array").new_(static_cast<double>(total));
        std::size_t at = 0;
        for (const std::string* part : {&head, &records, &names, &targets}) {
            out.call<void>("set",
                           emscripten::typed_memory_view(
                               part->size(), reinterpret_cast<const std::uint8_t*>(part->data())),
                           static_cast<double>(at));
            at += part->size();
        }
        return out;
    }
    // Warning texts of the latest listing.
    val warnings() const {
        val out = val::array();
        for (const std::string& w : warnings_) out.call<void>("push", copy_text(w));
        return out;
    }
    // Texts of what the latest listing could not read (empty when it read whole).
    val damage() const {
        val out = val::array();
        for (const std::string& d : reader_.damage()) out.call<void>("push", copy_text(d));
        return out;
    }
    // The format of the latest listing as libarchive names it.
    val formatName() const { return copy_text(reader_.format_name()); }
    // After the listing of a tar with more than zeros after its end marker: { at, length,
    // unpacked, entries } with each entry found there as { offset, path and linkTarget (bytes),
    // size, type, link (0 none, 1 hard, 2 symbolic) }; else null.
    val afterEnd() const {
        const AfterEnd& after = reader_.after_end();
        if (!after.hidden) return val::null();
        val entries = val::array();
        for (std::size_t i = 0; i < after.entries.size(); ++i) {
            const Entry& e = after.entries[i];
            val entry = val::object();
            entry.set("offset", static_cast<double>(after.offsets[i]));
            entry.set("path", copy_text(e.path));
            entry.set("linkTarget", copy_text(e.link_target));
            entry.set("size", static_cast<double>(e.size));
            entry.set("type", e.type);
            entry.set("link", static_cast<std::uint32_t>(e.link));
            entries.call<void>("push", entry);
        }
        val out = val::object();
        out.set("at", static_cast<double>(after.at));
        out.set("length", static_cast<double>(after.length));
        out.set("unpacked", after.unpacked);
        out.set("entries", entries);
        return out;
    }
    // After the listing of a gzip-compressed tar read cleanly: each header's offset in the
    // inflated stream (a Float64Array, one per listed entry), else null.
    val headerPositions() const {
        const auto& at = reader_.header_positions();
        if (at.empty()) return val::null();
        std::vector<double> out(at.begin(), at.end());
        return val::global("Float64Array")
            .new_(emscripten::typed_memory_view(out.size(), out.data()));
    }
    double inflatedSize() const { return static_cast<double>(reader_.inflated_size()); }
    // The packed resume point at or before an inflated offset, or null.
    val resumePoint(double out) const {
        InflatePoint point;
        if (!reader_.resume_point(static_cast<std::int64_t>(out), point)) return val::null();
        return copy_text(pack_point(point));
    }
    val error() const { return copy_text(reader_.error()); }
    void close() {
        reader_.close();
        warnings_.clear();
    }
    const ArchiveReader& reader() const { return reader_; }

  private:
    ArchiveReader reader_;
    std::vector<std::string> warnings_;
};

// One walk over the entries at the given positions (a Uint32Array).
class StreamHandle {
  public:
    StreamHandle(const EngineHandle& engine, val positions)
        : stream_(engine.reader().stream(
              emscripten::convertJSArrayToNumberVector<std::uint32_t>(positions))) {}
    // A walk from a resume point (packed, from resumePoint) over wanted entries (a Uint32Array,
    // sorted) with their header offsets (a Float64Array); `first` is the first one's position.
    StreamHandle(const EngineHandle& engine, val point, double first, val wanted, val positions) {
        const auto bytes = emscripten::convertJSArrayToNumberVector<std::uint8_t>(point);
        InflatePoint start;
        if (!unpack_point(std::string(bytes.begin(), bytes.end()), start)) start.out = -1;
        const auto at = emscripten::convertJSArrayToNumberVector<double>(positions);
        stream_ = engine.reader().stream_range(
            start, static_cast<std::uint32_t>(first),
            emscripten::convertJSArrayToNumberVector<std::uint32_t>(wanted),
            std::vector<std::int64_t>(at.begin(), at.end()));
    }
    // 0 more to come, 1 done, 2 failed (see error()).
    int step(val sink, double budget) {
        JsSink out(std::move(sink));
        switch (stream_->step(out, static_cast<std::uint64_t>(budget))) {
            case EntryStream::Step::more:
                return 0;
            case EntryStream::Step::done:
                return 1;
            case EntryStream::Step::failed:
                return 2;
        }
        return 2;
    }
    val error() const { return copy_text(stream_->error()); }
    void offerRanges(double min_size) {
        stream_->offer_ranges(static_cast<std::uint64_t>(min_size));
    }

  private:
    std::unique_ptr<EntryStream> stream_;
};

}  // namespace
}  // namespace veskar::engine

EMSCRIPTEN_BINDINGS(veskar_engine) {
    using veskar::engine::EngineHandle;
    using veskar::engine::StreamHandle;
    emscripten::class_<EngineHandle>("EngineHandle")
        .constructor<>()
        .function("open", &EngineHandle::open)
        .function("usePassword", &EngineHandle::usePassword)
        .function("hasEncryptedData", &EngineHandle::hasEncryptedData)
        .function("listFiles", &EngineHandle::listFiles)
        .function("listedEncryption", &EngineHandle::listedEncryption)
        .function("warnings", &EngineHandle::warnings)
        .function("damage", &EngineHandle::damage)
        .function("formatName", &EngineHandle::formatName)
        .function("afterEnd", &EngineHandle::afterEnd)
        .function("headerPositions", &EngineHandle::headerPositions)
        .function("inflatedSize", &EngineHandle::inflatedSize)
        .function("resumePoint", &EngineHandle::resumePoint)
        .function("error", &EngineHandle::error)
        .function("close", &EngineHandle::close);
    emscripten::class_<StreamHandle>("StreamHandle")
        .constructor<const EngineHandle&, emscripten::val>()
        .constructor<const EngineHandle&, emscripten::val, double, emscripten::val,
                     emscripten::val>()
        .function("step", &StreamHandle::step)
        .function("offerRanges", &StreamHandle::offerRanges)
        .function("error", &StreamHandle::error);
}

// The engine's own name and version ("libarchive 3.7.4"), for the figures that name it.
static std::string engine_version() { return archive_version_string(); }

EMSCRIPTEN_BINDINGS(veskar_engine_version) {
    emscripten::function("engineVersion", &engine_version);
}
