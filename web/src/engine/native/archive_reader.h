// One archive read in slices from its source, through a fresh libarchive reader per operation.
// Entries are addressed by their position in the header walk, so two entries of one path stay
// two entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct archive;
struct archive_entry;

namespace veskar::engine {

class Inflater;
class InflateIndex;
struct InflatePoint;

struct ReaderDeleter {
    void operator()(archive* a) const noexcept;
};
using ReaderHandle = std::unique_ptr<archive, ReaderDeleter>;

// Where the archive's bytes come from: random access, synchronous.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::int64_t size() const = 0;
    // Up to `n` bytes at `offset` into `into`; the count read (0 at the end), or -1 on failure.
    virtual std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) = 0;
    // The text of the latest failure.
    virtual std::string error() const { return "Cannot read the archive"; }
};

// Bytes already in memory (tests, small inputs).
class MemorySource final : public Source {
  public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) override;

  private:
    std::string bytes_;
};

enum class LinkKind : std::uint32_t { none = 0, hard = 1, symbolic = 2 };

struct Entry {
    std::int64_t size = 0;   // 0 when the format states none
    std::uint32_t type = 0;  // file-type bits of the mode (mode & 0170000)
    bool size_set = false;
    bool sparse = false;
    bool encrypted = false;  // its data (or its header) is encrypted
    LinkKind link = LinkKind::none;
    std::string path;         // the name's bytes as libarchive gives them
    std::string link_target;  // what a hard or symbolic link points at, as bytes
};

// One header as the listing walk reads it; the texts point into libarchive's entry.
struct EntryView {
    std::int64_t size = 0;
    std::uint32_t type = 0;
    bool size_set = false;
    bool sparse = false;
    bool encrypted = false;
    LinkKind link = LinkKind::none;
    std::string_view path;
    std::string_view link_target;
};

// What follows a tar's end marker (for a compressed tar, in its unpacked stream). Writers pad a
// tar with zeros; anything else there is data no listing shows, which `tar -i` still extracts.
struct AfterEnd {
    std::int64_t at = -1;        // where the bytes after the end marker start; -1: no tar end read
    std::int64_t length = 0;     // how many bytes follow it
    bool hidden = false;         // some of them are not zeros (or lie past what was looked at)
    bool unpacked = false;       // `at` is an offset in a compressed tar's unpacked stream
    std::vector<Entry> entries;  // entries whose tar headers read whole there
    std::vector<std::int64_t> offsets;  // where each one's header starts
};

enum class Status { ok, failed };

// Why an entry's data could not be given (the page names it per entry).
enum class FailKind : std::uint32_t { damaged = 1, password = 2, unsupported = 3, other = 4 };

// The kind of failure an engine text tells of.
FailKind fail_kind_of(std::string_view engine_text);

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD (maximal subparts,
// the same result as a browser's TextDecoder).
std::string decode_utf8_lossy(std::string_view bytes);

// Receives wanted entries in archive order. A false answer pauses the walk (the stream picks up
// where it stopped on the next step).
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void begin(std::uint32_t index, const Entry& entry) = 0;
    virtual void data(const std::uint8_t* bytes, std::size_t n) = 0;
    virtual void end(std::uint32_t index) = 0;
    // The entry's data could not be read or failed its check; the walk goes on with the next
    // wanted entry. Comes instead of `end`, also after all of the entry's data was given; or
    // after `end`, when a compressed stream's check that covers the entry fails later.
    virtual void failed(std::uint32_t index, FailKind kind, const std::string& error) = 0;
    // Only for a stream that offers ranges: the entry's bytes lie as they are in the archive,
    // `size` bytes at `offset`, with this CRC-32. Given instead of begin, data and end; the
    // receiver copies them itself and fails the entry when they do not match the CRC.
    virtual void stored(std::uint32_t index, std::uint64_t offset, std::uint64_t size,
                        std::uint32_t crc) = 0;
};

// An open cursor over the source for libarchive's callbacks: its own position and read block.
struct SourceCursor;

// A few blocks of the source that the listing operations share, so that what each of them reads
// first (the start, a ZIP's central directory) is read from the source once.
struct BlockCache;

// One walk over the headers that streams the data of the wanted entries to a sink, a step at a
// time: a step stops after about `budget` bytes or `max_events` entries, so the caller can hand
// the output on, show progress and stop at any step.
class EntryStream {
  public:
    enum class Step { more, done, failed };
    // `untrusted`: the listing found the archive's compressed stream failing its check (not
    // merely cut short): none of the data it carries can be vouched for, so every entry read
    // through it fails.
    EntryStream(std::shared_ptr<Source> source, const std::string* passphrase,
                std::vector<std::uint32_t> wanted, bool untrusted = false, bool zip_local = false);
    // A walk of a gzip-compressed tar that starts at a resume point of the listing's index and
    // at the header of the first wanted entry (`positions`: each wanted entry's header offset in
    // the inflated stream, checked as the walk meets it; `first` the first one's position in the
    // listing's walk).
    EntryStream(std::shared_ptr<Source> source, const InflatePoint& point, std::uint32_t first,
                std::vector<std::uint32_t> wanted, std::vector<std::int64_t> positions);
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    Step step(Sink& sink, std::uint64_t budget, std::uint32_t max_events = 4096);
    const std::string& error() const { return error_; }
    // Stored, unencrypted ZIP entries of at least `min_size` bytes go to the sink as ranges of
    // the archive (`Sink::stored`): whoever reads the archive in place copies them at disk speed.
    void offer_ranges(std::uint64_t min_size) { ranges_from_ = min_size; }

  private:
    bool open();
    bool open_range();
    Step fail(std::string text);
    // Sends bytes (or zeros for a hole) of the current entry, never past its listed size.
    void emit(Sink& sink, const std::uint8_t* bytes, std::size_t n, std::uint64_t& spent);
    void emit_zeros(Sink& sink, std::uint64_t n, std::uint64_t& spent);
    void finish_entry(Sink& sink);
    // The entry's data failed: the sink hears the engine's reason, the walk goes on.
    void fail_entry(Sink& sink, archive* a);
    // The entry's data is all given: ended now, or held until the next header has been read
    // when a compressed stream carries it (its check may only fail after its last byte).
    void complete_entry(Sink& sink);
    // Ends or fails the held entry by how the read after it went.
    void release_held(Sink& sink, int read_status, archive* a);
    // The compressed stream failed, rather than the format stopping on its own damage.
    bool stream_failed(archive* a) const;
    // At the end of a walk through a compressed stream: one more header read, so damage right
    // behind the last entry fails it (and at the stream's end, its closing checks are read).
    void settle_last(Sink& sink, archive* a);
    // The compressed stream failed a check: every entry this walk ended through it fails late.
    void fail_ended(Sink& sink, const std::string& why);
    void fail_stream(Sink& sink, const char* held_why, const std::string& text);
    // One piece of the current entry's data: a hole's zeros, a block, or its end.
    void stream_entry(Sink& sink, archive* a, std::uint64_t budget, std::uint64_t& spent);
    // A data block at `offset` in the entry: a hole before it waits as zeros, overlap is dropped.
    void emit_block(Sink& sink, const std::uint8_t* bytes, std::size_t length, std::int64_t offset,
                    std::uint64_t& spent);
    Step finish_walk(Sink& sink, archive* a);
    // Reads the next header and begins the entry when it is wanted; false when the walk failed.
    bool next_header(Sink& sink, archive* a, std::uint32_t& events);
    // The walk ended before the wanted entries still left: each fails with the reason.
    void fail_unreached(Sink& sink, archive* a, int read_status);
    void begin_entry(Sink& sink, archive* a, archive_entry* e, std::uint32_t index);
    // Hands the entry over as a range of the archive when it can be; false to stream it.
    bool give_stored(Sink& sink, archive* a, archive_entry* e, std::uint32_t index);

    std::shared_ptr<Source> source_;
    std::uint64_t ranges_from_ = 0;  // 0: every entry's data is streamed
    std::string passphrase_;
    bool has_passphrase_ = false;
    std::vector<std::uint32_t> wanted_;
    bool zip_local_ = false;  // a ZIP read from its local headers, as the listing read it
    std::size_t next_wanted_ = 0;
    std::unique_ptr<SourceCursor> cursor_;
    // A walk from a resume point: where it starts, and the inflated stream it reads.
    std::unique_ptr<InflatePoint> point_;
    std::vector<std::int64_t> positions_;
    std::unique_ptr<Inflater> inflater_;
    ReaderHandle reader_;
    bool opened_ = false;
    std::uint32_t first_header_ = 0;
    std::uint32_t header_index_ = 0;
    archive_entry* current_ = nullptr;
    // The entry being streamed.
    bool in_entry_ = false;
    std::uint32_t entry_index_ = 0;
    std::uint64_t declared_ = 0;
    bool capped_ = false;   // the listed size is known: no byte past it is given
    bool overran_ = false;  // the data ran past the listed size (a damaged size field)
    bool sparse_ = false;
    bool filtered_ = false;  // read through a decompressor whose checks may come late
    bool held_ = false;      // entry_index_ is complete but not yet ended
    // Entries ended through a compressed stream whose later checks still cover them.
    std::vector<std::uint32_t> ended_;
    int last_read_ = 0;             // the latest header read's status (ARCHIVE_OK until one)
    std::int64_t retried_at_ = -1;  // where the latest damaged header was passed over
    bool untrusted_ = false;
    std::uint64_t emitted_ = 0;
    std::uint64_t zeros_pending_ = 0;
    const std::uint8_t* pending_ = nullptr;  // a block that waits behind a hole's zeros
    std::size_t pending_length_ = 0;
    std::string error_;
};

class ArchiveReader {
  public:
    ArchiveReader();
    ~ArchiveReader();

    void open(std::shared_ptr<Source> source);
    void use_password(std::string passphrase);

    // 1 true, 0 false, -1 cannot tell; Status::failed when the reader cannot open.
    Status has_encrypted_data(int& answer);
    // The answer has_encrypted_data gives, as the latest listing worked it out from the same
    // headers on its way (no second read of them); -1 before any listing.
    int listed_encryption() const { return listed_encryption_; }

    // Every header in archive order. A header read with a warning is kept and its text
    // recorded. A damaged header that the format can read past (libarchive's retry status) is
    // passed over, as bsdtar does; the walk stops at the end or at an error. What could not
    // be read is recorded in damage(). An error before any entry fails the listing.
    Status list_files(std::vector<Entry>& entries, std::vector<std::string>& warnings);
    // The same walk, each header handed to `visit` as it is read (its texts live only during
    // the call), so a long listing is never held twice.
    Status list_files(const std::function<void(const EntryView&)>& visit,
                      std::vector<std::string>& warnings);

    // A walk that streams the entries at these positions (any order; duplicates count once).
    std::unique_ptr<EntryStream> stream(std::vector<std::uint32_t> positions) const;

    // What the latest listing could not read (damaged headers, a stream that fails its check or
    // ends early, a ZIP without its directory): empty when it read whole.
    const std::vector<std::string>& damage() const { return damage_; }
    // The format of the latest listing as libarchive names it ("" when none was read).
    const std::string& format_name() const { return format_name_; }
    // What the latest listing of a tar found after its end marker.
    const AfterEnd& after_end() const { return after_end_; }

    // After a listing of a gzip-compressed tar that read cleanly to its end: each header's offset
    // in the inflated stream (empty otherwise), the inflated size, and the resume point at or
    // before an offset.
    const std::vector<std::int64_t>& header_positions() const { return positions_; }
    std::int64_t inflated_size() const { return inflated_size_; }
    bool resume_point(std::int64_t out, InflatePoint& point) const;
    // A walk over wanted entries (sorted, each with its header position) from a resume point.
    std::unique_ptr<EntryStream> stream_range(const InflatePoint& point, std::uint32_t first,
                                              std::vector<std::uint32_t> wanted,
                                              std::vector<std::int64_t> positions) const;

    void close();

    // The text of the latest failure (libarchive's own where it gave one).
    const std::string& error() const { return error_; }

  private:
    Status open_reader(Inflater* inflater = nullptr);
    Status fail(std::string text);
    Status fail_from_reader(const char* fallback);

    std::shared_ptr<Source> source_;
    std::string passphrase_;
    bool has_passphrase_ = false;
    std::unique_ptr<SourceCursor> cursor_;
    std::unique_ptr<BlockCache> cache_;
    ReaderHandle reader_;
    std::unique_ptr<InflateIndex> index_;
    std::vector<std::int64_t> positions_;
    std::int64_t inflated_size_ = -1;
    std::vector<std::string> damage_;
    // A ZIP whose directory cannot be read is read from its local headers, as its listing was.
    bool zip_local_ = false;
    std::string untrusted_;  // why the compressed stream cannot be trusted ("" when it can)
    std::string format_name_;
    AfterEnd after_end_;
    std::string error_;
    int listed_encryption_ = -1;
};

}  // namespace veskar::engine
