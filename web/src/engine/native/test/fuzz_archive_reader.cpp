// libFuzzer target over the engine glue: any bytes as an archive, listed, then every entry
// streamed to a sink, as the page's extraction does. Output is capped so a bomb ends the run
// instead of the machine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "archive_reader.h"

namespace {

using namespace veskar::engine;

class CountingSink final : public Sink {
  public:
    std::uint64_t total = 0;
    void begin(std::uint32_t, const Entry& entry) override { (void)decode_utf8_lossy(entry.path); }
    void data(const std::uint8_t*, std::size_t n) override { total += n; }
    void end(std::uint32_t) override {}
    void failed(std::uint32_t, FailKind, const std::string&) override {}
    void stored(std::uint32_t, std::uint64_t, std::uint64_t size, std::uint32_t) override {
        total += size;
    }
};

constexpr std::uint64_t kOutputCap = 64u << 20;
constexpr std::size_t kMaxEntries = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks whether a password is set, so encrypted paths are reached too.
    const bool with_password = (data[0] & 1) != 0;
    ArchiveReader reader;
    reader.open(std::make_shared<MemorySource>(
        std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
    if (with_password) reader.use_password("Secret-1");
    int encrypted = 0;
    (void)reader.has_encrypted_data(encrypted);
    std::vector<Entry> entries;
    std::vector<std::string> warnings;
    if (reader.list_files(entries, warnings) != Status::ok) return 0;
    for (const Entry& e : entries) (void)decode_utf8_lossy(e.link_target);
    std::vector<std::uint32_t> positions(std::min(entries.size(), kMaxEntries));
    std::iota(positions.begin(), positions.end(), 0u);
    auto stream = reader.stream(positions);
    CountingSink sink;
    while (sink.total < kOutputCap && stream->step(sink, 1u << 20) == EntryStream::Step::more) {
    }
    return 0;
}
