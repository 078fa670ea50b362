/*
 * Decodes brotli-compressed entries of the embedded asset table on demand and reports each key
 * that fails to decode. EmbeddedAssets::get finds the key with one perfect-hash lookup, decodes
 * its stored bytes with brotli_decode and, on failure, hands the key to DecodeLog. DecodeLog
 * writes one line per key to the given sink, or to standard error without one. The log sits behind
 * a shared pointer and a mutex, so concurrent lookups report a given key at most once.
 */
#include "veskar/config/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <iostream>
#include <mutex>
#include <set>

namespace veskar::config {
namespace {

// Lets the unique_ptr release the decoder on every return path of brotli_decode, including the
// early failures.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Used both as the largest input piece handed to the decoder and as the size of the output stage.
constexpr std::size_t kStage = 4096;

}  // namespace

// Feeds the stream in pieces of at most kStage bytes and drains output through the stage. It
// succeeds only when the decoder reports the end exactly at the last input byte. Example: a
// 10000-byte stream goes in as 4096, 4096 and 1808 bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    DecoderPtr dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!dec) return std::nullopt;
    std::vector<std::uint8_t> out;
    // Only a starting capacity; the vector still grows as decoded bytes are appended.
    out.reserve(stream.size());
    std::array<std::uint8_t, kStage> stage{};
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t chunk = std::min(kStage, stream.size() - consumed);
        const std::uint8_t* next_in = stream.data() + consumed;
        std::size_t avail_in = chunk;
        BrotliDecoderResult r;
        // Repeats while the stage fills up, so one input piece may produce many stages of output
        // before the decoder asks for more input.
        do {
            std::uint8_t* next_out = stage.data();
            std::size_t avail_out = stage.size();
            r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out,
                                              nullptr);
            out.insert(out.end(), stage.data(), next_out);
        } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // chunk - avail_in counts only the bytes the decoder took, so any it left unread are
        // offered again at the start of the next piece.
        consumed += chunk - avail_in;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the table is not what the builder wrote.
            if (consumed != stream.size()) return std::nullopt;
            return out;
        }
        // Any other result means more input is needed. The loop continues only while unread stream
        // bytes remain.
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (consumed == stream.size()) return std::nullopt;  // truncated
    }
}

struct EmbeddedAssets::DecodeLog {
    AssetLogSink sink;
    std::mutex mutex;
    std::set<std::string, std::less<>> reported;

    void report(std::string_view key) {
        {
            std::lock_guard lock(mutex);
            // Only the first report of a key gets past this point. The lock is released before
            // writing, so a slow sink never holds up other lookups.
            if (!reported.emplace(key).second) return;
        }
        std::string line = "veskar: embedded asset ";
        line += key;
        line += " does not decode; it is treated as missing";
        if (sink) {
            sink(line);
        } else {
            std::cerr << line << '\n';
        }
    }
};

// An empty `log` makes report() fall back to standard error, because it tests the sink before
// calling it.
EmbeddedAssets::EmbeddedAssets(const AssetTable& table, AssetLogSink log)
    : table_(table), log_(std::make_shared<DecodeLog>()) {
    log_->sink = std::move(log);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    const EmbeddedAsset* asset = table_.files.find(key);
    // A key not in the table returns nothing without touching the decoder.
    if (!asset) return std::nullopt;
    auto bytes = brotli_decode(asset->data);
    // A failed decode also returns nothing, so callers see an undecodable asset the same way as a
    // missing one.
    if (!bytes) log_->report(key);
    return bytes;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
EmbeddedAssets::list_assets() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    out.reserve(table_.files.entries.size());
    // Keys and still-compressed bytes, in slot order; nothing is decoded here.
    for (const EmbeddedAsset& a : table_.files.entries) out.emplace_back(a.key, a.data);
    return out;
}

// The global script hashes always come first, then the page's own hashes. A page without an entry
// in the page map gets only the global ones.
std::vector<HashSource> EmbeddedAssets::hashes_for_page(std::string_view key) const {
    std::vector<HashSource> out(table_.globalScriptHashes.begin(), table_.globalScriptHashes.end());
    if (const PageScriptHashes* page = table_.pageScriptHashes.find(key)) {
        out.insert(out.end(), page->sources.begin(), page->sources.end());
    }
    return out;
}

}  // namespace veskar::config
