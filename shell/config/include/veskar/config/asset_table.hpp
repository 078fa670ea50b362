// The embedded front end: Brotli streams under their asset keys, and the script hash sources
// that the page policy adds for each HTML page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/config/perfect_hash.hpp"

namespace veskar::config {

struct EmbeddedAsset {
    std::string_view key;                // "/index.html", "/admin/admin.js"
    std::span<const std::uint8_t> data;  // one complete Brotli stream
};

enum class HashKind { script, style };

struct HashSource {
    HashKind kind = HashKind::script;
    std::string_view source;  // "'sha256-<base64>'"

    friend bool operator==(const HashSource& a, const HashSource& b) {
        return a.kind == b.kind && a.source == b.source;
    }
};

struct PageScriptHashes {
    std::string_view key;  // asset key of an HTML page
    std::span<const HashSource> sources;
};

// Describes constant data only; owns nothing and is never changed.
struct AssetTable {
    PerfectHashMap<EmbeddedAsset> files;
    std::span<const HashSource> globalScriptHashes;
    PerfectHashMap<PageScriptHashes> pageScriptHashes;
};

// Decodes one complete Brotli stream; nothing when the stream is damaged or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// Where a stream that does not decode is reported (default: one line on standard error).
using AssetLogSink = std::function<void(std::string_view line)>;

// The `assets` member of the application context: the table with its four operations.
class EmbeddedAssets {
  public:
    explicit EmbeddedAssets(const AssetTable& table, AssetLogSink log = {});

    // Called once by the shell when its event loop is ready; nothing to do.
    void setup() const {}

    // The whole file, decoded afresh; nothing for an unknown key or a stream that does not
    // decode. A damaged stream is logged once per key, so a corrupt table never passes silently
    // as "the main page".
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // (asset key, stored stream) in slot order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_assets() const;

    // The global sources, then the page's own when the key has an entry.
    std::vector<HashSource> hashes_for_page(std::string_view key) const;

    const AssetTable& table() const { return table_; }

  private:
    struct DecodeLog;
    AssetTable table_;
    std::shared_ptr<DecodeLog> log_;
};

}  // namespace veskar::config
