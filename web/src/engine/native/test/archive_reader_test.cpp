#include "archive_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::engine {
namespace {

constexpr std::uint32_t file_type = 0100000;
constexpr std::uint32_t dir_type = 0040000;

std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("ENGINE_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name;
}

// Loads a fixture the way the worker does: one block reserved, bytes copied in.
void load(ArchiveReader& reader, const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  ASSERT_TRUE(in) << name;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint8_t* block = reader.reserve(bytes.size());
  ASSERT_NE(block, nullptr);
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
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

std::string extract(ArchiveReader& reader, const std::string& path) {
  Entry entry;
  EXPECT_EQ(reader.extract(path, entry), Status::ok) << path << ": " << reader.error();
  return std::string(reinterpret_cast<const char*>(reader.extracted_data()), reader.extracted_size());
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
    {"readme.txt", "hello\n"}, {"docs/a.txt", "first doc\n"},
    {"docs/sub/b.txt", "nested data\n"}, {"empty.txt", ""}, {"a.txt", "first doc\n"},
    {"b.txt", "nested data\n"}};

TEST_P(EveryFormat, ListsFilesAndExtractsTheirData) {
  ArchiveReader reader;
  load(reader, GetParam().fixture);
  const auto entries = list(reader);
  EXPECT_EQ(files_of(entries), GetParam().files);
  for (const auto& [path, size] : GetParam().files) EXPECT_EQ(extract(reader, path), tree_data.at(path));
}

INSTANTIATE_TEST_SUITE_P(Archives, EveryFormat,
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

INSTANTIATE_TEST_SUITE_P(Inputs, OpenErrors,
                         testing::Values(OpenErrorCase{"image.png", "Unrecognized archive format"},
                                         OpenErrorCase{"basic.tar.zst", "Unrecognized archive format"}),
                         [](const auto& info) { return info.param.fixture[0] == 'i' ? "png" : "zstd"; });

TEST(ArchiveReader, ZeroBytesListNothing) {
  ArchiveReader reader;
  load(reader, "empty.bin");
  EXPECT_TRUE(list(reader).empty());
}

TEST(ArchiveReader, EncryptionAnswerPerFormat) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"aes256.zip", 1}, {"zipcrypto.zip", 1}, {"basic.zip", 0}, {"basic.tar.gz", -1}};
  for (const auto& [fixture, expected] : cases) {
    ArchiveReader reader;
    load(reader, fixture);
    int answer = 7;
    ASSERT_EQ(reader.has_encrypted_data(answer), Status::ok) << fixture;
    EXPECT_EQ(answer, expected) << fixture;
  }
}

TEST(ArchiveReader, EncryptedZipsNeedTheRightPassword) {
  for (const char* fixture : {"aes256.zip", "zipcrypto.zip"}) {
    ArchiveReader reader;
    load(reader, fixture);
    EXPECT_EQ(files_of(list(reader)).count("docs/sub/b.txt"), 1u) << fixture;
    Entry entry;
    EXPECT_EQ(reader.extract("readme.txt", entry), Status::failed) << fixture;
    EXPECT_NE(reader.error().find("Passphrase required"), std::string::npos) << reader.error();
    reader.use_password("wrong");
    EXPECT_EQ(reader.extract("readme.txt", entry), Status::failed) << fixture;
    // ZipCrypto checks one byte of its header: one wrong password in 256 passes that check and
    // the entry then fails on its data instead, with another text.
    if (std::string_view(fixture) == "aes256.zip") {
      EXPECT_NE(reader.error().find("ncorrect passphrase"), std::string::npos) << reader.error();
    }
    reader.use_password("Secret-1");
    EXPECT_EQ(extract(reader, "readme.txt"), "hello\n") << fixture;
    EXPECT_EQ(extract(reader, "docs/sub/b.txt"), "nested data\n") << fixture;
  }
}

TEST(ArchiveReader, DamagedFourthHeaderKeepsTheFirstThree) {
  ArchiveReader reader;
  load(reader, "damaged.tar");
  const auto entries = list(reader);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].path, "f3.txt");
}

TEST(ArchiveReader, DuplicatePathListsBothAndExtractsTheFirst) {
  ArchiveReader reader;
  load(reader, "duplicate.tar");
  const auto entries = list(reader);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_EQ(entries[1].size, 9);
  EXPECT_EQ(extract(reader, "same.txt"), "first");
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
    const std::string shown = files.count("./\xb0\xa1.exe") ? "./\xEF\xBF\xBD\xEF\xBF\xBD.exe" : "\xEF\xBF\xBD\xEF\xBF\xBD.exe";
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

TEST(ArchiveReader, MissingPathFailsAndReaderStaysUsable) {
  ArchiveReader reader;
  load(reader, "basic.zip");
  Entry entry;
  EXPECT_EQ(reader.extract("nope.txt", entry), Status::failed);
  EXPECT_FALSE(reader.error().empty());
  EXPECT_EQ(extract(reader, "readme.txt"), "hello\n");
  reader.close();
  EXPECT_EQ(reader.extract("readme.txt", entry), Status::failed);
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
  for (const char* fixture : {"basic.zip", "basic.tar.gz", "basic.tar.xz", "basic.tar.bz2", "basic.7z",
                              "basic.cpio", "basic.a", "aes256.zip", "zipcrypto.zip", "names-cp949.zip"}) {
    std::ifstream in(fixture_path(fixture), std::ios::binary);
    ASSERT_TRUE(in) << fixture;
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> variants;
    for (std::size_t cut = 1; cut < whole.size(); cut += 1 + whole.size() / 40) variants.push_back(whole.substr(0, cut));
    for (std::size_t at = 0; at < whole.size(); at += 1 + whole.size() / 60) {
      std::string flipped = whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      variants.push_back(flipped);
    }
    for (const std::string& bytes : variants) {
      ArchiveReader reader;
      std::uint8_t* block = reader.reserve(bytes.size());
      ASSERT_NE(block, nullptr);
      std::memcpy(block, bytes.data(), bytes.size());
      reader.use_password("Secret-1");
      std::vector<Entry> entries;
      std::vector<std::string> warnings;
      if (reader.list_files(entries, warnings) != Status::ok) {
        EXPECT_FALSE(reader.error().empty()) << fixture;
        continue;
      }
      for (const Entry& e : entries) {
        Entry got;
        if (reader.extract(decode_utf8_lossy(e.path), got) != Status::ok) {
          EXPECT_FALSE(reader.error().empty()) << fixture;
        }
      }
    }
  }
}

}  // namespace
}  // namespace veskar::engine
