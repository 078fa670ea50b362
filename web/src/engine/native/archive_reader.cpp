#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "inflate_index.h"

namespace veskar::engine {

void ReaderDeleter::operator()(archive* a) const noexcept { archive_read_free(a); }

std::int64_t MemorySource::read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) {
    if (offset < 0) return -1;
    if (offset >= size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(n, bytes_.size() - at);
    std::memcpy(into, bytes_.data() + at, count);
    return static_cast<std::int64_t>(count);
}

struct SourceCursor {
    std::shared_ptr<Source> source;
    std::int64_t position = 0;
    std::int64_t block_start = 0;
    std::size_t block_length = 0;
    std::unique_ptr<std::uint8_t[]> block;
    BlockCache* cache = nullptr;  // set for listing operations
};

struct CachedBlock {
    std::int64_t start = 0;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::size_t requested = 0;  // the read size asked for: the next one in a row asks for twice
    std::uint64_t last_use = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
};

struct BlockCache {
    std::array<CachedBlock, 4> blocks;
    std::uint64_t clock = 0;
    const CachedBlock* last = nullptr;  // the block handed to libarchive last
};

namespace {

// One read of the source: large enough that ranged reads cost few round trips, small enough to
// keep the engine's memory flat.
constexpr std::size_t block_size = 1024 * 1024;
// A listing's first read after a seek: enough for any format's bid and for a ZIP's local header,
// so a header walk that seeks across a large archive reads little at each header.
constexpr std::size_t first_listing_read = 64 * 1024;
constexpr std::size_t zero_block = 64 * 1024;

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
std::string_view pathname_of(archive_entry* e) {
    if (const char* p = archive_entry_pathname(e)) return p;
    if (const char* p = archive_entry_pathname_utf8(e)) return p;
    return {};
}

EntryView view_of(archive* a, archive_entry* e) {
    EntryView out;
    out.size_set = archive_entry_size_is_set(e) != 0;
    out.size = out.size_set ? archive_entry_size(e) : 0;
    if (out.size < 0) out.size = 0;
    out.sparse = archive_entry_sparse_count(e) > 0;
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

Entry entry_of(const EntryView& v) {
    Entry out;
    out.size = v.size;
    out.type = v.type;
    out.size_set = v.size_set;
    out.sparse = v.sparse;
    out.link = v.link;
    out.path = v.path;
    out.link_target = v.link_target;
    return out;
}

Entry entry_of(archive* a, archive_entry* e) { return entry_of(view_of(a, e)); }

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

namespace {

// A source read that gave nothing: its own failure text, or the archive cut short.
la_ssize_t fail_read(archive* a, Source& source, std::int64_t got) {
    const std::string text = got < 0 ? source.error() : "The archive ended sooner than its size";
    archive_set_error(a, EIO, "%s", text.c_str());
    return ARCHIVE_FATAL;
}

// libarchive's read callback: the rest of the cached block at the position, refilled from the
// source when the position lies outside it.
la_ssize_t read_source(archive* a, void* data, const void** buffer) {
    auto* c = static_cast<SourceCursor*>(data);
    const std::int64_t size = c->source->size();
    if (c->position >= size) return 0;
    const std::int64_t block_end = c->block_start + static_cast<std::int64_t>(c->block_length);
    if (c->position < c->block_start || c->position >= block_end) {
        if (!c->block) {
            c->block.reset(new (std::nothrow) std::uint8_t[block_size]);
            if (!c->block) {
                archive_set_error(a, ENOMEM, "Out of memory");
                return ARCHIVE_FATAL;
            }
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(block_size, size - c->position));
        const std::int64_t got = c->source->read_at(c->position, c->block.get(), want);
        if (got <= 0) {
            c->block_length = 0;
            return fail_read(a, *c->source, got);
        }
        c->block_start = c->position;
        c->block_length = static_cast<std::size_t>(got);
    }
    const std::int64_t from = c->position - c->block_start;
    const auto length = static_cast<std::size_t>(
        c->block_start + static_cast<std::int64_t>(c->block_length) - c->position);
    // la_ssize_t is 32-bit in WebAssembly; a block never comes near that.
    *buffer = c->block.get() + from;
    c->position += static_cast<std::int64_t>(length);
    return static_cast<la_ssize_t>(length);
}

// The listing's read callback: served from the shared blocks where one holds the position; else
// one read of the source, small after a seek and twice the last one when it follows on from it,
// into the block used longest ago.
la_ssize_t read_cached(archive* a, void* data, const void** buffer) {
    auto* c = static_cast<SourceCursor*>(data);
    BlockCache& cache = *c->cache;
    const std::int64_t size = c->source->size();
    if (c->position >= size) return 0;
    CachedBlock* hit = nullptr;
    for (CachedBlock& b : cache.blocks) {
        if (b.length > 0 && c->position >= b.start &&
            c->position < b.start + static_cast<std::int64_t>(b.length)) {
            hit = &b;
            break;
        }
    }
    if (!hit) {
        const CachedBlock* before = cache.last;
        // A short skip forward (past the data of a small entry) still follows on.
        const std::int64_t before_end =
            before ? before->start + static_cast<std::int64_t>(before->length) : 0;
        const bool follows =
            before && before->length > 0 && c->position >= before_end &&
            c->position - before_end < static_cast<std::int64_t>(before->requested);
        const std::size_t request =
            follows ? std::min(before->requested * 2, block_size) : first_listing_read;
        CachedBlock* victim = &cache.blocks[0];
        for (CachedBlock& b : cache.blocks)
            if (b.last_use < victim->last_use) victim = &b;
        if (victim->capacity < request) {
            victim->bytes.reset(new (std::nothrow) std::uint8_t[request]);
            victim->capacity = victim->bytes ? request : 0;
        }
        victim->length = 0;
        if (!victim->bytes) {
            archive_set_error(a, ENOMEM, "Out of memory");
            return ARCHIVE_FATAL;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(request, size - c->position));
        const std::int64_t got = c->source->read_at(c->position, victim->bytes.get(), want);
        if (got <= 0) return fail_read(a, *c->source, got);
        victim->start = c->position;
        victim->length = static_cast<std::size_t>(got);
        victim->requested = request;
        hit = victim;
    }
    hit->last_use = ++cache.clock;
    cache.last = hit;
    const auto from = static_cast<std::size_t>(c->position - hit->start);
    const std::size_t length = hit->length - from;
    *buffer = hit->bytes.get() + from;
    c->position += static_cast<std::int64_t>(length);
    return static_cast<la_ssize_t>(length);
}

la_int64_t seek_source(archive*, void* data, la_int64_t offset, int whence) {
    auto* c = static_cast<SourceCursor*>(data);
    const std::int64_t size = c->source->size();
    std::int64_t to = offset;
    if (whence == SEEK_CUR)
        to = c->position + offset;
    else if (whence == SEEK_END)
        to = size + offset;
    if (to < 0) return ARCHIVE_FATAL;
    c->position = std::min(to, size);
    return c->position;
}

la_int64_t skip_source(archive*, void* data, la_int64_t request) {
    auto* c = static_cast<SourceCursor*>(data);
    if (request <= 0) return 0;
    const std::int64_t left = c->source->size() - c->position;
    const std::int64_t step = std::min<std::int64_t>(request, std::max<std::int64_t>(left, 0));
    c->position += step;
    return step;
}

// A new reader with the formats it may read and the passphrase, if one is given; null, with the
// error text, when it cannot be made. `tar_only`: nothing but tar may claim the bytes.
ReaderHandle new_reader(const std::string* passphrase, bool tar_only, std::string& error) {
    set_engine_locale();
    ReaderHandle reader(archive_read_new());
    if (!reader) {
        error = "Out of memory";
        return nullptr;
    }
    archive* a = reader.get();
    if (tar_only)
        archive_read_support_format_tar(a);
    else
        enable_formats(a);
    if (passphrase && archive_read_add_passphrase(a, passphrase->c_str()) != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        error = text && *text ? text : "Cannot use the password";
        return nullptr;
    }
    return reader;
}

// Opens a reader whose callbacks are set; null, with the error text, when it cannot open.
ReaderHandle open_reader(ReaderHandle reader, std::string& error) {
    // A warning leaves the reader usable; anything worse is an open error.
    if (archive_read_open1(reader.get()) < ARCHIVE_WARN) {
        const char* text = archive_error_string(reader.get());
        error = text && *text ? text : "Cannot open the archive";
        return nullptr;
    }
    return reader;
}

// A fresh reader over a fresh cursor of `source`; the error text when it cannot open.
ReaderHandle open_over(const std::shared_ptr<Source>& source, const std::string* passphrase,
                       std::unique_ptr<SourceCursor>& cursor, std::string& error,
                       BlockCache* cache = nullptr) {
    ReaderHandle reader = new_reader(passphrase, false, error);
    if (!reader) return nullptr;
    archive* a = reader.get();
    static const std::shared_ptr<Source> nothing = std::make_shared<MemorySource>(std::string());
    cursor = std::make_unique<SourceCursor>();
    cursor->source = source ? source : nothing;
    cursor->cache = cache;
    archive_read_set_callback_data(a, cursor.get());
    archive_read_set_read_callback(a, cache ? read_cached : read_source);
    archive_read_set_seek_callback(a, seek_source);
    archive_read_set_skip_callback(a, skip_source);
    return open_reader(std::move(reader), error);
}

// The read callback over the engine's own inflate of a gzip stream.
la_ssize_t read_inflated(archive* a, void* data, const void** buffer) {
    auto* inflater = static_cast<Inflater*>(data);
    const std::uint8_t* bytes = nullptr;
    const std::int64_t got = inflater->read(&bytes);
    if (got < 0) {
        archive_set_error(a, inflater->failed_source() ? EIO : EINVAL, "%s",
                          inflater->error().c_str());
        return ARCHIVE_FATAL;
    }
    *buffer = bytes;
    return static_cast<la_ssize_t>(got);
}

// A reader over inflated bytes. `tar_only`: a walk that starts at a tar header mid-stream, where
// nothing else may claim the bytes.
ReaderHandle open_inflated(Inflater& inflater, const std::string* passphrase, bool tar_only,
                           std::string& error) {
    ReaderHandle reader = new_reader(passphrase, tar_only, error);
    if (!reader) return nullptr;
    archive_read_set_callback_data(reader.get(), &inflater);
    archive_read_set_read_callback(reader.get(), read_inflated);
    return open_reader(std::move(reader), error);
}

}  // namespace

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::open(std::shared_ptr<Source> source) {
    close();
    source_ = std::move(source);
    cache_ = std::make_unique<BlockCache>();
}

void ArchiveReader::use_password(std::string passphrase) {
    passphrase_ = std::move(passphrase);
    has_passphrase_ = true;
}

void ArchiveReader::close() {
    reader_.reset();
    cursor_.reset();
    cache_.reset();
    source_.reset();
    index_.reset();
    positions_.clear();
    inflated_size_ = -1;
}

Status ArchiveReader::fail(std::string text) {
    error_ = std::move(text);
    return Status::failed;
}

Status ArchiveReader::fail_from_reader(const char* fallback) {
    const char* text = reader_ ? archive_error_string(reader_.get()) : nullptr;
    return fail(text && *text ? text : fallback);
}

Status ArchiveReader::open_reader(Inflater* inflater) {
    reader_.reset();
    cursor_.reset();
    if (!source_) return fail("Archive already closed");
    std::string error;
    if (inflater) {
        reader_ = open_inflated(*inflater, has_passphrase_ ? &passphrase_ : nullptr, false, error);
        return reader_ ? Status::ok : fail(error);
    }
    if (!cache_) cache_ = std::make_unique<BlockCache>();
    reader_ =
        open_over(source_, has_passphrase_ ? &passphrase_ : nullptr, cursor_, error, cache_.get());
    if (!reader_) return fail(error);
    return Status::ok;
}

Status ArchiveReader::has_encrypted_data(int& answer) {
    if (open_reader() != Status::ok) return Status::failed;
    archive_entry* e = nullptr;
    // The outcome does not matter: the format reader knows what it knows by now.
    (void)archive_read_next_header(reader_.get(), &e);
    const int r = archive_read_has_encrypted_entries(reader_.get());
    answer = r > 0 ? 1 : r == 0 ? 0 : -1;
    reader_.reset();
    cursor_.reset();
    return Status::ok;
}

Status ArchiveReader::list_files(std::vector<Entry>& entries, std::vector<std::string>& warnings) {
    entries.clear();
    return list_files([&entries](const EntryView& v) { entries.push_back(entry_of(v)); }, warnings);
}

Status ArchiveReader::list_files(const std::function<void(const EntryView&)>& visit,
                                 std::vector<std::string>& warnings) {
    warnings.clear();
    index_.reset();
    positions_.clear();
    inflated_size_ = -1;
    // A gzip stream is inflated here rather than in libarchive's filter, leaving resume points
    // behind, so that a later extraction can start part way (several at once).
    std::unique_ptr<InflateIndex> index;
    std::unique_ptr<Inflater> inflater;
    if (source_ && looks_like_gzip(*source_)) {
        index = std::make_unique<InflateIndex>();
        inflater = std::make_unique<Inflater>(source_);
        inflater->record(index.get());
    }
    if (open_reader(inflater.get()) != Status::ok) return Status::failed;
    archive* a = reader_.get();
    archive_entry* e = nullptr;
    Status result = Status::ok;
    bool clean = false;
    for (bool first = true;; first = false) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) {
            clean = true;
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            // An error at the very first header is an open error; later, the walk ends quietly.
            if (first) result = fail_from_reader("Cannot read the archive");
            break;
        }
        if (r == ARCHIVE_WARN) {
            const char* text = archive_error_string(a);
            warnings.emplace_back(text ? text : "");
        }
        if (inflater) positions_.push_back(archive_read_header_position(a));
        visit(view_of(a, e));
        (void)archive_read_data_skip(a);
    }
    // Only a tar read whole, with nothing of libarchive's own filters between, and a stream that
    // inflates cleanly to its end can be started part way.
    const bool startable = inflater && clean && warnings.empty() && archive_filter_count(a) == 1 &&
                           (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    reader_.reset();
    if (startable && inflater->drain()) {
        index_ = std::move(index);
        inflated_size_ = inflater->position();
    } else {
        positions_.clear();
        positions_.shrink_to_fit();
    }
    cursor_.reset();
    // Nothing reads the list again: the blocks go back to the heap for the entry streams.
    cache_.reset();
    return result;
}

std::unique_ptr<EntryStream> ArchiveReader::stream(std::vector<std::uint32_t> positions) const {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return std::make_unique<EntryStream>(source_, has_passphrase_ ? &passphrase_ : nullptr,
                                         std::move(positions));
}

bool ArchiveReader::resume_point(std::int64_t out, InflatePoint& point) const {
    if (!index_ || out < 0 || out > inflated_size_) return false;
    point = index_->at_or_before(out);
    return true;
}

std::unique_ptr<EntryStream> ArchiveReader::stream_range(
    const InflatePoint& point, std::uint32_t first, std::vector<std::uint32_t> wanted,
    std::vector<std::int64_t> positions) const {
    return std::make_unique<EntryStream>(source_, point, first, std::move(wanted),
                                         std::move(positions));
}

EntryStream::EntryStream(std::shared_ptr<Source> source, const InflatePoint& point,
                         std::uint32_t first, std::vector<std::uint32_t> wanted,
                         std::vector<std::int64_t> positions)
    : source_(std::move(source)),
      point_(std::make_unique<InflatePoint>(point)),
      first_header_(first),
      header_index_(first) {
    // Sorted by position in the walk, each with its header offset; a pair out of step is dropped.
    std::vector<std::pair<std::uint32_t, std::int64_t>> pairs;
    const std::size_t n = std::min(wanted.size(), positions.size());
    for (std::size_t i = 0; i < n; ++i)
        if (wanted[i] >= first) pairs.emplace_back(wanted[i], positions[i]);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const auto& x, const auto& y) { return x.first == y.first; }),
                pairs.end());
    for (const auto& [index, at] : pairs) {
        wanted_.push_back(index);
        positions_.push_back(at);
    }
}

EntryStream::EntryStream(std::shared_ptr<Source> source, const std::string* passphrase,
                         std::vector<std::uint32_t> wanted)
    : source_(std::move(source)), wanted_(std::move(wanted)) {
    if (passphrase) {
        passphrase_ = *passphrase;
        has_passphrase_ = true;
    }
}

EntryStream::~EntryStream() = default;

EntryStream::Step EntryStream::fail(std::string text) {
    error_ = std::move(text);
    reader_.reset();
    cursor_.reset();
    inflater_.reset();
    return Step::failed;
}

bool EntryStream::open_range() {
    // The first wanted header is where the walk starts: inflate from the point before it.
    if (wanted_.empty()) return true;
    if (point_->out < 0 || point_->out > positions_.front()) {
        error_ = "No resume point before this entry";
        return false;
    }
    inflater_ = std::make_unique<Inflater>(source_);
    if (!inflater_->resume(*point_) || !inflater_->skip_to(positions_.front())) {
        error_ = inflater_->error();
        return false;
    }
    reader_ = open_inflated(*inflater_, nullptr, true, error_);
    return reader_ != nullptr;
}

bool EntryStream::open() {
    opened_ = true;
    if (!source_) {
        error_ = "Archive already closed";
        return false;
    }
    if (point_) return open_range();
    reader_ = open_over(source_, has_passphrase_ ? &passphrase_ : nullptr, cursor_, error_);
    return reader_ != nullptr;
}

void EntryStream::emit(Sink& sink, const std::uint8_t* bytes, std::size_t n, std::uint64_t& spent) {
    if (capped_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, declared_ - emitted_));
    if (n == 0) return;
    sink.data(bytes, n);
    emitted_ += n;
    spent += n;
}

void EntryStream::emit_zeros(Sink& sink, std::uint64_t n, std::uint64_t& spent) {
    static const std::uint8_t zeros[zero_block] = {};
    while (n > 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, zero_block));
        emit(sink, zeros, part, spent);
        n -= part;
    }
}

void EntryStream::finish_entry(Sink& sink) {
    sink.end(entry_index_);
    in_entry_ = false;
    zeros_pending_ = 0;
    pending_length_ = 0;
    ++next_wanted_;
}

EntryStream::Step EntryStream::step(Sink& sink, std::uint64_t budget, std::uint32_t max_events) {
    if (!opened_ && !open()) return fail(error_);
    if (!reader_) return next_wanted_ >= wanted_.size() ? Step::done : Step::failed;
    archive* a = reader_.get();
    std::uint64_t spent = 0;
    std::uint32_t events = 0;
    for (;;) {
        if (in_entry_) {
            if (spent >= budget) return Step::more;
            if (zeros_pending_ > 0) {
                // A hole of a sparse entry: zeros, a budget's worth at a time.
                const std::uint64_t part = std::min<std::uint64_t>(
                    zeros_pending_, std::max<std::uint64_t>(budget - spent, zero_block));
                zeros_pending_ -= part;
                emit_zeros(sink, part, spent);
                continue;
            }
            if (pending_length_ > 0) {
                emit(sink, pending_, pending_length_, spent);
                pending_length_ = 0;
                continue;
            }
            if (capped_ && emitted_ >= declared_) {
                // The listed size is all that is given, whatever follows it.
                finish_entry(sink);
                continue;
            }
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &block, &length, &offset);
            if (r == ARCHIVE_EOF) {
                // A sparse entry's data ends at its last block; the hole after it is zeros too.
                const bool sparse =
                    sparse_ || (current_ && archive_entry_sparse_count(current_) > 0);
                if (sparse && capped_ && emitted_ < declared_) {
                    zeros_pending_ = declared_ - emitted_;
                    continue;
                }
                finish_entry(sink);
                continue;
            }
            if (r < ARCHIVE_WARN) {
                const char* text = archive_error_string(a);
                sink.failed(entry_index_, text && *text ? text : "Cannot read the entry's data");
                in_entry_ = false;
                ++next_wanted_;
                continue;
            }
            const auto* bytes = static_cast<const std::uint8_t*>(block);
            if (offset < 0) offset = static_cast<la_int64_t>(emitted_);
            const auto at = static_cast<std::uint64_t>(offset);
            if (at > emitted_) {
                // A hole before this block: its zeros first (a budget at a time), then the block,
                // which stays valid until the next read.
                std::uint64_t hole = at - emitted_;
                if (capped_) hole = std::min(hole, declared_ - emitted_);
                zeros_pending_ = hole;
                pending_ = bytes;
                pending_length_ = length;
                continue;
            }
            if (at < emitted_) {
                const std::uint64_t overlap = std::min<std::uint64_t>(emitted_ - at, length);
                bytes += overlap;
                length -= static_cast<std::size_t>(overlap);
            }
            emit(sink, bytes, length, spent);
            continue;
        }
        if (next_wanted_ >= wanted_.size()) {
            // Done: the reader and its block go at once.
            reader_.reset();
            cursor_.reset();
            inflater_.reset();
            return Step::done;
        }
        if (events >= max_events || spent >= budget) return Step::more;
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (r != ARCHIVE_EOF && header_index_ == first_header_) {
                const char* text = archive_error_string(a);
                return fail(text && *text ? text : "Cannot read the archive");
            }
            // The walk ended (at the end or at damage) before these positions.
            const char* text = r == ARCHIVE_EOF ? nullptr : archive_error_string(a);
            const std::string why =
                text && *text ? text : "No entry at this position in the archive";
            for (; next_wanted_ < wanted_.size(); ++next_wanted_)
                sink.failed(wanted_[next_wanted_], why);
            continue;
        }
        const std::uint32_t index = header_index_++;
        if (index != wanted_[next_wanted_]) {
            (void)archive_read_data_skip(a);
            continue;
        }
        // A walk from a resume point must meet each header where the listing found it.
        if (point_ &&
            static_cast<std::int64_t>(archive_read_header_position(a)) + positions_.front() !=
                positions_[next_wanted_])
            return fail("The archive changed after it was listed");
        ++events;
        current_ = e;
        const Entry entry = entry_of(a, e);
        sink.begin(index, entry);
        in_entry_ = true;
        entry_index_ = index;
        capped_ = entry.size_set;
        declared_ = static_cast<std::uint64_t>(entry.size);
        sparse_ = entry.sparse;
        emitted_ = 0;
        zeros_pending_ = 0;
        // An empty entry is empty: nothing is decoded (a decoder may have nothing to start from).
        if (capped_ && declared_ == 0) finish_entry(sink);
    }
}

}  // namespace veskar::engine
