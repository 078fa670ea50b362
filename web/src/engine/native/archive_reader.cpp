#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "inflate_index.h"
#include "source_callbacks.h"

// libarchive's reads of a filter's output past where the format stopped (its own tar reader uses
// them for the end marker). Not in its public header: nothing else there reads on after a
// format's end. The `archive` handed out is the head of its `archive_read`.
extern "C" {
struct archive_read;
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
const void* __archive_read_ahead(struct archive_read* a, size_t min, ssize_t* avail);
int64_t __archive_read_consume(struct archive_read* a, int64_t request);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
}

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

namespace {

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
    out.encrypted = archive_entry_is_encrypted(e) != 0;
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
    out.encrypted = v.encrypted;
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

void enable_filters(archive* a) {
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_compress(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_rpm(a);
    archive_read_support_filter_uu(a);
    archive_read_support_filter_xz(a);
}

void enable_formats(archive* a) {
    enable_filters(a);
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

// Whether a ZIP's end-of-directory record lies in its last 64 KiB (its comment's most) and 22
// bytes: without one, libarchive reads the entries from their local headers.
bool has_zip_end_record(Source& source) {
    const std::int64_t size = source.size();
    const std::int64_t from = std::max<std::int64_t>(0, size - (65535 + 22));
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    const std::int64_t got =
        source.read_at(from, reinterpret_cast<std::uint8_t*>(tail.data()), tail.size());
    if (got < 22) return false;
    tail.resize(static_cast<std::size_t>(got));
    return tail.rfind(std::string_view("PK\x05\x06", 4)) != std::string::npos;
}

// Adds a damage text once; consecutive repeats (a run of damaged headers) count as one.
void note_damage(std::vector<std::string>& damage, std::string text) {
    if (!damage.empty() && damage.back() == text) return;
    if (damage.size() < 64) damage.push_back(std::move(text));
}

std::string error_text(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? text : fallback;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A stream that ends early (its data before the cut decoded as written) rather than one whose
// data fails a check.
bool is_cut_short(std::string_view text) {
    return contains(text, "runcated") || contains(text, "ended sooner") ||
           contains(text, "nexpected end");
}

// A format stops at its own end (a tar's end marker, a cpio trailer) while a compressed stream
// goes on to its closing checks (bzip2's block and stream CRCs, xz's block check and index,
// lzip's CRC): the rest of the stream is read and dropped so that those checks run. False,
// with the reason in the reader's error, when the stream fails. Reads nothing of an
// uncompressed source.
bool drain_filters(archive* a) {
    if (archive_filter_count(a) <= 1) return true;
    auto* read = reinterpret_cast<archive_read*>(a);
    for (;;) {
        ssize_t avail = 0;
        if (__archive_read_ahead(read, 1, &avail) == nullptr) return avail >= 0;
        if (__archive_read_consume(read, avail) < 0) return false;
    }
}

// A compressed stream whose check failed, rather than one cut short or a source that failed:
// whatever it gave before may be wrong too.
bool is_failed_check(std::string_view text) {
    return !is_cut_short(text) && fail_kind_of(text) == FailKind::damaged;
}

// Whether libarchive's decompressor under the format has failed (a format that stops on its own
// damage leaves the stream readable).
bool filters_failed(archive* a) {
    if (archive_filter_count(a) <= 1) return false;
    ssize_t avail = 0;
    return __archive_read_ahead(reinterpret_cast<archive_read*>(a), 1, &avail) == nullptr &&
           avail < 0;
}

constexpr std::size_t tar_block = 512;

bool is_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// A tar header's checksum holds: the field is octal and matches the sum of the block's bytes
// (taken unsigned or signed, as tar readers accept), the field itself counted as spaces.
bool tar_header_whole(const unsigned char* h) {
    std::int64_t stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
        const unsigned char c = h[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (c != ' ' && c != 0) {
            return false;
        } else if (digits) {
            break;
        }
    }
    if (!digits) return false;
    std::int64_t sum = 0, signed_sum = 0;
    for (std::size_t i = 0; i < tar_block; ++i) {
        const unsigned char c = i >= 148 && i < 156 ? ' ' : h[i];
        sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    return stored == sum || stored == signed_sum;
}

std::string tar_text(const unsigned char* p, std::size_t n) {
    const auto* text = reinterpret_cast<const char*>(p);
    return {text, static_cast<std::size_t>(std::find(text, text + n, '\0') - text)};
}

// A tar numeric field: octal, or base-256 when its first byte's high bit is set.
std::int64_t tar_number(const unsigned char* p, std::size_t n) {
    std::int64_t value = 0;
    if (p[0] & 0x80) {
        for (std::size_t i = 1; i < n && value < (std::int64_t{1} << 54); ++i)
            value = value * 256 + p[i];
        return value;
    }
    std::size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
    for (; i < n && p[i] >= '0' && p[i] <= '7' && value < (std::int64_t{1} << 60); ++i)
        value = value * 8 + (p[i] - '0');
    return value;
}

// The value of `key` in a pax extended header's records ("" when it has none).
std::string pax_value(std::string_view records, std::string_view key) {
    std::string found;
    while (!records.empty()) {
        const std::size_t space = records.find(' ');
        if (space == std::string_view::npos) break;
        const long length = std::strtol(std::string(records.substr(0, space)).c_str(), nullptr, 10);
        if (length <= static_cast<long>(space) || static_cast<std::size_t>(length) > records.size())
            break;
        std::string_view record = records.substr(space + 1, length - space - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        const std::size_t equals = record.find('=');
        if (equals != std::string_view::npos && record.substr(0, equals) == key)
            found = record.substr(equals + 1);
        records.remove_prefix(length);
    }
    return found;
}

// Reads what follows a tar's end marker as `tar -i` would: block by block, each header that
// reads whole an entry, its data passed over. Long names (GNU) and pax paths name the entry
// they precede.
class PastEndScan {
  public:
    static constexpr std::size_t max_entries = 1000;
    static constexpr std::size_t max_meta = 64 * 1024;

    explicit PastEndScan(AfterEnd& out) : out_(out) {}

    void block(const unsigned char* b, std::int64_t offset) {
        if (!is_zero(b, tar_block)) out_.hidden = true;
        if (skip_ > 0) {
            --skip_;
            if (meta_type_ != 0) {
                if (meta_.size() < max_meta)
                    meta_.append(reinterpret_cast<const char*>(b), tar_block);
                if (skip_ == 0) end_meta();
            }
            return;
        }
        if (b[0] == 0 || out_.entries.size() >= max_entries || !tar_header_whole(b)) return;
        const char type = static_cast<char>(b[156]);
        const std::int64_t size = tar_number(b + 124, 12);
        const bool no_data = type >= '1' && type <= '6';
        skip_ = no_data ? 0
                        : (size + static_cast<std::int64_t>(tar_block) - 1) /
                              static_cast<std::int64_t>(tar_block);
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            meta_type_ = type;
            meta_size_ = size;
            meta_.clear();
            if (skip_ == 0) end_meta();
            return;
        }
        Entry e;
        e.size = no_data ? 0 : size;
        e.size_set = true;
        e.path = tar_text(b, 100);
        if (std::memcmp(b + 257, "ustar", 6) == 0 && b[345] != 0)
            e.path = tar_text(b + 345, 155) + "/" + e.path;
        if (!long_name_.empty()) e.path = long_name_;
        if (!pax_path_.empty()) e.path = pax_path_;
        e.link_target = !long_link_.empty()  ? long_link_
                        : !pax_link_.empty() ? pax_link_
                                             : tar_text(b + 157, 100);
        switch (type) {
            case '1':
                e.type = 0100000;
                e.link = LinkKind::hard;
                break;
            case '2':
                e.type = 0120000;
                e.link = LinkKind::symbolic;
                break;
            case '3':
                e.type = 0020000;
                break;
            case '4':
                e.type = 0060000;
                break;
            case '5':
                e.type = 0040000;
                break;
            case '6':
                e.type = 0010000;
                break;
            default:
                e.type = 0100000;
        }
        if (e.link == LinkKind::none) e.link_target.clear();
        long_name_.clear();
        long_link_.clear();
        pax_path_.clear();
        pax_link_.clear();
        out_.entries.push_back(std::move(e));
        out_.offsets.push_back(offset);
    }

  private:
    void end_meta() {
        const std::string data = meta_.substr(
            0, static_cast<std::size_t>(std::min<std::int64_t>(meta_size_, meta_.size())));
        if (meta_type_ == 'L')
            long_name_ = tar_text(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        if (meta_type_ == 'K')
            long_link_ = tar_text(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        if (meta_type_ == 'x') {
            pax_path_ = pax_value(data, "path");
            pax_link_ = pax_value(data, "linkpath");
        }
        meta_type_ = 0;
        meta_.clear();
    }

    AfterEnd& out_;
    std::int64_t skip_ = 0;  // blocks of the latest entry's data still to pass over
    char meta_type_ = 0;     // the special header whose data is being read
    std::int64_t meta_size_ = 0;
    std::string meta_;
    std::string long_name_, long_link_, pax_path_, pax_link_;
};

// Reads on past a tar's end marker through the format's own input. An uncompressed source is
// looked at no further than `budget` bytes (the rest, if any, counts as hidden); a compressed
// one is read to its end, so its closing checks run as drain_filters runs them. False, with the
// reason in the reader's error, when the input fails.
bool look_past_end(archive* a, bool packed, std::int64_t source_size, std::int64_t budget,
                   AfterEnd& out) {
    auto* read = reinterpret_cast<archive_read*>(a);
    out = AfterEnd{};
    out.at = archive_filter_bytes(a, 0);
    out.unpacked = packed;
    PastEndScan scan(out);
    for (;;) {
        if (!packed && out.length >= budget) {
            out.length = std::max<std::int64_t>(out.length, source_size - out.at);
            if (out.length > budget) out.hidden = true;
            return true;
        }
        ssize_t avail = 0;
        const auto* p =
            static_cast<const unsigned char*>(__archive_read_ahead(read, tar_block, &avail));
        if (p == nullptr) {
            if (avail < 0) return false;
            if (avail == 0) return true;
            // Less than a block before the end: bytes, but no header.
            p = static_cast<const unsigned char*>(__archive_read_ahead(read, 1, &avail));
            if (p == nullptr) return avail >= 0;
            if (!is_zero(p, static_cast<std::size_t>(avail))) out.hidden = true;
            out.length += avail;
            if (__archive_read_consume(read, avail) < 0) return false;
            continue;
        }
        const std::size_t blocks = static_cast<std::size_t>(avail) / tar_block;
        for (std::size_t i = 0; i < blocks; ++i)
            scan.block(p + i * tar_block,
                       out.at + out.length + static_cast<std::int64_t>(i * tar_block));
        const auto taken = static_cast<std::int64_t>(blocks * tar_block);
        out.length += taken;
        if (__archive_read_consume(read, taken) < 0) return false;
    }
}

// Why a compressed stream that no format could be found in cannot be read: its decompressor's
// error when its data fails within the first `reach` bytes it gives, "" when they read whole
// (a lone compressed file holds no archive).
std::string stream_failure(const std::shared_ptr<Source>& source, std::int64_t reach) {
    if (looks_like_gzip(*source)) {
        Inflater inflater(source);
        inflater.verify();
        const std::uint8_t* bytes = nullptr;
        std::int64_t got = 0;
        while (reach > 0 && (got = inflater.read(&bytes)) > 0) reach -= got;
        return got < 0 && !inflater.failed_source() ? inflater.error() : "";
    }
    SourceCursor cursor;
    cursor.source = source;
    ReaderHandle reader(archive_read_new());
    if (!reader) return "";
    archive* a = reader.get();
    enable_filters(a);
    archive_read_support_format_raw(a);
    archive_read_set_callback_data(a, &cursor);
    archive_read_set_read_callback(a, read_source);
    archive_read_set_seek_callback(a, seek_source);
    archive_read_set_skip_callback(a, skip_source);
    archive_entry* e = nullptr;
    if (archive_read_open1(a) < ARCHIVE_WARN || archive_filter_count(a) <= 1 ||
        archive_read_next_header(a, &e) < ARCHIVE_WARN)
        return "";
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &length, &offset);
        if (r == ARCHIVE_EOF) return "";
        if (r < ARCHIVE_WARN) {
            const std::string text = error_text(a, "");
            return fail_kind_of(text) == FailKind::damaged ? text : "";
        }
        reach -= static_cast<std::int64_t>(length);
        if (reach <= 0) return "";
    }
}

}  // namespace

FailKind fail_kind_of(std::string_view engine_text) {
    std::string t(engine_text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The source itself failing (a file that changed or went away) says nothing of the archive.
    if (contains(t, "cannot read the archive") || contains(t, "ended sooner than its size") ||
        contains(t, "out of memory") || contains(t, "already closed"))
        return FailKind::other;
    // Encrypted data the engine cannot decrypt (7-Zip, RAR, a ZIP's strong encryption) is locked
    // by a password, whatever method the rest of it uses.
    if (contains(t, "passphrase") || contains(t, "password") || contains(t, "is encrypted") ||
        contains(t, "encryption") || contains(t, "encrypted file") || contains(t, "crypto codec"))
        return FailKind::password;
    if (contains(t, "unsupported") || contains(t, "not supported") ||
        contains(t, "unknown compression"))
        return FailKind::unsupported;
    for (std::string_view sign :
         {"crc", "damaged", "truncated", "corrupt", "bad ", "invalid", "incorrect", "error",
          "wrong size", "decompression failed", "authentication", "ended before",
          "no entry at this position", "changed after"})
        if (contains(t, sign)) return FailKind::damaged;
    return FailKind::other;
}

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

// A new reader with the formats it may read and the passphrase, if one is given; null, with the
// error text, when it cannot be made. `tar_only`: nothing but tar may claim the bytes;
// `zip_local`: a ZIP is read from its local headers, its directory left aside.
ReaderHandle new_reader(const std::string* passphrase, bool tar_only, std::string& error,
                        bool zip_local = false) {
    set_engine_locale();
    ReaderHandle reader(archive_read_new());
    if (!reader) {
        error = "Out of memory";
        return nullptr;
    }
    archive* a = reader.get();
    if (tar_only)
        archive_read_support_format_tar(a);
    else if (zip_local)
        archive_read_support_format_zip_streamable(a);
    else
        enable_formats(a);
    if (passphrase && archive_read_add_passphrase(a, passphrase->c_str()) != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        error = text && *text ? text : "Cannot use the password";
        return nullptr;
    }
    return reader;
}

// How much of a compressed stream in which no format was found is read to tell damage from a
// stream that holds no archive.
constexpr std::int64_t stream_probe = 64 << 20;
// How much of an uncompressed tar after its end marker is looked at.
constexpr std::int64_t past_end_budget = 64 << 20;

// Opens a reader whose callbacks are set; null, with the error text, when it cannot open.
// `packed`: set when it cannot open though a compressed stream was recognised.
ReaderHandle open_reader(ReaderHandle reader, std::string& error, bool* packed = nullptr) {
    // A warning leaves the reader usable; anything worse is an open error.
    if (archive_read_open1(reader.get()) < ARCHIVE_WARN) {
        const char* text = archive_error_string(reader.get());
        error = text && *text ? text : "Cannot open the archive";
        if (packed) *packed = archive_filter_count(reader.get()) > 1;
        return nullptr;
    }
    return reader;
}

// A damaged compressed stream is told as such, not as an input no format reads.
void explain_open_failure(const std::shared_ptr<Source>& source, std::string& error) {
    std::string why = stream_failure(source, stream_probe);
    if (!why.empty()) error = std::move(why);
}

// A stored ZIP entry's data as it lies in the file.
struct StoredData {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The entry whose data libarchive is about to read from `data_start` (it has just read its local
// header), when that data is stored as is: not compressed, not encrypted, sizes and CRC in the
// header (no descriptor after the data), and `size` bytes long. The header is the one that ends
// exactly at `data_start`; when two could, neither is trusted.
std::optional<StoredData> stored_data(Source& source, std::int64_t data_start, std::uint64_t size) {
    constexpr std::size_t fixed = 30;
    const auto reach = static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(data_start, 0), fixed + 2 * 0xFFFF));
    if (reach < fixed || size > static_cast<std::uint64_t>(source.size() - data_start))
        return std::nullopt;
    std::vector<std::uint8_t> before(reach);
    if (source.read_at(data_start - static_cast<std::int64_t>(reach), before.data(), reach) !=
        static_cast<std::int64_t>(reach))
        return std::nullopt;
    const std::uint8_t* header = nullptr;
    for (std::size_t p = 0; p + fixed <= reach; ++p) {
        const std::uint8_t* h = before.data() + p;
        if (le32(h) != 0x04034b50 || p + fixed + le16(h + 26) + le16(h + 28) != reach) continue;
        if (header) return std::nullopt;
        header = h;
    }
    if (!header) return std::nullopt;
    // Encrypted, sizes after the data, strong encryption, masked names.
    constexpr std::uint32_t unsure_flags = 0x0001 | 0x0008 | 0x0040 | 0x2000;
    if ((le16(header + 6) & unsure_flags) != 0 || le16(header + 8) != 0) return std::nullopt;
    std::uint64_t packed = le32(header + 18);
    std::uint64_t plain = le32(header + 22);
    if (packed == 0xFFFFFFFF || plain == 0xFFFFFFFF) {
        // ZIP64: the sizes whose fields are full follow in its extra field, the plain one first.
        const std::uint8_t* extra = header + fixed + le16(header + 26);
        const std::uint8_t* end = extra + le16(header + 28);
        bool found = false;
        for (const std::uint8_t* f = extra; f + 4 <= end && !found;) {
            const std::uint32_t id = le16(f), length = le16(f + 2);
            const std::uint8_t* value = f + 4;
            if (value + length > end) break;
            if (id == 0x0001) {
                std::size_t at = 0;
                if (plain == 0xFFFFFFFF) {
                    if (at + 8 > length) return std::nullopt;
                    plain = le64(value + at);
                    at += 8;
                }
                if (packed == 0xFFFFFFFF) {
                    if (at + 8 > length) return std::nullopt;
                    packed = le64(value + at);
                }
                found = true;
            }
            f = value + length;
        }
        if (!found) return std::nullopt;
    }
    if (packed != size || plain != size) return std::nullopt;
    return StoredData{static_cast<std::uint64_t>(data_start), size, le32(header + 14)};
}

// A fresh reader over a fresh cursor of `source`; the error text when it cannot open.
ReaderHandle open_over(const std::shared_ptr<Source>& source, const std::string* passphrase,
                       std::unique_ptr<SourceCursor>& cursor, std::string& error,
                       BlockCache* cache = nullptr, bool zip_local = false) {
    ReaderHandle reader = new_reader(passphrase, false, error, zip_local);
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
    bool packed = false;
    ReaderHandle opened = open_reader(std::move(reader), error, &packed);
    if (!opened && packed && source) explain_open_failure(source, error);
    return opened;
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
    zip_local_ = false;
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
        if (!reader_) explain_open_failure(source_, error);
        return reader_ ? Status::ok : fail(error);
    }
    if (!cache_) cache_ = std::make_unique<BlockCache>();
    reader_ = open_over(source_, has_passphrase_ ? &passphrase_ : nullptr, cursor_, error,
                        cache_.get(), zip_local_);
    if (!reader_) return fail(error);
    return Status::ok;
}

Status ArchiveReader::has_encrypted_data(int& answer) {
    if (open_reader() != Status::ok) return Status::failed;
    archive* a = reader_.get();
    archive_entry* e = nullptr;
    // The outcome of the first header does not matter: the format reader knows what it knows by
    // now. Where it cannot tell, or the first entries are plain (a 7-Zip's folders, a ZIP read
    // from its local headers), a few more headers are asked.
    int header = archive_read_next_header(a, &e);
    if (header == ARCHIVE_FATAL && !zip_local_ &&
        (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        // A ZIP whose directory cannot be read: its local headers may still tell.
        zip_local_ = true;
        if (open_reader() != Status::ok) return Status::failed;
        a = reader_.get();
        header = archive_read_next_header(a, &e);
    }
    int r = archive_read_has_encrypted_entries(a);
    const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    const bool may_hide = base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_7ZIP;
    for (int more = 0; may_hide && r <= 0 && more < 32; ++more) {
        if (header != ARCHIVE_OK && header != ARCHIVE_WARN) break;
        if (archive_entry_is_encrypted(e)) {
            r = 1;
            break;
        }
        (void)archive_read_data_skip(a);
        header = archive_read_next_header(a, &e);
        const int now = archive_read_has_encrypted_entries(a);
        if (now > 0 || (header == ARCHIVE_OK && archive_entry_is_encrypted(e))) r = 1;
    }
    answer = r > 0 ? 1 : r == 0 ? 0 : -1;
    reader_.reset();
    cursor_.reset();
    return Status::ok;
}

namespace {

// has_encrypted_data's answer, fed the headers of a walk as it reads them: the first header's
// answer of the format, then for a ZIP or a 7-Zip (whose first entries may be plain) up to 32
// more headers, until one is encrypted or one fails to read.
class EncryptionProbe {
  public:
    void header(archive* a, int result, archive_entry* e) {
        if (stopped_) return;
        if (seen_ == 0) {
            r_ = archive_read_has_encrypted_entries(a);
            const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
            may_hide_ = base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_7ZIP;
        } else {
            const int now = archive_read_has_encrypted_entries(a);
            if (now > 0 || (result == ARCHIVE_OK && archive_entry_is_encrypted(e))) r_ = 1;
        }
        const int more = seen_++;
        if (!may_hide_ || r_ > 0 || more >= 32 ||
            (result != ARCHIVE_OK && result != ARCHIVE_WARN)) {
            stopped_ = true;
        } else if (archive_entry_is_encrypted(e)) {
            r_ = 1;
            stopped_ = true;
        }
    }
    int answer() const { return r_ > 0 ? 1 : r_ == 0 ? 0 : -1; }

  private:
    int r_ = -1;
    int seen_ = 0;
    bool may_hide_ = false;
    bool stopped_ = false;
};

}  // namespace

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
    listed_encryption_ = -1;
    // A gzip stream is inflated here rather than in libarchive's filter, leaving resume points
    // behind, so that a later extraction can start part way (several at once).
    std::unique_ptr<InflateIndex> index;
    std::unique_ptr<Inflater> inflater;
    if (source_ && looks_like_gzip(*source_)) {
        index = std::make_unique<InflateIndex>();
        inflater = std::make_unique<Inflater>(source_);
        inflater->record(index.get());
    }
    if (inflater) inflater->verify();
    damage_.clear();
    untrusted_.clear();
    format_name_.clear();
    after_end_ = AfterEnd{};
    if (open_reader(inflater.get()) != Status::ok) return Status::failed;
    archive* a = reader_.get();
    archive_entry* e = nullptr;
    Status result = Status::ok;
    bool clean = false;
    bool format_stopped = false;  // the format failed, the stream under it did not
    bool any = false;
    bool any_whole = false;  // some header read with full success
    std::int64_t retried_at = -1;
    EncryptionProbe encryption;
    for (;;) {
        const int r = archive_read_next_header(a, &e);
        encryption.header(a, r, e);
        if (r == ARCHIVE_OK) any_whole = true;
        if (r == ARCHIVE_EOF) {
            clean = true;
            break;
        }
        if (r == ARCHIVE_RETRY) {
            // A damaged header the format can read past (a tar checksum): on to the next, so
            // long as each try moves on.
            note_damage(damage_, error_text(a, "Damaged header"));
            const std::int64_t at = archive_filter_bytes(a, 0);
            if (at == retried_at) break;
            retried_at = at;
            continue;
        }
        if (r == ARCHIVE_FATAL) {
            // Nothing read at all is an open error; later, the list ends here and says so.
            if (!any && damage_.empty()) {
                result = fail_from_reader("Cannot read the archive");
            } else {
                // The engine's own inflate knows why it stopped better than the format does.
                const bool stream = inflater ? !inflater->error().empty() : filters_failed(a);
                const std::string text =
                    inflater && stream
                        ? inflater->error()
                        : error_text(a,
                                     "The rest of the archive cannot be read: it ends early or "
                                     "is damaged");
                // Data that fails a decompressor's check, rather than ending early: whatever
                // came before it may be wrong too. A format stopping on its own damage (a
                // header that fails behind a pax header) leaves the stream to its checks below.
                if (stream && !is_cut_short(text)) untrusted_ = text;
                format_stopped = !stream;
                note_damage(damage_, text);
            }
            break;
        }
        if (r == ARCHIVE_WARN) {
            warnings.emplace_back(error_text(a, ""));
        } else if (r == ARCHIVE_FAILED) {
            // The header read, its entry will not: listed, as bsdtar goes on with it too.
            note_damage(damage_, error_text(a, "Damaged entry"));
        }
        any = true;
        if (inflater) positions_.push_back(archive_read_header_position(a));
        visit(view_of(a, e));
        (void)archive_read_data_skip(a);
    }
    listed_encryption_ = encryption.answer();
    if (const char* name = archive_format_name(a)) format_name_ = name;
    // libarchive's mtree reader takes a text of one word a line (a lone file, compressed or
    // not) for a spec whose every entry lacks its type: no spec is written so, and there is no
    // archive to read.
    if (any && !any_whole &&
        (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_MTREE) {
        reader_.reset();
        cursor_.reset();
        cache_.reset();
        format_name_.clear();
        return fail("Unrecognized archive format");
    }
    // The rest of a compressed stream is read too: its closing checks cover every entry. After a
    // tar's end marker, what follows is looked at on the way.
    bool read_on = true;
    if (clean && (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR)
        read_on = look_past_end(a, inflater || archive_filter_count(a) > 1,
                                source_ ? source_->size() : 0, past_end_budget, after_end_);
    else if (clean || format_stopped)
        read_on = drain_filters(a);
    if (!read_on) {
        const std::string text = error_text(a, "The compressed stream fails its check");
        note_damage(damage_, text);
        if (is_failed_check(text)) untrusted_ = text;
        clean = false;
        format_stopped = false;
    }
    const bool zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    // Only a tar read whole, with nothing of libarchive's own filters between, and a stream that
    // inflates cleanly to its end can be started part way.
    const bool startable = inflater && clean && damage_.empty() && warnings.empty() &&
                           archive_filter_count(a) == 1 &&
                           (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    reader_.reset();
    // The rest of a gzip stream is read too: its trailer's CRC and length cover every entry.
    const bool whole = !inflater || !(clean || format_stopped) || inflater->drain();
    if (!whole) {
        note_damage(damage_, inflater->error());
        if (!inflater->failed_source() && !is_cut_short(inflater->error()))
            untrusted_ = inflater->error();
    }
    if (startable && whole) {
        index_ = std::move(index);
        inflated_size_ = inflater->position();
    } else {
        positions_.clear();
        positions_.shrink_to_fit();
    }
    if (result == Status::failed && zip && !zip_local_) {
        // The directory cannot be read: the entries are read from their local headers instead.
        zip_local_ = true;
        cursor_.reset();
        return list_files(visit, warnings);
    }
    if (result == Status::ok && zip && source_ && (zip_local_ || !has_zip_end_record(*source_)))
        note_damage(damage_,
                    "The ZIP's central directory is missing or damaged: its entries were read "
                    "from their local headers");
    cursor_.reset();
    // Nothing reads the list again: the blocks go back to the heap for the entry streams.
    cache_.reset();
    return result;
}

std::unique_ptr<EntryStream> ArchiveReader::stream(std::vector<std::uint32_t> positions) const {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return std::make_unique<EntryStream>(source_, has_passphrase_ ? &passphrase_ : nullptr,
                                         std::move(positions), !untrusted_.empty(), zip_local_);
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
                         std::vector<std::uint32_t> wanted, bool untrusted, bool zip_local)
    : source_(std::move(source)),
      wanted_(std::move(wanted)),
      zip_local_(zip_local),
      untrusted_(untrusted) {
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
    if (point_) {
        filtered_ = true;
        return open_range();
    }
    const std::string* passphrase = has_passphrase_ ? &passphrase_ : nullptr;
    if (looks_like_gzip(*source_)) {
        // The engine's own inflate, as the listing's, checks each member's CRC and length.
        inflater_ = std::make_unique<Inflater>(source_);
        inflater_->verify();
        reader_ = open_inflated(*inflater_, passphrase, false, error_);
    } else {
        reader_ = open_over(source_, passphrase, cursor_, error_, nullptr, zip_local_);
    }
    if (!reader_) return false;
    filtered_ = inflater_ || archive_filter_count(reader_.get()) > 1;
    return true;
}

void EntryStream::emit(Sink& sink, const std::uint8_t* bytes, std::size_t n, std::uint64_t& spent) {
    if (capped_ && n > declared_ - emitted_) {
        overran_ = true;
        n = static_cast<std::size_t>(declared_ - emitted_);
    }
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

void EntryStream::fail_entry(Sink& sink, archive* a) {
    const std::string text = error_text(a, "Cannot read the entry's data");
    sink.failed(entry_index_, fail_kind_of(text), text);
    in_entry_ = false;
    ++next_wanted_;
    if (filtered_ && is_failed_check(text)) fail_ended(sink, text);
}

void EntryStream::fail_ended(Sink& sink, const std::string& why) {
    for (const std::uint32_t index : ended_)
        sink.failed(index, FailKind::damaged,
                    "The archive's compressed data fails its check after this entry, so its data "
                    "cannot be trusted: " +
                        why);
    ended_.clear();
}

void EntryStream::complete_entry(Sink& sink) {
    if (!filtered_) return finish_entry(sink);
    held_ = true;
    in_entry_ = false;
    zeros_pending_ = 0;
    pending_length_ = 0;
    ++next_wanted_;
}

// The stream failed after the held entry's data: that entry and, on a failed check, every entry
// already ended fail as damaged.
void EntryStream::fail_stream(Sink& sink, const char* held_why, const std::string& text) {
    if (held_) sink.failed(entry_index_, FailKind::damaged, held_why + text);
    held_ = false;
    if (is_failed_check(text)) fail_ended(sink, text);
}

bool EntryStream::stream_failed(archive* a) const {
    return inflater_ ? !inflater_->error().empty() : filters_failed(a);
}

void EntryStream::release_held(Sink& sink, int read_status, archive* a) {
    last_read_ = read_status;
    // The format failing on a damaged header says nothing of the data before it: only a failed
    // stream does (its check is read at the walk's end either way).
    if (read_status == ARCHIVE_FATAL && filtered_ && stream_failed(a)) {
        fail_stream(
            sink, "The archive is damaged right after this entry, so its data cannot be trusted: ",
            error_text(a, "the compressed stream failed"));
        return;
    }
    if (!held_) return;
    held_ = false;
    sink.end(entry_index_);
    if (filtered_) ended_.push_back(entry_index_);
}

void EntryStream::settle_last(Sink& sink, archive* a) {
    int r = last_read_;
    // Damaged headers are read past, as the walk reads past them, to what follows them.
    for (std::int64_t at = -1; r != ARCHIVE_EOF && r != ARCHIVE_FATAL;) {
        archive_entry* e = nullptr;
        r = archive_read_next_header(a, &e);
        const std::int64_t now = archive_filter_bytes(a, 0);
        if (r != ARCHIVE_RETRY || now == at) break;
        at = now;
    }
    // At the stream's end its closing checks are read too (a walk from a resume point cannot
    // know the checksum of what came before it: the listing checked it); so they are where the
    // format stopped on its own damage.
    if ((r == ARCHIVE_EOF || (r == ARCHIVE_FATAL && !stream_failed(a))) && !point_) {
        const bool whole = inflater_ ? inflater_->drain() : drain_filters(a);
        if (!whole) {
            fail_stream(
                sink,
                "The archive's check after its last entry fails, so its data cannot be trusted: ",
                inflater_ ? inflater_->error() : error_text(a, "the compressed stream failed"));
            return;
        }
    }
    release_held(sink, r, a);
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
            stream_entry(sink, a, budget, spent);
            continue;
        }
        if (next_wanted_ >= wanted_.size()) return finish_walk(sink, a);
        if (events >= max_events || spent >= budget) return Step::more;
        if (!next_header(sink, a, events)) return Step::failed;
    }
}

void EntryStream::stream_entry(Sink& sink, archive* a, std::uint64_t budget, std::uint64_t& spent) {
    if (zeros_pending_ > 0) {
        // A hole of a sparse entry: zeros, a budget's worth at a time.
        const std::uint64_t part = std::min<std::uint64_t>(
            zeros_pending_, std::max<std::uint64_t>(budget - spent, zero_block));
        zeros_pending_ -= part;
        emit_zeros(sink, part, spent);
        return;
    }
    if (pending_length_ > 0) {
        emit(sink, pending_, pending_length_, spent);
        pending_length_ = 0;
        return;
    }
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    if (capped_ && emitted_ >= declared_) {
        // The listed size is all that is given, whatever follows it. Data that ended
        // there gets one more read, which lets the format check it: a ZIP entry's CRC is
        // checked once its end is read.
        // A warning here is a check that failed (a 7-Zip CRC, a ZIP AES code).
        if (!overran_ && archive_read_data_block(a, &block, &length, &offset) < ARCHIVE_OK) {
            fail_entry(sink, a);
        } else {
            complete_entry(sink);
        }
        return;
    }
    const int r = archive_read_data_block(a, &block, &length, &offset);
    if (r == ARCHIVE_EOF) {
        // A sparse entry's data ends at its last block; the hole after it is zeros too.
        const bool sparse = sparse_ || (current_ && archive_entry_sparse_count(current_) > 0);
        if (sparse && capped_ && emitted_ < declared_) {
            zeros_pending_ = declared_ - emitted_;
            return;
        }
        complete_entry(sink);
        return;
    }
    // A warning with data is a check that failed at the entry's end (a 7-Zip CRC).
    if (r < ARCHIVE_OK) {
        fail_entry(sink, a);
        return;
    }
    emit_block(sink, static_cast<const std::uint8_t*>(block), length, offset, spent);
}

void EntryStream::emit_block(Sink& sink, const std::uint8_t* bytes, std::size_t length,
                             std::int64_t offset, std::uint64_t& spent) {
    if (offset < 0) offset = static_cast<std::int64_t>(emitted_);
    const auto at = static_cast<std::uint64_t>(offset);
    if (at > emitted_) {
        // A hole before this block: its zeros first (a budget at a time), then the block,
        // which stays valid until the next read.
        std::uint64_t hole = at - emitted_;
        if (capped_) hole = std::min(hole, declared_ - emitted_);
        zeros_pending_ = hole;
        pending_ = bytes;
        pending_length_ = length;
        return;
    }
    if (at < emitted_) {
        const std::uint64_t overlap = std::min<std::uint64_t>(emitted_ - at, length);
        bytes += overlap;
        length -= static_cast<std::size_t>(overlap);
    }
    emit(sink, bytes, length, spent);
}

EntryStream::Step EntryStream::finish_walk(Sink& sink, archive* a) {
    if (held_ || !ended_.empty()) settle_last(sink, a);
    // Done: the reader and its block go at once.
    reader_.reset();
    cursor_.reset();
    inflater_.reset();
    return Step::done;
}

bool EntryStream::next_header(Sink& sink, archive* a, std::uint32_t& events) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a, &e);
    release_held(sink, r, a);
    if (r == ARCHIVE_RETRY) {
        // Passed over as the listing passes over it: the positions stay in step.
        const std::int64_t at = archive_filter_bytes(a, 0);
        if (at != retried_at_) {
            retried_at_ = at;
            return true;
        }
    }
    if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL || r == ARCHIVE_RETRY) {
        if (r != ARCHIVE_EOF && header_index_ == first_header_ && retried_at_ < 0) {
            fail(error_text(a, "Cannot read the archive"));
            return false;
        }
        fail_unreached(sink, a, r);
        return true;
    }
    const std::uint32_t index = header_index_++;
    if (index != wanted_[next_wanted_]) {
        (void)archive_read_data_skip(a);
        return true;
    }
    // A walk from a resume point must meet each header where the listing found it.
    if (point_ && static_cast<std::int64_t>(archive_read_header_position(a)) + positions_.front() !=
                      positions_[next_wanted_]) {
        fail("The archive changed after it was listed");
        return false;
    }
    ++events;
    if (archive_entry_is_data_encrypted(e) &&
        (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) {
        // libarchive decrypts ZIP entries only: decoding anything else would only turn the
        // ciphertext into made-up damage or methods.
        sink.failed(index, FailKind::password,
                    "The entry is encrypted with a method this engine cannot decrypt");
        ++next_wanted_;
        return true;
    }
    if (untrusted_ && filtered_) {
        // Not decoded at all: its bytes could not be vouched for.
        sink.failed(index, FailKind::damaged,
                    "The archive's compressed data fails its check, so no file in it can be "
                    "trusted");
        ++next_wanted_;
        return true;
    }
    if (ranges_from_ > 0 && give_stored(sink, a, e, index)) {
        ++next_wanted_;
        return true;
    }
    begin_entry(sink, a, e, index);
    return true;
}

bool EntryStream::give_stored(Sink& sink, archive* a, archive_entry* e, std::uint32_t index) {
    if (filtered_ || zip_local_ || point_ ||
        (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
        return false;
    if (archive_entry_filetype(e) != AE_IFREG || !archive_entry_size_is_set(e) ||
        archive_entry_is_encrypted(e) || archive_entry_size(e) < 0 ||
        static_cast<std::uint64_t>(archive_entry_size(e)) < ranges_from_)
        return false;
    const auto found = stored_data(*source_, archive_filter_bytes(a, 0),
                                   static_cast<std::uint64_t>(archive_entry_size(e)));
    if (!found) return false;
    sink.stored(index, found->offset, found->size, found->crc);
    return true;
}

void EntryStream::fail_unreached(Sink& sink, archive* a, int read_status) {
    // The walk ended (at the end or at damage) before these positions.
    const char* unreached = "The archive is damaged before this entry, which could not be reached";
    const std::string why = read_status != ARCHIVE_EOF ? error_text(a, unreached)
                            : retried_at_ >= 0         ? unreached
                                                       : "No entry at this position in the archive";
    for (; next_wanted_ < wanted_.size(); ++next_wanted_)
        sink.failed(wanted_[next_wanted_], fail_kind_of(why), why);
}

void EntryStream::begin_entry(Sink& sink, archive* a, archive_entry* e, std::uint32_t index) {
    current_ = e;
    const Entry entry = entry_of(a, e);
    sink.begin(index, entry);
    in_entry_ = true;
    entry_index_ = index;
    capped_ = entry.size_set;
    declared_ = static_cast<std::uint64_t>(entry.size);
    sparse_ = entry.sparse;
    emitted_ = 0;
    overran_ = false;
    zeros_pending_ = 0;
    // An empty entry is empty: nothing is decoded (a decoder may have nothing to start from).
    if (capped_ && declared_ == 0) complete_entry(sink);
}

}  // namespace veskar::engine
