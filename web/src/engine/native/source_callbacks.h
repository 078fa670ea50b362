// libarchive's read, seek and skip callbacks over a Source: a cursor with its own read block,
// or, for the listing operations, a few blocks they share.
#pragma once

#include <archive.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive_reader.h"

namespace veskar::engine {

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

// Each callback takes its SourceCursor as the callback data. `read_cached` needs the cursor's
// cache set.
la_ssize_t read_source(archive* a, void* data, const void** buffer);
la_ssize_t read_cached(archive* a, void* data, const void** buffer);
la_int64_t seek_source(archive* a, void* data, la_int64_t offset, int whence);
la_int64_t skip_source(archive* a, void* data, la_int64_t request);

}  // namespace veskar::engine
