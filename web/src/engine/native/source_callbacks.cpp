#include "source_callbacks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace veskar::engine {

namespace {

// One read of the source: large enough that ranged reads cost few round trips, small enough to
// keep the engine's memory flat.
constexpr std::size_t block_size = 1024 * 1024;
// A listing's first read after a seek: enough for any format's bid and for a ZIP's local header,
// so a header walk that seeks across a large archive reads little at each header.
constexpr std::size_t first_listing_read = 64 * 1024;

// A source read that gave nothing: its own failure text, or the archive cut short.
la_ssize_t fail_read(archive* a, Source& source, std::int64_t got) {
    const std::string text = got < 0 ? source.error() : "The archive ended sooner than its size";
    archive_set_error(a, EIO, "%s", text.c_str());
    return ARCHIVE_FATAL;
}

}  // namespace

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

}  // namespace veskar::engine
