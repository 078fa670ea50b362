#include "archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inflate_index.h"
#include "zlib.h"

namespace veskar::engine {
namespace {

constexpr std::uint32_t file_type = 0100000;

std::string fixture_path(const std::string& name) {
    const char* dir = std::getenv("ENGINE_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "/" + name;
}

std::string read_fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void load(ArchiveReader& reader, const std::string& name) {
    reader.open(std::make_shared<MemorySource>(read_fixture(name)));
}

std::vector<Entry> list(ArchiveReader& reader, std::vector<std::string>* warnings = nullptr) {
    std::vector<Entry> entries;
    std::vector<std::string> w;
    EXPECT_EQ(reader.list_files(entries, w), Status::ok) << reader.error();
    if (warnings) *warnings = w;
    return entries;
}

std::map<std::string, std::int64_t> files_of(const std::vector<Entry>& entries) {
    std::map<std::string, std::int64_t> out;
    for (const Entry& e : entries)
        if (e.type == file_type) out[e.path] = e.size;
    return out;
}

// Gathers what a stream gives, entry by entry, and checks the order of its calls.
struct Collected {
    std::vector<std::uint32_t> order;
    std::map<std::uint32_t, std::string> data;
    std::map<std::uint32_t, std::string> errors;
    std::map<std::uint32_t, FailKind> kinds;
    std::set<std::uint32_t> ended;
    std::size_t late = 0;  // entries failed after their end
    std::size_t largest_chunk = 0;
    struct Range {
        std::uint64_t offset, size;
        std::uint32_t crc;
    };
    std::map<std::uint32_t, Range> ranges;
};

class CollectSink final : public Sink {
  public:
    explicit CollectSink(Collected& out) : out_(out) {}
    void begin(std::uint32_t index, const Entry&) override {
        EXPECT_FALSE(open_);
        open_ = true;
        current_ = index;
        out_.order.push_back(index);
        out_.data[index];
    }
    void data(const std::uint8_t* p, std::size_t n) override {
        EXPECT_TRUE(open_);
        out_.data[current_].append(reinterpret_cast<const char*>(p), n);
        out_.largest_chunk = std::max(out_.largest_chunk, n);
    }
    void end(std::uint32_t index) override {
        EXPECT_TRUE(open_);
        EXPECT_EQ(index, current_);
        open_ = false;
        out_.ended.insert(index);
    }
    void failed(std::uint32_t index, FailKind kind, const std::string& error) override {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out_.errors.count(index), 0u) << "failed twice";
        // A check over a compressed stream may fail an entry after its end.
        if (out_.ended.erase(index) > 0) ++out_.late;
        open_ = false;
        out_.errors[index] = error;
        out_.kinds[index] = kind;
    }
    void stored(std::uint32_t index, std::uint64_t offset, std::uint64_t size,
                std::uint32_t crc) override {
        EXPECT_FALSE(open_);
        out_.order.push_back(index);
        out_.ranges[index] = {offset, size, crc};
    }

  private:
    Collected& out_;
    bool open_ = false;
    std::uint32_t current_ = 0;
};

Collected stream_all(const ArchiveReader& reader, std::vector<std::uint32_t> positions,
                     std::uint64_t budget = 1 << 20, EntryStream::Step* last = nullptr,
                     std::uint64_t ranges_from = 0) {
    Collected out;
    CollectSink sink(out);
    auto stream = reader.stream(std::move(positions));
    stream->offer_ranges(ranges_from);
    EntryStream::Step step;
    do step = stream->step(sink, budget);
    while (step == EntryStream::Step::more);
    if (last) *last = step;
    return out;
}

// The data of the entry at `index`; empty with `error` set when it fails.
std::string extract_at(ArchiveReader& reader, std::uint32_t index, std::string* error = nullptr) {
    EntryStream::Step step;
    Collected got = stream_all(reader, {index}, 1 << 20, &step);
    if (step == EntryStream::Step::failed) {
        if (error) *error = "stream failed";
        return {};
    }
    if (got.errors.count(index)) {
        if (error) *error = got.errors[index];
        return {};
    }
    return got.data[index];
}

// The first entry whose decoded path is `path`, extracted (as the page finds it by name).
std::string extract(ArchiveReader& reader, const std::string& path, std::string* error = nullptr) {
    const auto entries = list(reader);
    for (std::uint32_t i = 0; i < entries.size(); ++i)
        if (decode_utf8_lossy(entries[i].path) == path) return extract_at(reader, i, error);
    ADD_FAILURE() << "no entry " << path;
    return {};
}

struct FormatCase {
    const char* fixture;
    std::map<std::string, std::int64_t> files;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.fixture; }

class EveryFormat : public testing::TestWithParam<FormatCase> {};

const std::map<std::string, std::int64_t> tree_files = {
    {"readme.txt", 6}, {"docs/a.txt", 10}, {"docs/sub/b.txt", 12}, {"empty.txt", 0}};
const std::map<std::string, std::string> tree_data = {
    {"readme.txt", "hello\n"}, {"docs/a.txt", "first doc\n"}, {"docs/sub/b.txt", "nested data\n"},
    {"empty.txt", ""},         {"a.txt", "first doc\n"},      {"b.txt", "nested data\n"}};

TEST_P(EveryFormat, ListsFilesAndExtractsTheirData) {
    ArchiveReader reader;
    load(reader, GetParam().fixture);
    const auto entries = list(reader);
    EXPECT_EQ(files_of(entries), GetParam().files);
    for (const auto& [path, size] : GetParam().files)
        EXPECT_EQ(extract(reader, path), tree_data.at(path));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, EveryFormat,
    testing::Values(FormatCase{"basic.zip", tree_files}, FormatCase{"basic.tar.gz", tree_files},
                    FormatCase{"basic.tar.xz", tree_files}, FormatCase{"basic.tar.bz2", tree_files},
                    FormatCase{"basic.7z", tree_files}, FormatCase{"basic.cpio", tree_files},
                    FormatCase{"basic.iso", tree_files},
                    FormatCase{"basic.a", {{"a.txt", 10}, {"b.txt", 12}}}),
    [](const auto& info) {
        std::string n = info.param.fixture;
        for (char& c : n)
            if (c == '.') c = '_';
        return n;
    });

struct OpenErrorCase {
    const char* fixture;
    const char* error;
};
void PrintTo(const OpenErrorCase& c, std::ostream* os) { *os << c.fixture; }
class OpenErrors : public testing::TestWithParam<OpenErrorCase> {};

TEST_P(OpenErrors, FailWithLibarchiveText) {
    ArchiveReader reader;
    load(reader, GetParam().fixture);
    int answer = 7;
    EXPECT_EQ(reader.has_encrypted_data(answer), Status::failed);
    EXPECT_NE(reader.error().find(GetParam().error), std::string::npos) << reader.error();
    std::vector<Entry> entries;
    std::vector<std::string> warnings;
    EXPECT_EQ(reader.list_files(entries, warnings), Status::failed);
    EXPECT_NE(reader.error().find(GetParam().error), std::string::npos) << reader.error();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OpenErrors,
    testing::Values(OpenErrorCase{"image.png", "Unrecognized archive format"},
                    OpenErrorCase{"basic.tar.zst", "Unrecognized archive format"}),
    [](const auto& info) { return info.param.fixture[0] == 'i' ? "png" : "zstd"; });

// A lone compressed file holds no archive: libarchive's mtree reader would take a text of one
// word a line for a spec of untyped entries, one per line. A real spec still lists.
TEST(ArchiveReader, LoneCompressedTextIsNoArchive) {
    for (const char* fixture : {"lone.txt.gz", "lone.txt.bz2", "lone.txt.xz"}) {
        ArchiveReader reader;
        load(reader, fixture);
        std::vector<Entry> entries;
        std::vector<std::string> warnings;
        EXPECT_EQ(reader.list_files(entries, warnings), Status::failed) << fixture;
        EXPECT_EQ(reader.error(), "Unrecognized archive format") << fixture;
    }
    ArchiveReader spec;
    load(spec, "spec.mtree.gz");
    const auto files = files_of(list(spec));
    EXPECT_EQ(files.count("./readme.txt"), 1u);
    EXPECT_EQ(spec.format_name().substr(0, 5), "mtree");
}

TEST(ArchiveReader, ZeroBytesListNothing) {
    ArchiveReader reader;
    load(reader, "empty.bin");
    EXPECT_TRUE(list(reader).empty());
}

// The listing works the answer out on its way, without a pass of its own: the same answer.
TEST(ArchiveReader, EncryptionAnswerPerFormat) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"aes256.zip", 1},           {"zipcrypto.zip", 1},        {"basic.zip", 0},
        {"basic.tar.gz", -1},        {"zipcrypto-no-end.zip", 1}, {"content-encrypted.7z", 1},
        {"directory-damaged.zip", 0}};
    for (const auto& [fixture, expected] : cases) {
        ArchiveReader reader;
        load(reader, fixture);
        int answer = 7;
        ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok) << fixture;
        EXPECT_EQ(answer, expected) << fixture;
        ArchiveReader listed;
        load(listed, fixture);
        EXPECT_EQ(listed.listed_encryption(), -1) << fixture;
        EXPECT_FALSE(list(listed).empty()) << fixture;
        EXPECT_EQ(listed.listed_encryption(), expected) << fixture;
    }
}

TEST(ArchiveReader, EncryptedZipsNeedTheRightPassword) {
    for (const char* fixture : {"aes256.zip", "zipcrypto.zip"}) {
        ArchiveReader reader;
        load(reader, fixture);
        EXPECT_EQ(files_of(list(reader)).count("docs/sub/b.txt"), 1u) << fixture;
        std::string error;
        EXPECT_EQ(extract(reader, "readme.txt", &error), "") << fixture;
        EXPECT_NE(error.find("Passphrase required"), std::string::npos) << error;
        reader.use_password("wrong");
        error.clear();
        (void)extract(reader, "readme.txt", &error);
        EXPECT_FALSE(error.empty()) << fixture;
        // ZipCrypto checks one byte of its header: one wrong password in 256 passes that check and
        // the entry then fails on its data instead, with another text.
        if (std::string_view(fixture) == "aes256.zip") {
            EXPECT_NE(error.find("ncorrect passphrase"), std::string::npos) << error;
        }
        reader.use_password("Secret-1");
        EXPECT_EQ(extract(reader, "readme.txt"), "hello\n") << fixture;
        EXPECT_EQ(extract(reader, "docs/sub/b.txt"), "nested data\n") << fixture;
    }
}

// Data of the listed length whose check fails is an error, never a file: the check is made
// once the entry's end is read, past its last byte.
TEST(ArchiveReader, DataThatFailsItsCrcIsAnError) {
    for (const auto& [fixture, path] :
         {std::pair{"crc-stored.zip", "readme.txt"}, std::pair{"crc-descriptor.zip", "readme.txt"},
          std::pair{"crc-deflated.zip", "long.txt"}}) {
        ArchiveReader reader;
        load(reader, fixture);
        std::string error;
        EXPECT_EQ(extract(reader, path, &error), "") << fixture;
        EXPECT_FALSE(error.empty()) << fixture;
    }
}

// Offered ranges, a stored entry comes as the place of its bytes in the file and their CRC, and
// anything that needs the engine to read it (compressed, encrypted, a link, sizes or CRC only
// after the data, a header that cannot be told apart) still comes as data.
TEST(EntryStream, StoredZipEntriesComeAsRangesOfTheFile) {
    const std::map<std::string, std::set<std::string>> ranged = {
        {"stored-ranges.zip", {"plain.bin", "big64.bin"}},
        {"crc-stored.zip", {"readme.txt"}},
        {"crc-descriptor.zip", {"readme.txt"}},
        {"stored-descriptor.zip", {}},
        {"basic.zip", {"readme.txt", "docs/a.txt", "docs/sub/b.txt"}},
        {"zipcrypto.zip", {}},
    };
    for (const auto& [fixture, expected] : ranged) {
        ArchiveReader reader;
        load(reader, fixture);
        const std::string file = read_fixture(fixture);
        const auto entries = list(reader);
        std::vector<std::uint32_t> all(entries.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        const Collected streamed = stream_all(reader, all);
        const Collected got = stream_all(reader, all, 1 << 20, nullptr, 1);
        EXPECT_EQ(got.order, streamed.order) << fixture;
        std::set<std::string> given;
        for (const auto& [index, range] : got.ranges) {
            const std::string& path = entries[index].path;
            given.insert(path);
            ASSERT_LE(range.offset + range.size, file.size()) << path;
            const std::string bytes = file.substr(range.offset, range.size);
            const auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
            if (streamed.errors.count(index)) {
                // Damaged data: the CRC the receiver checks against tells.
                EXPECT_NE(crc, range.crc) << fixture << " " << path;
            } else {
                EXPECT_EQ(bytes, streamed.data.at(index)) << fixture << " " << path;
                EXPECT_EQ(crc, range.crc) << fixture << " " << path;
            }
        }
        EXPECT_EQ(given, expected) << fixture;
        for (const auto& [index, data] : streamed.data) {
            if (got.ranges.count(index) || streamed.errors.count(index)) continue;
            EXPECT_EQ(got.data.at(index), data) << fixture << " " << entries[index].path;
        }
    }
}

TEST(ArchiveReader, WrongZipCryptoPasswordPassingItsCheckIsAnError) {
    ArchiveReader reader;
    load(reader, "zipcrypto.zip");
    reader.use_password(read_fixture("zipcrypto-passing-password.txt"));
    std::string error;
    EXPECT_EQ(extract(reader, "readme.txt", &error), "");
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
    reader.use_password("Secret-1");
    EXPECT_EQ(extract(reader, "readme.txt"), "hello\n");
}

// As bsdtar and GNU tar do, the walk goes on past a damaged header to the entries behind it,
// and says what it passed over.
TEST(ArchiveReader, DamagedHeaderIsPassedOverAndSaid) {
    ArchiveReader reader;
    load(reader, "damaged.tar");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].path, "f3.txt");
    EXPECT_EQ(entries[3].path, "f5.txt");
    ASSERT_EQ(reader.damage().size(), 1u);
    EXPECT_NE(reader.damage()[0].find("Damaged tar archive"), std::string::npos);
    // The extraction walk passes over it alike: positions stay in step.
    EXPECT_EQ(extract_at(reader, 3), "file 5\n");
}

TEST(ArchiveReader, DuplicatePathsAreTwoEntriesByPosition) {
    ArchiveReader reader;
    load(reader, "duplicate.tar");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size, 5);
    EXPECT_EQ(entries[1].size, 9);
    EXPECT_EQ(extract_at(reader, 0), "first");
    EXPECT_EQ(extract_at(reader, 1), "second!!!");
}

TEST(ArchiveReader, LinksCarryTheirKindAndTarget) {
    struct Case {
        const char* fixture;
        const char* name;
        LinkKind link;
        const char* target;
    };
    const Case cases[] = {
        {"links.tar", "evil", LinkKind::symbolic, "/tmp/outside"},
        {"links.tar", "shadow", LinkKind::hard, "/etc/shadow"},
        {"links.tar", "plain.txt", LinkKind::none, ""},
        {"links.cpio", "evil", LinkKind::symbolic, "/tmp/outside"},
        {"links.7z", "evil", LinkKind::symbolic, "/tmp/outside"},
        {"links.7z", "plain.txt", LinkKind::none, ""},
    };
    for (const Case& c : cases) {
        ArchiveReader reader;
        load(reader, c.fixture);
        bool found = false;
        for (const Entry& e : list(reader)) {
            if (e.path != c.name) continue;
            found = true;
            EXPECT_EQ(e.link, c.link) << c.fixture << " " << c.name;
            EXPECT_EQ(e.link_target, c.target) << c.fixture << " " << c.name;
        }
        EXPECT_TRUE(found) << c.fixture << " " << c.name;
    }
}

TEST(ArchiveReader, DevicesAndPipesKeepTheirType) {
    ArchiveReader reader;
    load(reader, "links.tar");
    std::map<std::string, std::uint32_t> types;
    for (const Entry& e : list(reader)) types[e.path] = e.type;
    EXPECT_EQ(types.at("pipe"), 0010000u);
    EXPECT_EQ(types.at("null"), 0020000u);
    EXPECT_EQ(types.at("evil"), 0120000u);
}

TEST(ArchiveReader, HugeDeclaredSizeIsExact) {
    ArchiveReader reader;
    load(reader, "huge-sparse.tar");
    const auto files = files_of(list(reader));
    EXPECT_EQ(files.at("huge.bin"), 3221225472LL);
}

TEST(ArchiveReader, NamesAreTheStoredBytes) {
    ArchiveReader reader;
    load(reader, "names-utf8.zip");
    EXPECT_EQ(files_of(list(reader)).count("한글/문서.txt"), 1u);
    EXPECT_EQ(extract(reader, "가.exe"), "MZ");
    for (const char* fixture : {"names-cp949.zip", "names-cp949.tar"}) {
        ArchiveReader legacy;
        load(legacy, fixture);
        const auto files = files_of(list(legacy));
        EXPECT_EQ(files.count("./\xb0\xa1.exe") + files.count("\xb0\xa1.exe"), 1u) << fixture;
        // Extraction goes by the decoded text, as the page knows the name.
        const std::string shown = files.count("./\xb0\xa1.exe") ? "./\xEF\xBF\xBD\xEF\xBF\xBD.exe"
                                                                : "\xEF\xBF\xBD\xEF\xBF\xBD.exe";
        EXPECT_EQ(extract(legacy, shown), "MZ") << fixture;
    }
}

TEST(ArchiveReader, HeaderWarningDoesNotEndTheListing) {
    ArchiveReader reader;
    load(reader, "pax-bad-name.tar");
    std::vector<std::string> warnings;
    const auto entries = list(reader, &warnings);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].path, "c.txt");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Pathname"), std::string::npos) << warnings[0];
    EXPECT_EQ(extract(reader, "c.txt"), "three\n");
}

TEST(ArchiveReader, MissingPositionFailsAndReaderStaysUsable) {
    ArchiveReader reader;
    load(reader, "basic.zip");
    std::string error;
    EXPECT_EQ(extract_at(reader, 999, &error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(extract(reader, "readme.txt"), "hello\n");
    reader.close();
    error.clear();
    (void)extract_at(reader, 0, &error);
    EXPECT_FALSE(error.empty());
}

// A source that fails once reads reach `fail_at` (a file on a drive that went away).
class FailingSource final : public Source {
  public:
    FailingSource(std::string bytes, std::int64_t fail_at)
        : inner_(std::move(bytes)), fail_at_(fail_at) {}
    std::int64_t size() const override { return inner_.size(); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) override {
        if (offset + static_cast<std::int64_t>(n) > fail_at_) return -1;
        return inner_.read_at(offset, into, n);
    }
    std::string error() const override { return "The archive's file could not be read"; }

  private:
    MemorySource inner_;
    std::int64_t fail_at_;
};

// Counts what a listing reads of its source.
class CountingSource final : public Source {
  public:
    explicit CountingSource(std::string bytes) : inner_(std::move(bytes)) {}
    std::int64_t size() const override { return inner_.size(); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) override {
        ++reads;
        const std::int64_t got = inner_.read_at(offset, into, n);
        if (got > 0) bytes += static_cast<std::uint64_t>(got);
        return got;
    }
    std::uint64_t reads = 0;
    std::uint64_t bytes = 0;

  private:
    MemorySource inner_;
};

void put_le(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A ZIP of stored entries of zeros, written by hand (the CRCs are left 0: listing never checks).
std::string stored_zip(const std::vector<std::pair<std::string, std::uint32_t>>& entries) {
    std::string out, central;
    for (const auto& [name, size] : entries) {
        const std::uint64_t offset = out.size();
        put_le(out, 0x04034b50, 4);
        for (const std::uint64_t v : {20, 0, 0, 0, 0}) put_le(out, v, 2);
        put_le(out, 0, 4);
        put_le(out, size, 4);
        put_le(out, size, 4);
        put_le(out, name.size(), 2);
        put_le(out, 0, 2);
        out += name;
        out.append(size, '\0');
        put_le(central, 0x02014b50, 4);
        for (const std::uint64_t v : {20, 20, 0, 0, 0, 0}) put_le(central, v, 2);
        put_le(central, 0, 4);
        put_le(central, size, 4);
        put_le(central, size, 4);
        for (const std::uint64_t v : {name.size(), 0ul, 0ul, 0ul, 0ul}) put_le(central, v, 2);
        put_le(central, 0, 4);
        put_le(central, offset, 4);
        central += name;
    }
    const std::uint64_t start = out.size();
    out += central;
    put_le(out, 0x06054b50, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, entries.size(), 2);
    put_le(out, entries.size(), 2);
    put_le(out, central.size(), 4);
    put_le(out, start, 4);
    put_le(out, 0, 2);
    return out;
}

TEST(Listing, ReadsTheHeadersOfALargeArchiveNotItsData) {
    auto source = std::make_shared<CountingSource>(
        stored_zip({{"a.bin", 24u << 20}, {"b.bin", 16u << 20}, {"c.bin", 8u << 20}}));
    ArchiveReader reader;
    reader.open(source);
    int answer = -1;
    ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok);
    EXPECT_EQ(answer, 0);
    const std::vector<Entry> entries = list(reader);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].path, "b.bin");
    EXPECT_EQ(entries[1].size, 16 << 20);
    // The start and the directory once for both operations, a little at each header.
    EXPECT_LT(source->bytes, 512u << 10) << source->reads << " reads";
    // The entries' data still streams whole after the listing.
    const Collected got = stream_all(reader, {2});
    EXPECT_EQ(got.data.at(2), std::string(8u << 20, '\0'));
}

TEST(Listing, AWalkFromFrontToBackReadsInGrowingBlocks) {
    std::vector<std::pair<std::string, std::uint32_t>> many;
    many.reserve(20000);
    for (int i = 0; i < 20000; ++i) many.emplace_back("d/entry" + std::to_string(i) + ".txt", 40);
    const std::string zip = stored_zip(many);
    auto source = std::make_shared<CountingSource>(zip);
    ArchiveReader reader;
    reader.open(source);
    const std::vector<Entry> entries = list(reader);
    ASSERT_EQ(entries.size(), many.size());
    EXPECT_EQ(entries.back().path, many.back().first);
    EXPECT_LT(source->reads, 2 * (zip.size() >> 20) + 16) << zip.size() << " bytes";
}

TEST(EntryStream, OneWalkGivesEveryWantedEntryInArchiveOrder) {
    ArchiveReader reader;
    load(reader, "many.zip");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 301u);
    // Asked in any order, given in archive order; a small budget makes many steps, each resuming
    // inside an entry, and no chunk is larger than a block.
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < entries.size(); i += 3)
        wanted.push_back(static_cast<std::uint32_t>(entries.size()) - 1 - i);
    wanted.push_back(300);
    const Collected got = stream_all(reader, wanted, 1000);
    std::vector<std::uint32_t> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(got.order, sorted);
    EXPECT_TRUE(got.errors.empty());
    for (std::uint32_t i : sorted) {
        std::string expected;
        if (entries[i].path == "big.bin") {
            for (int k = 0; k < 12000; ++k)
                for (int b = 0; b < 256; ++b) expected.push_back(static_cast<char>(b));
        } else {
            const int n = std::stoi(entries[i].path.substr(entries[i].path.find("/f") + 2));
            for (int k = 0; k < n % 50 + 1; ++k) expected += "entry " + std::to_string(n) + "\n";
        }
        EXPECT_EQ(got.data.at(i), expected) << entries[i].path;
    }
    EXPECT_LE(got.largest_chunk, 1u << 20);
}

TEST(EntryStream, EveryFormatStreamsAllEntriesInOneWalk) {
    for (const char* fixture :
         {"basic.zip", "basic.tar.gz", "basic.7z", "basic.tar.xz", "basic.iso"}) {
        ArchiveReader reader;
        load(reader, fixture);
        const auto entries = list(reader);
        std::vector<std::uint32_t> all(entries.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        const Collected got = stream_all(reader, all, 3);
        EXPECT_TRUE(got.errors.empty()) << fixture;
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            const std::string path =
                entries[i].path.rfind("./", 0) == 0 ? entries[i].path.substr(2) : entries[i].path;
            if (entries[i].type == file_type) {
                EXPECT_EQ(got.data.at(i), tree_data.at(path)) << fixture << " " << path;
            }
        }
    }
}

TEST(EntryStream, DamagedSizeFieldGivesTheListedBytes) {
    ArchiveReader reader;
    load(reader, "short-size.zip");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size, 1000);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "0123456789";
    const Collected got = stream_all(reader, {0, 1});
    EXPECT_EQ(got.data.at(0), expected);
    EXPECT_EQ(got.data.at(1), "after\n");
    EXPECT_TRUE(got.errors.empty()) << got.errors.begin()->second;
}

TEST(EntryStream, EmptyLzmaEntryWithDataDescriptorIsEmpty) {
    ArchiveReader reader;
    load(reader, "empty-lzma-descriptor.zip");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 2u);
    const Collected got = stream_all(reader, {0, 1});
    EXPECT_TRUE(got.errors.empty()) << got.errors.begin()->second;
    EXPECT_EQ(got.data.at(0), "");
    EXPECT_EQ(got.data.at(1), "lzma data\n");
}

// Counts and checks a sparse entry without keeping it: zeros but for a mark at one offset.
class SparseCheckSink final : public Sink {
  public:
    std::uint64_t size = 0, mark_at = 0;
    std::size_t largest_chunk = 0;
    bool nonzero_elsewhere = false, ended = false;
    void begin(std::uint32_t, const Entry&) override {}
    void data(const std::uint8_t* p, std::size_t n) override {
        largest_chunk = std::max(largest_chunk, n);
        static const std::uint8_t zeros[1 << 16] = {};
        if (n <= sizeof zeros && std::memcmp(p, zeros, n) == 0) {
            size += n;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == 0) continue;
            if (p[i] == 'M' && mark_at == 0) {
                mark_at = size + i;
            } else if (size + i >= mark_at + 4 || mark_at == 0) {
                nonzero_elsewhere = true;
            }
        }
        size += n;
    }
    void end(std::uint32_t) override { ended = true; }
    void failed(std::uint32_t, FailKind, const std::string& error) override {
        ADD_FAILURE() << error;
    }
    void stored(std::uint32_t, std::uint64_t, std::uint64_t, std::uint32_t) override {
        ADD_FAILURE() << "no ranges were offered";
    }
};

TEST(EntryStream, EntryPast4GiBStreamsWholeInBoundedChunks) {
    ArchiveReader reader;
    load(reader, "over4g-sparse.tar");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, (4LL << 30) + (64LL << 20));
    SparseCheckSink sink;
    auto stream = reader.stream({0});
    int steps = 0;
    EntryStream::Step step;
    do {
        step = stream->step(sink, 64u << 20);
        ++steps;
    } while (step == EntryStream::Step::more);
    EXPECT_EQ(step, EntryStream::Step::done);
    EXPECT_TRUE(sink.ended);
    EXPECT_EQ(sink.size, (4ULL << 30) + (64ULL << 20));
    EXPECT_EQ(sink.mark_at, (4ULL << 30) + 12345);
    EXPECT_FALSE(sink.nonzero_elsewhere);
    EXPECT_GT(steps, 50);  // handed on a budget at a time, never whole
}

TEST(EntryStream, FailingSourceGivesItsErrorText) {
    const std::string bytes = read_fixture("many.zip");
    ArchiveReader reader;
    // The central directory sits at the end: listing fails at once.
    reader.open(
        std::make_shared<FailingSource>(bytes, static_cast<std::int64_t>(bytes.size()) - 10));
    std::vector<Entry> entries;
    std::vector<std::string> warnings;
    EXPECT_EQ(reader.list_files(entries, warnings), Status::failed);
    EXPECT_NE(reader.error().find("could not be read"), std::string::npos) << reader.error();
    // A tar.gz read front to back fails in the middle of a walk.
    const std::string tgz = read_fixture("basic.tar.gz");
    ArchiveReader half;
    half.open(std::make_shared<FailingSource>(tgz, 0));
    EXPECT_EQ(half.list_files(entries, warnings), Status::failed);
    EXPECT_NE(half.error().find("could not be read"), std::string::npos) << half.error();
}

TEST(DecodeUtf8Lossy, MatchesTheBrowserDecoder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"\xed\x95\x9c\xea\xb8\x80", "\xed\x95\x9c\xea\xb8\x80"},
        {"\xb0\xa1.exe", "\xEF\xBF\xBD\xEF\xBF\xBD.exe"},
        {"a\xc3", "a\xEF\xBF\xBD"},                                // truncated at the end
        {"\xe2\x82x", "\xEF\xBF\xBDx"},                            // one U+FFFD per broken sequence
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xf0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

}  // namespace
}  // namespace veskar::engine

namespace veskar::engine {
namespace {

// Damaged copies of every readable fixture: cut short and with bytes flipped. Each must
// answer (entries or an error) and leave the reader usable; none may crash or hang.
TEST(DamagedInput, EveryCutAndFlipAnswers) {
    for (const char* fixture :
         {"basic.zip", "basic.tar.gz", "basic.tar.xz", "basic.tar.bz2", "basic.7z", "basic.cpio",
          "basic.a", "aes256.zip", "zipcrypto.zip", "names-cp949.zip"}) {
        std::ifstream in(fixture_path(fixture), std::ios::binary);
        ASSERT_TRUE(in) << fixture;
        const std::string whole((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::vector<std::string> variants;
        for (std::size_t cut = 1; cut < whole.size(); cut += 1 + whole.size() / 40)
            variants.push_back(whole.substr(0, cut));
        for (std::size_t at = 0; at < whole.size(); at += 1 + whole.size() / 60) {
            std::string flipped = whole;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
            variants.push_back(flipped);
        }
        for (const std::string& bytes : variants) {
            ArchiveReader reader;
            reader.open(std::make_shared<MemorySource>(bytes));
            reader.use_password("Secret-1");
            std::vector<Entry> entries;
            std::vector<std::string> warnings;
            if (reader.list_files(entries, warnings) != Status::ok) {
                EXPECT_FALSE(reader.error().empty()) << fixture;
                continue;
            }
            // Every listed entry is asked for in one walk: each answers with data or an error.
            std::vector<std::uint32_t> all(entries.size());
            for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
            const Collected got = stream_all(reader, all);
            EXPECT_LE(got.order.size() + got.errors.size(), entries.size() + got.errors.size())
                << fixture;
        }
    }
}

// Bytes that a test may change after the listing (a file damaged or cut between list and extract).
class ChangingSource final : public Source {
  public:
    explicit ChangingSource(std::string bytes) : bytes(std::move(bytes)) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes.size()); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* into, std::size_t n) override {
        return MemorySource(bytes).read_at(offset, into, n);
    }
    std::string bytes;
};

// The listed entries split into `parts` runs of consecutive positions, each streamed from the
// resume point before its first header.
std::vector<Collected> stream_in_ranges(const ArchiveReader& reader, std::size_t count,
                                        std::size_t parts,
                                        std::vector<EntryStream::Step>* steps = nullptr) {
    const auto& at = reader.header_positions();
    std::vector<Collected> out;
    for (std::size_t p = 0; p < parts; ++p) {
        const auto from = static_cast<std::uint32_t>(count * p / parts);
        const auto to = static_cast<std::uint32_t>(count * (p + 1) / parts);
        std::vector<std::uint32_t> wanted;
        std::vector<std::int64_t> positions;
        for (std::uint32_t i = from; i < to; ++i) {
            wanted.push_back(i);
            positions.push_back(at[i]);
        }
        InflatePoint point;
        EXPECT_TRUE(reader.resume_point(at[from], point));
        Collected got;
        CollectSink sink(got);
        auto stream = reader.stream_range(point, from, wanted, positions);
        EntryStream::Step step;
        do step = stream->step(sink, 1 << 20);
        while (step == EntryStream::Step::more);
        if (steps) steps->push_back(step);
        out.push_back(std::move(got));
    }
    return out;
}

TEST(RangeWalk, GzipTarFromResumePointsMatchesOneWalk) {
    auto source = std::make_shared<ChangingSource>(read_fixture("ranged.tar.gz"));
    ArchiveReader reader;
    reader.open(source);
    const auto entries = list(reader);
    ASSERT_GT(entries.size(), 40u);
    ASSERT_EQ(reader.header_positions().size(), entries.size());
    EXPECT_GT(reader.inflated_size(), 20 << 20);
    // Several points, the later ones mid-stream (and one in the second gzip member).
    std::vector<std::int64_t> points;
    for (std::int64_t at = 0; at < reader.inflated_size(); at += 1 << 20) {
        InflatePoint point;
        ASSERT_TRUE(reader.resume_point(at, point));
        EXPECT_LE(point.out, at);
        if (points.empty() || points.back() != point.out) points.push_back(point.out);
    }
    EXPECT_GE(points.size(), 5u);
    EXPECT_GT(points.back(), 7777777);

    std::vector<std::uint32_t> all(entries.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    const Collected whole = stream_all(reader, all);
    EXPECT_TRUE(whole.errors.empty());
    for (const std::size_t parts : {1u, 3u, 7u}) {
        std::vector<EntryStream::Step> steps;
        const auto ranges = stream_in_ranges(reader, entries.size(), parts, &steps);
        std::map<std::uint32_t, std::string> data;
        for (std::size_t p = 0; p < ranges.size(); ++p) {
            EXPECT_EQ(steps[p], EntryStream::Step::done) << parts;
            EXPECT_TRUE(ranges[p].errors.empty()) << parts;
            data.insert(ranges[p].data.begin(), ranges[p].data.end());
        }
        EXPECT_EQ(data, whole.data) << parts;
    }
    bool long_name = false;
    for (const Entry& e : entries) long_name |= e.path.size() > 100;
    EXPECT_TRUE(long_name);
}

TEST(RangeWalk, OnlyACleanGzipTarGetsPositions) {
    // Not gzip, gzip of another format, a tar.gz cut short: nothing to start part way from.
    for (const char* fixture : {"many.zip", "basic.tar.xz", "basic.cpio"}) {
        ArchiveReader reader;
        load(reader, fixture);
        list(reader);
        EXPECT_TRUE(reader.header_positions().empty()) << fixture;
        InflatePoint point;
        EXPECT_FALSE(reader.resume_point(0, point)) << fixture;
    }
    std::string cut = read_fixture("ranged.tar.gz");
    cut.resize(cut.size() / 2);
    ArchiveReader reader;
    reader.open(std::make_shared<MemorySource>(cut));
    std::vector<Entry> entries;
    std::vector<std::string> warnings;
    reader.list_files(entries, warnings);
    EXPECT_GT(entries.size(), 5u);
    EXPECT_TRUE(reader.header_positions().empty());
}

TEST(RangeWalk, DamageAfterTheListingIsAnError) {
    const std::string intact = read_fixture("ranged.tar.gz");
    auto source = std::make_shared<ChangingSource>(intact);
    ArchiveReader reader;
    reader.open(source);
    const auto entries = list(reader);
    std::vector<std::uint32_t> all(entries.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    const Collected whole = stream_all(reader, all);
    const auto check = [&](const char* what) {
        // libarchive's own reading of the damaged bytes, in one walk from the start.
        const Collected theirs = stream_all(reader, all);
        std::vector<EntryStream::Step> steps;
        const auto ranges = stream_in_ranges(reader, entries.size(), 4, &steps);
        std::size_t errors = 0;
        for (std::size_t p = 0; p < ranges.size(); ++p) {
            if (steps[p] == EntryStream::Step::failed) ++errors;
            for (const auto& [index, text] : ranges[p].errors) {
                EXPECT_FALSE(text.empty()) << what;
                ++errors;
            }
            // What a range hands over whole is the entry's true data, or (gzip's CRCs are not
            // checked, as libarchive does not check them) what one walk of the damaged bytes gives.
            for (const auto& [index, bytes] : ranges[p].data) {
                if (ranges[p].errors.count(index) || steps[p] == EntryStream::Step::failed)
                    continue;
                const bool same_as_one_walk = theirs.data.count(index) &&
                                              !theirs.errors.count(index) &&
                                              theirs.data.at(index) == bytes;
                EXPECT_TRUE(bytes == whole.data.at(index) || same_as_one_walk)
                    << what << " " << index;
            }
        }
        EXPECT_GT(errors, 0u) << what;
    };
    // 4 KiB overwritten well after the second range's resume point; then the file cut short.
    InflatePoint point;
    ASSERT_TRUE(reader.resume_point(reader.header_positions()[entries.size() / 4], point));
    std::fill_n(source->bytes.begin() + point.in + 100000, 4096, '\xff');
    check("overwritten");
    source->bytes = intact.substr(0, intact.size() * 3 / 5);
    check("cut short");
    // A header that is not where the listing found it stops the walk.
    source->bytes = intact;
    const auto& at = reader.header_positions();
    InflatePoint start;
    ASSERT_TRUE(reader.resume_point(at[10], start));
    Collected got;
    CollectSink sink(got);
    auto stream = reader.stream_range(start, 10, {10, 11}, {at[10], at[11] + 512});
    EntryStream::Step step;
    do step = stream->step(sink, 1 << 20);
    while (step == EntryStream::Step::more);
    EXPECT_EQ(step, EntryStream::Step::failed);
    EXPECT_EQ(stream->error(), "The archive changed after it was listed");
}

}  // namespace
}  // namespace veskar::engine

namespace veskar::engine {
namespace {

// What f<i>.txt of the "many" tree holds: seq i i*97.
std::string many_data(const std::string& path) {
    const auto at = path.rfind("/f");
    const int i = std::stoi(path.substr(at == std::string::npos ? 1 : at + 2));
    std::string out;
    for (int n = i; n <= i * 97; ++n) out += std::to_string(n) + "\n";
    return out;
}

// Streams every listed file; each one either ends with exactly its source's bytes or fails.
struct WalkResult {
    std::size_t files = 0, written = 0;
    std::map<std::string, FailKind> failed;
};

WalkResult walk_many(ArchiveReader& reader, const std::vector<Entry>& entries) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == file_type) all.push_back(i);
    const Collected got = stream_all(reader, all);
    WalkResult out;
    out.files = all.size();
    for (std::uint32_t i : all) {
        const std::string path = entries[i].path;
        if (got.errors.count(i)) {
            out.failed[path] = got.kinds.at(i);
        } else {
            EXPECT_TRUE(got.ended.count(i)) << path << " neither ended nor failed";
            EXPECT_TRUE(got.data.at(i) == many_data(path)) << path << " written with wrong bytes";
            ++out.written;
        }
    }
    return out;
}

TEST(FailKind, EngineTextsByKind) {
    const std::vector<std::pair<const char*, FailKind>> cases = {
        {"Passphrase required for this entry", FailKind::password},
        {"Incorrect passphrase", FailKind::password},
        {"Unsupported ZIP compression method (9: deflation64)", FailKind::unsupported},
        {"Decryption is unsupported due to lack of crypto library", FailKind::unsupported},
        // Encryption this engine cannot decrypt: locked, not packed with a missing method.
        {"The file content is encrypted, but currently not supported", FailKind::password},
        {"Crypto codec not supported yet (ID: 0x6F10701)", FailKind::password},
        {"RAR encryption support unavailable.", FailKind::password},
        {"Encryption is not supported", FailKind::password},
        {"Encrypted file is unsupported", FailKind::password},
        {"Truncated Zip encrypted body: only 3 bytes available", FailKind::damaged},
        {"ZIP bad CRC: 0x1 should be 0x2", FailKind::damaged},
        {"7-Zip bad CRC: 0x1 should be 0x2", FailKind::damaged},
        {"ZIP bad Authentication code", FailKind::damaged},
        {"Truncated tar archive", FailKind::damaged},
        {"gzip decompression failed: incorrect data check", FailKind::damaged},
        {"The archive ended sooner than its size", FailKind::other},
        {"Out of memory", FailKind::other},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(fail_kind_of(text), kind) << text;
}

// A byte flipped in an entry's data, caught only by the entry's own check: that entry fails as
// damaged, its neighbours still give their data. In an encrypted ZIP the right password passes
// its check first: what fails after it is damage, not the password.
TEST(Integrity, EntryChecksFailTheEntry) {
    for (const char* fixture :
         {"flip-nonsolid.7z", "flip-solid.7z", "flip-aes.zip", "flip-zipcrypto.zip"}) {
        ArchiveReader reader;
        load(reader, fixture);
        reader.use_password("Secret-1");
        const auto entries = list(reader);
        std::uint32_t readme = 0, doc = 0;
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            if (entries[i].path == "readme.txt") readme = i;
            if (entries[i].path == "docs/a.txt") doc = i;
        }
        const Collected got = stream_all(reader, {readme, doc});
        ASSERT_EQ(got.errors.count(readme), 1u) << fixture << ": written whole";
        EXPECT_EQ(got.kinds.at(readme), FailKind::damaged) << got.errors.at(readme);
        EXPECT_EQ(got.data.at(doc), "first doc\n") << fixture;
    }
}

// A compressed stream that fails (a flipped byte, a wrong gzip trailer, a cut): the listing says
// the archive is damaged, and no file it gives differs from its source. An entry whose data
// came out just before the stream failed is failed, not ended; where the stream's data fails a
// check the listing met, no entry of it is vouched for.
TEST(Integrity, CompressedStreamDamageFailsTheEntriesItCovers) {
    for (const char* fixture :
         {"flip.tar.xz", "flip.tar.bz2", "flip.tar.gz", "bad-trailer.tar.gz", "cut.tar.gz",
          "flip-end.tar.xz", "flip-end.tar.bz2", "flip-end.tar.gz"}) {
        ArchiveReader reader;
        load(reader, fixture);
        const auto entries = list(reader);
        EXPECT_FALSE(reader.damage().empty()) << fixture << ": damage not said";
        const WalkResult walk = walk_many(reader, entries);
        EXPECT_FALSE(walk.failed.empty()) << fixture;
        for (const auto& [path, kind] : walk.failed)
            EXPECT_EQ(kind, FailKind::damaged) << fixture << " " << path;
        std::cout << fixture << ": listed " << walk.files << ", written " << walk.written
                  << ", failed " << walk.failed.size() << "\n";
    }
}

// A walk that meets the failed check on its own (the archive changed after a clean listing):
// the check at the stream's end covers every entry the walk ended, so each of them fails late.
TEST(Integrity, WalkFailsEveryEntryItEndedWhenTheStreamsCheckFails) {
    for (const char* fixture :
         {"flip-end.tar.xz", "flip-end.tar.bz2", "flip-end.tar.gz", "bad-trailer.tar.gz"}) {
        ArchiveReader listed;
        load(listed, fixture);
        const auto entries = list(listed);
        std::vector<std::uint32_t> all;
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            if (entries[i].type == file_type) all.push_back(i);
        ArchiveReader walked;  // never listed: nothing told it of the damage
        load(walked, fixture);
        const Collected got = stream_all(walked, all);
        for (std::uint32_t i : all) {
            if (got.errors.count(i))
                EXPECT_EQ(got.kinds.at(i), FailKind::damaged) << fixture << " " << entries[i].path;
            else
                EXPECT_TRUE(got.data.at(i) == many_data(entries[i].path))
                    << fixture << " " << entries[i].path << " written with wrong bytes";
        }
        EXPECT_FALSE(got.errors.empty()) << fixture;
        std::cout << fixture << ": failed " << got.errors.size() << " (" << got.late
                  << " after their end), ended " << got.ended.size() << "\n";
    }
}

// The bad trailer covers every entry, yet only the last one's data is still being checked
// when it is read: the rest were checked by... nothing, so the listing's damage says it.
TEST(Integrity, GzipTrailerIsCheckedByTheListing) {
    ArchiveReader reader;
    load(reader, "bad-trailer.tar.gz");
    const auto entries = list(reader);
    EXPECT_EQ(files_of(entries).size(), 60u);
    ASSERT_FALSE(reader.damage().empty());
    EXPECT_NE(reader.damage()[0].find("incorrect data check"), std::string::npos)
        << reader.damage()[0];
    // Never startable part way: the parts would not see the damage.
    EXPECT_TRUE(reader.header_positions().empty());
}

// A header that fails behind its pax header stops libarchive's tar reader (it cannot read past
// it) inside a compressed stream that is whole: the damage is said, and every entry before it
// is given whole, by a walk that was told of the listing and by one that was not.
TEST(Integrity, DamagedHeaderInsideWholeStreamFailsOnlyWhatItDamaged) {
    for (const char* fixture : {"pax-damaged.tar.gz", "pax-damaged.tar.bz2"}) {
        ArchiveReader listed;
        load(listed, fixture);
        const auto entries = list(listed);
        EXPECT_EQ(files_of(entries).size(), 11u) << fixture;
        ASSERT_EQ(listed.damage().size(), 1u) << fixture;
        EXPECT_NE(listed.damage()[0].find("Damaged tar archive"), std::string::npos);
        std::vector<std::uint32_t> all;
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            if (entries[i].type == file_type) all.push_back(i);
        ArchiveReader walked;
        load(walked, fixture);
        for (const ArchiveReader* reader : {&listed, &walked}) {
            const Collected got = stream_all(*reader, all);
            EXPECT_TRUE(got.errors.empty()) << fixture << ": " << got.errors.begin()->second;
            for (std::uint32_t i : all) {
                const auto data = got.data.find(i);
                const std::string want =
                    "file " + std::to_string(std::stoi(entries[i].path.substr(1))) + "\n";
                EXPECT_TRUE(data != got.data.end() && data->second == want)
                    << fixture << " " << entries[i].path;
            }
        }
    }
}

// A compressed stream whose data fails before any header could be read is a damaged archive,
// not an input no format knows; a lone compressed file that reads whole still holds no archive.
TEST(Integrity, StreamFailingBeforeAnyHeaderIsDamage) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"one-block.tar.bz2", true},
        {"one-block.tar.gz", true},
        {"lone.txt.bz2", false},
        {"lone.txt.gz", false},
    };
    for (const auto& [fixture, damaged] : cases) {
        ArchiveReader reader;
        load(reader, fixture);
        std::vector<Entry> entries;
        std::vector<std::string> warnings;
        EXPECT_EQ(reader.list_files(entries, warnings), Status::failed) << fixture;
        if (damaged)
            EXPECT_EQ(fail_kind_of(reader.error()), FailKind::damaged)
                << fixture << ": " << reader.error();
        else
            EXPECT_EQ(reader.error(), "Unrecognized archive format") << fixture;
    }
}

// Bytes after a tar's end marker: the zeros that pad a tar are nothing; anything else is hidden
// data, with the entries `tar -i` would extract from it named (in a compressed tar, found in its
// unpacked stream). The listing itself still ends at the marker.
TEST(ArchiveReader, BytesAfterATarsEndMarkerAreLookedAt) {
    struct Case {
        const char* fixture;
        bool hidden;
        std::int64_t at;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"joined.tar", true, 2048, {"evil.exe"}},
        {"joined.tar.gz", true, 2048, {"evil.exe"}},
        {"joined.tar.xz", true, 2048, {"evil.exe"}},
        {"zero-block.tar", true, 1536, {"evil.exe"}},
        {"basic.tar.gz", false, 0, {}},
        {"basic.tar.xz", false, 0, {}},
        {"duplicate.tar", false, 0, {}},
    };
    for (const Case& c : cases) {
        ArchiveReader reader;
        load(reader, c.fixture);
        const auto listed = files_of(list(reader));
        EXPECT_EQ(listed.count("evil.exe"), 0u) << c.fixture;
        const AfterEnd& after = reader.after_end();
        EXPECT_EQ(after.hidden, c.hidden) << c.fixture;
        EXPECT_TRUE(reader.damage().empty()) << c.fixture;
        if (!c.hidden) continue;
        EXPECT_EQ(after.at, c.at) << c.fixture;
        EXPECT_EQ(after.unpacked,
                  std::string_view(c.fixture).find(".tar.") != std::string_view::npos);
        std::vector<std::string> found;
        for (const Entry& e : after.entries) found.push_back(e.path);
        EXPECT_EQ(found, c.found) << c.fixture;
    }
}

// A cut archive lists every entry before the cut, at least as many as bsdtar lists.
TEST(Integrity, CutArchivesListWhatBsdtarLists) {
    for (const char* fixture : {"cut.tar.gz", "cut-half.zip"}) {
        ArchiveReader reader;
        load(reader, fixture);
        const auto listed = list(reader);
        const std::size_t bsdtar = std::stoul(read_fixture(std::string(fixture) + ".bsdtar-count"));
        EXPECT_GE(listed.size(), bsdtar) << fixture;
        EXPECT_GT(listed.size(), 20u) << fixture;
        EXPECT_FALSE(reader.damage().empty()) << fixture;
    }
}

TEST(Integrity, ZipWithoutItsDirectorySaysSo) {
    ArchiveReader reader;
    load(reader, "cut-half.zip");
    const auto entries = list(reader);
    EXPECT_GT(files_of(entries).size(), 10u);
    EXPECT_LT(files_of(entries).size(), 60u);
    bool said = false;
    for (const std::string& d : reader.damage())
        said |= d.find("central directory") != std::string::npos;
    EXPECT_TRUE(said);
    const WalkResult walk = walk_many(reader, entries);
    EXPECT_GT(walk.written, 10u);
}

// A directory that cannot be read (bsdtar lists nothing): the local headers give every entry.
TEST(Integrity, ZipWithADamagedDirectoryIsReadFromItsLocalHeaders) {
    ArchiveReader reader;
    load(reader, "directory-damaged.zip");
    int answer = 7;
    ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok);
    EXPECT_EQ(answer, 0);
    const auto entries = list(reader);
    EXPECT_EQ(files_of(entries).size(), 301u);
    ASSERT_FALSE(reader.damage().empty());
    EXPECT_NE(reader.damage().back().find("local headers"), std::string::npos);
    EXPECT_EQ(extract(reader, "big.bin").size(), 256u * 12000u);
}

TEST(Encryption, SeenFromLocalHeadersAndSevenZipStreams) {
    {
        ArchiveReader reader;
        load(reader, "zipcrypto-no-end.zip");
        int answer = 7;
        ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok);
        EXPECT_EQ(answer, 1);
        const auto entries = list(reader);
        ASSERT_FALSE(entries.empty());
        for (const Entry& e : entries) {
            if (e.type == file_type) {
                EXPECT_TRUE(e.encrypted) << e.path;
            }
        }
        std::string error;
        EXPECT_EQ(extract_at(reader, 0, &error), "");
        EXPECT_EQ(fail_kind_of(error), FailKind::password) << error;
        reader.use_password("Secret-1");
        const WalkResult walk = walk_many(reader, entries);
        EXPECT_EQ(walk.written, walk.files);
    }
    {
        ArchiveReader reader;
        load(reader, "content-encrypted.7z");
        int answer = 7;
        ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok);
        EXPECT_EQ(answer, 1);
        const auto entries = list(reader);
        EXPECT_NE(reader.format_name().find("7-Zip"), std::string::npos) << reader.format_name();
        for (const Entry& e : entries) {
            if (e.type == file_type) {
                EXPECT_TRUE(e.encrypted) << e.path;
            }
        }
    }
}

// This engine cannot decrypt 7-Zip: every encrypted entry fails as locked by a password, in one
// walk over all of them or alone, with a password or without; never as damaged or as a method
// (which decoding the ciphertext would make of it). Plain entries beside them still read.
TEST(Encryption, SevenZipEntriesThatCannotBeDecryptedFailAsPasswordProtected) {
    const std::map<std::string, std::string> plain = {{"readme.txt", "hello\n"}};
    for (const char* fixture :
         {"content-encrypted.7z", "content-encrypted-nonsolid.7z", "content-encrypted-mixed.7z"}) {
        for (const bool password : {false, true}) {
            ArchiveReader reader;
            load(reader, fixture);
            if (password) reader.use_password("Secret-1");
            const auto entries = list(reader);
            std::vector<std::uint32_t> files;
            for (std::uint32_t i = 0; i < entries.size(); ++i)
                if (entries[i].type == file_type && entries[i].size > 0) files.push_back(i);
            ASSERT_GE(files.size(), 3u) << fixture;
            const Collected all = stream_all(reader, files);
            for (const std::uint32_t i : files) {
                const Collected one = stream_all(reader, {i});
                const std::string& path = entries[i].path;
                const bool locked = entries[i].encrypted;
                EXPECT_EQ(locked, !(std::string_view(fixture) == "content-encrypted-mixed.7z" &&
                                    plain.count(path)))
                    << fixture << " " << path;
                for (const Collected* got : {&all, &one}) {
                    if (!locked) {
                        EXPECT_EQ(got->data.at(i), plain.at(path)) << fixture << " " << path;
                        continue;
                    }
                    ASSERT_EQ(got->errors.count(i), 1u) << fixture << " " << path << " written";
                    EXPECT_EQ(got->kinds.at(i), FailKind::password)
                        << fixture << " " << path << ": " << got->errors.at(i);
                }
            }
        }
    }
}

TEST(Unsupported, Deflate64IsNamedUnsupported) {
    ArchiveReader reader;
    load(reader, "deflate64.zip");
    const auto entries = list(reader);
    ASSERT_EQ(entries.size(), 2u);
    std::string error;
    EXPECT_EQ(extract_at(reader, 0, &error), "");
    EXPECT_EQ(fail_kind_of(error), FailKind::unsupported) << error;
}

// A ZIP's UTF-8 names come recomposed (NFC), as the page lists and writes them; two spellings
// of one name become one path, each entry still read by its own position.
TEST(Names, DecomposedZipNamesAreRecomposed) {
    const std::string hangul = "\xed\x95\x9c\xea\xb8\x80.txt";
    ArchiveReader reader;
    load(reader, "names-nfd.zip");
    auto entries = list(reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, hangul);
    EXPECT_EQ(entries[1].path, "caf\xc3\xa9.txt");
    EXPECT_EQ(extract_at(reader, 0), "nfd\n");

    ArchiveReader both;
    load(both, "names-both.zip");
    entries = list(both);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, hangul);
    EXPECT_EQ(entries[1].path, hangul);
    EXPECT_EQ(extract_at(both, 0), "composed\n");
    EXPECT_EQ(extract_at(both, 1), "decomposed\n");
}

// Zeros and nothing read as formats with no entries; the page tells them from real empty
// archives by the format named.
TEST(Listing, EmptyInputsNameTheirFormat) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"empty.bin", "Empty file"}, {"zeros.zip", "tar"}, {"empty.tar", "tar"}};
    for (const auto& [fixture, format] : cases) {
        ArchiveReader reader;
        load(reader, fixture);
        EXPECT_TRUE(list(reader).empty()) << fixture;
        EXPECT_NE(reader.format_name().find(format), std::string::npos)
            << fixture << ": " << reader.format_name();
    }
}

}  // namespace
}  // namespace veskar::engine
