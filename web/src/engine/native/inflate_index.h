// A gzip stream inflated by the engine itself rather than by libarchive's filter, so that the
// listing can leave resume points behind: at deflate block boundaries every few MiB of output, the
// compressed position, its pending bits and the last 32 KiB of output. A later reader starts at
// one of them and inflates from there, without the whole stream before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive_reader.h"

struct z_stream_s;

namespace veskar::engine {

constexpr std::size_t inflate_window = 32 * 1024;

// Where inflating can start again. `in` = 0 and `out` = 0: the start of the stream.
struct InflatePoint {
    std::int64_t in = 0;   // compressed offset of the first whole byte still to read
    std::int64_t out = 0;  // output offset of the point
    int bits = 0;          // bits of the byte before `in` not yet taken (0..7)
    std::string window;    // the output just before the point (up to 32 KiB)
};

// Points spaced through the output; their number stays bounded whatever the stream's size (the
// spacing doubles when they would grow past the cap).
class InflateIndex {
  public:
    static constexpr std::uint64_t first_spacing = 1ull << 20;
    static constexpr std::size_t max_points = 512;

    void add(InflatePoint point);
    bool due(std::int64_t out) const;
    // The last point at or before `out` (the stream's start when none is).
    InflatePoint at_or_before(std::int64_t out) const;
    std::size_t size() const { return points_.size(); }
    std::uint64_t spacing() const { return spacing_; }

  private:
    std::vector<InflatePoint> points_;
    std::uint64_t spacing_ = first_spacing;
};

// True when the source starts as a gzip member does.
bool looks_like_gzip(Source& source);

// Packs a point for the page (f64 in, f64 out, u32 bits, then the window); null-safe unpack.
std::string pack_point(const InflatePoint& point);
bool unpack_point(const std::string& bytes, InflatePoint& point);

// Inflates the gzip stream of a source a buffer at a time: from its start (every member, each
// checked against its trailer), or from a point. Trailing bytes that start no member end it, as
// libarchive's filter does.
class Inflater {
  public:
    explicit Inflater(std::shared_ptr<Source> source);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Starts at a point instead of the start (before the first read).
    bool resume(const InflatePoint& point);
    // Points are left in `index` while reading (from the start only).
    void record(InflateIndex* index) { index_ = index; }
    // Each member's CRC and length are checked against its trailer (from the start only: a
    // stream resumed part way cannot know the CRC of what came before).
    void verify() { verify_ = true; }

    // The next output: its bytes stay valid until the next call. 0 at the end, -1 on failure.
    std::int64_t read(const std::uint8_t** bytes);
    // Reads to the end, discarding; false on failure.
    bool drain();
    // Skips output up to this offset; false on failure or when the stream ends first.
    bool skip_to(std::int64_t out);

    std::int64_t position() const { return out_; }
    bool failed_source() const { return source_failed_; }
    const std::string& error() const { return error_; }

  private:
    bool fill_input(std::size_t at_least);
    bool next_member();
    void remember(const std::uint8_t* bytes, std::size_t n);
    std::int64_t fail(std::string text);
    std::int64_t fail_source(std::int64_t got);
    bool stop(std::string text);
    void skip_checks();
    bool stop_source(std::int64_t got);

    std::shared_ptr<Source> source_;
    std::unique_ptr<z_stream_s> z_;
    bool z_ready_ = false;
    bool raw_ = false;      // inflating a member resumed mid-way: its trailer is ours to skip
    bool between_ = false;  // a member has ended: what follows may start another
    bool ended_ = false;
    bool source_failed_ = false;
    bool verify_ = false;
    std::int64_t in_next_ = 0;  // compressed offset of the input buffer's end
    std::int64_t out_ = 0;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> output_;
    InflateIndex* index_ = nullptr;
    std::string history_;  // the last 32 KiB of output, as a ring
    std::size_t history_at_ = 0;
    const std::uint8_t* pending_ = nullptr;  // output already made that the next read gives
    std::size_t pending_length_ = 0;
    std::string error_;
};

}  // namespace veskar::engine
