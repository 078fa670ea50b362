/*
 * Inflates gzip streams with zlib and, while doing so, can record points where inflating may later
 * start again. An Inflater reads its source through a 1 MiB input buffer allocated on first use
 * and returns up to 256 KiB of output per read. Given an InflateIndex through record(), it keeps a
 * ring of the last 32 KiB of output and adds a point at a deflate block boundary whenever the
 * index says one is due. Calling resume() with such a point before the first read switches to raw
 * deflate, restores the leftover bits and the window, and makes next_member skip that member's
 * trailer itself. pack_point and unpack_point carry a point to the page and back as 20 header
 * bytes plus the window.
 */
#include "inflate_index.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace veskar::engine {

namespace {

// Compressed bytes asked of the source per refill, and the most output one read() returns.
constexpr std::size_t input_size = 1024 * 1024;
constexpr std::size_t output_size = 256 * 1024;
// zlib's window bits: a gzip wrapper, and raw deflate for a member resumed mid-way.
constexpr int gzip_bits = 15 + 16;
constexpr int raw_bits = -15;
// A gzip member's trailer is a CRC-32 and the uncompressed length, 4 bytes each; raw inflate stops
// before it.
constexpr std::size_t trailer_size = 8;

// Host byte order, which WebAssembly defines as little-endian; unpack_point reads the fields back
// the same way.
void put_f64(std::string& out, double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}

void put_u32(std::string& out, std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

}  // namespace

void InflateIndex::add(InflatePoint point) {
    points_.push_back(std::move(point));
    // At 512 points the odd-indexed ones are kept: 256 points, which were added about 1 MiB apart,
    // now lie about 2 MiB apart, matching the doubled spacing.
    if (points_.size() < max_points) return;
    // Too many: keep every other one, and space the next ones twice as far apart.
    std::vector<InflatePoint> kept;
    kept.reserve(max_points / 2 + 1);
    for (std::size_t i = 1; i < points_.size(); i += 2) kept.push_back(std::move(points_[i]));
    points_ = std::move(kept);
    spacing_ *= 2;
}

bool InflateIndex::due(std::int64_t out) const {
    const std::int64_t last = points_.empty() ? 0 : points_.back().out;
    // With spacing 1 MiB and the last point at 3 MiB, an output offset of 4 MiB or more is due;
    // with no points, due counts from offset 0.
    return static_cast<std::uint64_t>(out - last) >= spacing_;
}

InflatePoint InflateIndex::at_or_before(std::int64_t out) const {
    // Binary search relies on points being in increasing `out` order, which holds because read()
    // adds them as output grows.
    const auto after =
        std::upper_bound(points_.begin(), points_.end(), out,
                         [](std::int64_t value, const InflatePoint& p) { return value < p.out; });
    // The default point {0, 0} is what resume() treats as the stream's start.
    if (after == points_.begin()) return InflatePoint{};
    return *(after - 1);
}

bool looks_like_gzip(Source& source) {
    std::uint8_t head[4] = {};
    // A source shorter than four bytes, or one whose read fails, is reported as not gzip.
    if (source.read_at(0, head, sizeof head) != static_cast<std::int64_t>(sizeof head))
        return false;
    // Magic, deflate, and no reserved flag bits: what libarchive's gzip filter asks for too.
    return head[0] == 0x1f && head[1] == 0x8b && head[2] == 8 && (head[3] & 0xe0) == 0;
}

std::string pack_point(const InflatePoint& point) {
    std::string out;
    put_f64(out, static_cast<double>(point.in));
    put_f64(out, static_cast<double>(point.out));
    put_u32(out, static_cast<std::uint32_t>(point.bits));
    out.append(point.window);
    return out;
}

bool unpack_point(const std::string& bytes, InflatePoint& point) {
    // 20 header bytes (two f64 and a u32) plus a window of at most 32 KiB.
    if (bytes.size() < 20 || bytes.size() > 20 + inflate_window) return false;
    double in = 0, out = 0;
    std::uint32_t bits = 0;
    std::memcpy(&in, bytes.data(), 8);
    std::memcpy(&out, bytes.data() + 8, 8);
    std::memcpy(&bits, bytes.data() + 16, 4);
    // The negated comparisons also reject NaN offsets.
    if (!(in >= 0) || !(out >= 0) || bits > 7) return false;
    point.in = static_cast<std::int64_t>(in);
    point.out = static_cast<std::int64_t>(out);
    point.bits = static_cast<int>(bits);
    point.window = bytes.substr(20);
    return true;
}

Inflater::Inflater(std::shared_ptr<Source> source)
    : source_(std::move(source)), z_(std::make_unique<z_stream_s>()) {}

Inflater::~Inflater() {
    // The stream is initialised only by read() or resume(), so it is ended only when one of them
    // succeeded.
    if (z_ready_) inflateEnd(z_.get());
}

std::int64_t Inflater::fail(std::string text) {
    error_ = std::move(text);
    return -1;
}

void Inflater::skip_checks() {
    // Unless asked for, the members' CRCs are not computed (about a tenth of an inflate's time).
    if (!verify_) (void)inflateValidate(z_.get(), 0);
}

bool Inflater::stop(std::string text) {
    fail(std::move(text));
    return false;
}

bool Inflater::stop_source(std::int64_t got) {
    fail_source(got);
    return false;
}

std::int64_t Inflater::fail_source(std::int64_t got) {
    source_failed_ = true;
    // A negative count is a source failure with its own text; a short count means the gzip data
    // stops early. Either way failed_source() then reports it.
    return fail(got < 0 ? source_->error() : "truncated gzip input");
}

bool Inflater::resume(const InflatePoint& point) {
    z_stream_s& z = *z_;
    // Nothing is initialised here, so read() later sets up gzip mode with header parsing.
    if (point.in == 0 && point.out == 0) return true;  // the start: read as usual
    // Mid-member there is no gzip header to parse, so the deflate data is read raw.
    if (inflateInit2(&z, raw_bits) != Z_OK) return stop("Out of memory");
    z_ready_ = true;
    raw_ = true;
    in_next_ = point.in;
    out_ = point.out;
    // Deflate takes bits from the low end of each byte, so the unread ones are the top `bits`:
    // with 3, byte >> 5 feeds them.
    if (point.bits > 0) {
        std::uint8_t byte = 0;
        const std::int64_t got = source_->read_at(point.in - 1, &byte, 1);
        if (got != 1) return stop_source(got);
        if (inflatePrime(&z, point.bits, byte >> (8 - point.bits)) != Z_OK)
            return stop("gzip decompression failed");
    }
    // Back-references in the blocks after the point may reach up to 32 KiB before it.
    if (!point.window.empty() &&
        inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(point.window.data()),
                             static_cast<uInt>(point.window.size())) != Z_OK)
        return stop("gzip decompression failed");
    return true;
}

bool Inflater::fill_input(std::size_t at_least) {
    z_stream_s& z = *z_;
    if (z.avail_in >= at_least) return true;
    // On first allocation avail_in is zeroed, so no stale pointer is moved below.
    if (!in_) {
        in_.reset(new (std::nothrow) std::uint8_t[input_size]);
        if (!in_) return stop("Out of memory");
        z.avail_in = 0;
    }
    // What is left moves to the front; the rest of the buffer is read behind it.
    if (z.avail_in > 0) std::memmove(in_.get(), z.next_in, z.avail_in);
    const std::size_t kept = z.avail_in;
    // Reads stop at the source's size, so at its end `got` stays 0 and callers see avail_in below
    // what they asked for.
    const std::int64_t left = source_->size() - in_next_;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(input_size - kept, std::max<std::int64_t>(left, 0)));
    std::int64_t got = 0;
    if (want > 0) {
        got = source_->read_at(in_next_, in_.get() + kept, want);
        if (got < 0) return stop_source(got);
    }
    // in_next_ stays the compressed offset just past the buffer's end, so in_next_ - avail_in is
    // the next unread byte.
    in_next_ += got;
    z.next_in = in_.get();
    z.avail_in = static_cast<uInt>(kept + static_cast<std::size_t>(got));
    return true;
}

bool Inflater::next_member() {
    z_stream_s& z = *z_;
    if (raw_) {
        // The member resumed mid-way ends with its trailer, which raw inflate leaves unread.
        if (!fill_input(trailer_size)) return false;
        if (z.avail_in < trailer_size) {
            fail_source(0);
            return false;
        }
        z.next_in += trailer_size;
        z.avail_in -= static_cast<uInt>(trailer_size);
        raw_ = false;
    }
    if (!fill_input(2)) return false;
    // Anything but another member's magic ends the stream.
    if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
        ended_ = true;
        return true;
    }
    // From here the gzip wrapper reads this member's own header and trailer.
    if (inflateReset2(&z, gzip_bits) != Z_OK) return stop("gzip decompression failed");
    skip_checks();
    between_ = false;
    return true;
}

void Inflater::remember(const std::uint8_t* bytes, std::size_t n) {
    // A chunk of at least 32 KiB replaces the ring outright; otherwise the ring fills linearly,
    // then overwrites its oldest bytes.
    if (n >= inflate_window) {
        history_.assign(reinterpret_cast<const char*>(bytes + n - inflate_window), inflate_window);
        history_at_ = 0;
        return;
    }
    if (history_.size() < inflate_window) {
        const std::size_t take = std::min(inflate_window - history_.size(), n);
        history_.append(reinterpret_cast<const char*>(bytes), take);
        bytes += take;
        n -= take;
        history_at_ = 0;
    }
    while (n > 0) {
        const std::size_t take = std::min(n, inflate_window - history_at_);
        std::memcpy(history_.data() + history_at_, bytes, take);
        // history_at_ always marks the oldest byte: with a full ring at 0, writing 100 bytes moves
        // it to 100.
        history_at_ = (history_at_ + take) % inflate_window;
        bytes += take;
        n -= take;
    }
}

std::int64_t Inflater::read(const std::uint8_t** bytes) {
    // Output left by skip_to comes first, without inflating.
    if (pending_length_ > 0) {
        *bytes = pending_;
        const auto n = static_cast<std::int64_t>(pending_length_);
        pending_length_ = 0;
        return n;
    }
    if (ended_) return 0;
    // A failure stays set, so every later read answers -1.
    if (!error_.empty()) return -1;
    z_stream_s& z = *z_;
    if (!z_ready_) {
        if (inflateInit2(&z, gzip_bits) != Z_OK) return fail("Out of memory");
        z_ready_ = true;
        skip_checks();
    }
    if (!output_) {
        output_.reset(new (std::nothrow) std::uint8_t[output_size]);
        if (!output_) return fail("Out of memory");
    }
    z.next_out = output_.get();
    z.avail_out = static_cast<uInt>(output_size);
    // Output made before a failure is given first, as libarchive's filters do (a cut archive
    // keeps every entry that lies before the cut); the failure comes with the next read.
    const auto failing = [&](std::int64_t) -> std::int64_t {
        if (z.avail_out == output_size) return -1;
        *bytes = output_.get();
        return static_cast<std::int64_t>(output_size - z.avail_out);
    };
    while (z.avail_out > 0 && !ended_) {
        if (between_) {
            if (!next_member()) return failing(-1);
            continue;
        }
        if (z.avail_in == 0) {
            if (!fill_input(1)) return failing(-1);
            if (z.avail_in == 0) return failing(fail_source(0));
        }
        // Block by block only once a point is due, and the output kept only from a window before
        // that: stopping at every block costs a few percent of the whole inflate.
        const bool due = index_ && index_->due(out_);
        // With spacing 1 MiB and the last point at 0, keep turns true once out_ reaches 1 MiB
        // minus 288 KiB, so the ring is full before the point falls due in this output.
        const bool keep =
            index_ && index_->due(out_ + static_cast<std::int64_t>(output_size + inflate_window));
        std::uint8_t* const before = z.next_out;
        const int r = inflate(&z, due ? Z_BLOCK : Z_NO_FLUSH);
        const auto produced = static_cast<std::size_t>(z.next_out - before);
        out_ += static_cast<std::int64_t>(produced);
        if (keep) remember(before, produced);
        if (r == Z_STREAM_END) {
            between_ = true;
            continue;
        }
        // zlib wants more input; the next pass refills it, or fails at the source's end.
        if (r == Z_BUF_ERROR && z.avail_in == 0) continue;
        if (r != Z_OK)
            return failing(fail(z.msg ? std::string("gzip decompression failed: ") + z.msg
                                      : "gzip decompression failed"));
        // At a block boundary that is not the end of the member.
        if (due && (z.data_type & 128) && !(z.data_type & 64)) {
            InflatePoint point;
            point.in = in_next_ - static_cast<std::int64_t>(z.avail_in);
            point.out = out_;
            point.bits = z.data_type & 7;
            // Until 32 KiB have been seen the ring is not wrapped and is already in order; once
            // full it is rotated to start at its oldest byte.
            if (history_.size() < inflate_window)
                point.window = history_;
            else
                point.window = history_.substr(history_at_) + history_.substr(0, history_at_);
            index_->add(std::move(point));
        }
    }
    *bytes = output_.get();
    return static_cast<std::int64_t>(output_size - z.avail_out);
}

bool Inflater::drain() {
    const std::uint8_t* bytes = nullptr;
    std::int64_t got = 0;
    // Ends on 0 (a clean end) or -1 (a failure); only the first counts as success.
    while ((got = read(&bytes)) > 0) {
    }
    return got == 0;
}

bool Inflater::skip_to(std::int64_t out) {
    while (out_ < out) {
        const std::uint8_t* bytes = nullptr;
        const std::int64_t got = read(&bytes);
        if (got < 0) return false;
        if (got == 0) return stop("The archive ended before the entries it listed");
        // Asked for 1000 when a 256-byte read ends at 1100: keep is 100, so the next read returns
        // output 1000 to 1099 from this same buffer.
        if (out_ > out) {
            // The output from `out` on is what the next read gives.
            const auto keep = static_cast<std::size_t>(out_ - out);
            pending_ = bytes + (static_cast<std::size_t>(got) - keep);
            pending_length_ = keep;
        }
    }
    return true;
}

}  // namespace veskar::engine
