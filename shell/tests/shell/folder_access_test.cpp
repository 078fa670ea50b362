// The descriptor-relative writer behind the window's folder picker, on a real temporary folder.
#include "platform/folder_access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using veskar::platform::EntryKind;
using veskar::platform::FolderAccess;
using veskar::platform::FolderFault;
using veskar::platform::FolderPath;
using veskar::platform::FolderStatus;
using veskar::platform::OpenedStream;

namespace {

// Reads the whole file as raw bytes.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A FolderStatus tests true when it holds a fault, the same test write_file uses with if (auto bad
// = ...). Turning it into a name makes assertions print readable failures.
std::string fault_name(const FolderStatus& s) { return s ? s->name : "ok"; }

template <typename T>
std::string fault_name(const std::variant<T, FolderFault>& r) {
    // A variant result is "ok" whenever its value alternative is held.
    const auto* f = std::get_if<FolderFault>(&r);
    return f ? f->name : "ok";
}

class FolderAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is unique per process and per test, and any leftovers from an earlier run
        // are removed first. "outside" is a sibling of the chosen folder holding content that no
        // operation may change.
        base = fs::temp_directory_path() /
               ("veskar-folder-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base / "chosen");
        fs::create_directories(base / "outside");
        put(base / "outside" / "secret.txt", "keep me");
        // true asks for write access; the read-only case passes false.
        auto id = access.add_root((base / "chosen").string(), true);
        ASSERT_EQ(fault_name(id), "ok");
        // An empty name list addresses the chosen folder itself.
        root = FolderPath{std::get<std::string>(id), {}};
    }
    void TearDown() override { fs::remove_all(base); }

    FolderPath at(std::vector<std::string> names) const {
        return FolderPath{root.root, std::move(names)};
    }

    // Creates `name` in `dir` and writes `text` through a stream, in two chunks.
    FolderStatus write_file(const FolderPath& dir, const std::string& name,
                            const std::string& text) {
        // Creates the file before opening a stream on it; a fault at any step is returned at once.
        if (auto bad = access.file(dir, name, true)) return bad;
        auto opened = access.open_stream(dir, name, false);
        if (auto* f = std::get_if<FolderFault>(&opened)) return *f;
        auto id = std::get<OpenedStream>(opened).id;
        // Offsets are absolute, so "hello, world" (12 bytes) is written as 0..6 then 6..12.
        std::size_t half = text.size() / 2;
        if (auto bad = access.write(id, 0, std::string_view(text).substr(0, half))) return bad;
        if (auto bad = access.write(id, half, std::string_view(text).substr(half))) return bad;
        // close's status is returned because a new file only takes its name at close.
        return access.close(id);
    }

    fs::path base;
    FolderAccess access;
    FolderPath root;
};

TEST_F(FolderAccessTest, WritesNewFilesAndFoldersInsideTheChosenFolder) {
    ASSERT_EQ(fault_name(access.directory(root, "trip", true)), "ok");
    ASSERT_EQ(fault_name(access.directory(at({"trip"}), "day 1", true)), "ok");
    ASSERT_EQ(fault_name(write_file(at({"trip", "day 1"}), "notes.txt", "hello, world")), "ok");
    EXPECT_EQ(slurp(base / "chosen/trip/day 1/notes.txt"), "hello, world");
    // An existing folder is used as it is; the file just written is found again.
    EXPECT_EQ(fault_name(access.directory(root, "trip", true)), "ok");
    EXPECT_EQ(fault_name(access.file(at({"trip", "day 1"}), "notes.txt", false)), "ok");
    auto facts = access.stat(at({"trip", "day 1"}), "notes.txt");
    ASSERT_EQ(fault_name(facts), "ok");
    // 12 bytes is the length of "hello, world".
    EXPECT_EQ(std::get<0>(facts).size, 12u);
    // Reads from offset 7 asking for 100 bytes and gets the 5 bytes to the end; a length past the
    // end is cut short, not refused.
    auto bytes = access.read(at({"trip", "day 1"}), "notes.txt", 7, 100);
    ASSERT_EQ(fault_name(bytes), "ok");
    EXPECT_EQ(std::get<std::string>(bytes), "world");
}

TEST_F(FolderAccessTest, RefusesNamesThatAreNotOneEntry) {
    const std::string names[] = {
        "", ".", "..", "a/b", "../outside", "/etc", std::string("a\0b", 3)};
    for (const auto& name : names) {
        EXPECT_EQ(fault_name(access.file(root, name, true)), "TypeError") << name;
        EXPECT_EQ(fault_name(access.directory(root, name, true)), "TypeError") << name;
        EXPECT_EQ(fault_name(access.file(at({name}), "x.txt", true)), "TypeError") << name;
    }
    // Nothing was created for "a/b", and nothing leaked out through "../outside".
    EXPECT_EQ(fs::exists(base / "chosen/a"), false);
    EXPECT_EQ(slurp(base / "outside/secret.txt"), "keep me");
    // An id that add_root never returned is an InvalidStateError.
    EXPECT_EQ(fault_name(access.file(FolderPath{"not-an-id", {}}, "x", true)), "InvalidStateError");
}

TEST_F(FolderAccessTest, NeverReplacesAFileThatExists) {
    put(base / "chosen/report.pdf", "old");
    put(base / "chosen/empty.txt", "");
    EXPECT_EQ(fault_name(access.file(root, "report.pdf", false)), "ok");  // it is there
    // A file this access did not make, even an empty one, can be found but not created over,
    // streamed into or removed.
    for (const char* name : {"report.pdf", "empty.txt"}) {
        EXPECT_EQ(fault_name(access.file(root, name, true)), "NoModificationAllowedError") << name;
        EXPECT_EQ(fault_name(access.open_stream(root, name, false)), "NoModificationAllowedError")
            << name;
        EXPECT_EQ(fault_name(access.remove(root, name, false)), "NoModificationAllowedError")
            << name;
    }
    EXPECT_EQ(slurp(base / "chosen/report.pdf"), "old");
    EXPECT_TRUE(fs::exists(base / "chosen/empty.txt"));
}

TEST_F(FolderAccessTest, AFileMadeBetweenTheCheckAndTheCreateIsKept) {
    // The name is free at the check; another program then creates it before this access does.
    EXPECT_EQ(fault_name(access.file(root, "race.txt", false)), "NotFoundError");
    put(base / "chosen/race.txt", "the other writer");  // another program wins the name
    EXPECT_EQ(fault_name(access.file(root, "race.txt", true)), "NoModificationAllowedError");
    EXPECT_EQ(fault_name(access.open_stream(root, "race.txt", false)),
              "NoModificationAllowedError");
    EXPECT_EQ(slurp(base / "chosen/race.txt"), "the other writer");

    // The name is free at the create, then taken before the new file is whole: the newcomer is
    // kept, and the new file goes without a trace.
    ASSERT_EQ(fault_name(access.file(root, "swap.txt", true)), "ok");
    auto opened = access.open_stream(root, "swap.txt", false);
    ASSERT_EQ(fault_name(opened), "ok");
    auto id = std::get<OpenedStream>(opened).id;
    ASSERT_EQ(fault_name(access.write(id, 0, "ours")), "ok");
    put(base / "chosen/swap.txt", "theirs");
    EXPECT_EQ(fault_name(access.close(id)), "NoModificationAllowedError");
    EXPECT_EQ(slurp(base / "chosen/swap.txt"), "theirs");
    // Only race.txt and swap.txt remain, so the unfinished file left no entry behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "chosen"), fs::directory_iterator()), 2);
}

TEST_F(FolderAccessTest, ANewFileTakesItsNameOnlyWhenWhole) {
    ASSERT_EQ(fault_name(access.file(root, "movie.mp4", true)), "ok");
    auto opened = access.open_stream(root, "movie.mp4", false);
    ASSERT_EQ(fault_name(opened), "ok");
    auto id = std::get<OpenedStream>(opened).id;
    ASSERT_EQ(fault_name(access.write(id, 0, "first half")), "ok");
    // Mid-write, nothing is under the name (nor anywhere a listing would show it as a file).
    EXPECT_FALSE(fs::exists(base / "chosen/movie.mp4"));
    EXPECT_EQ(fault_name(access.stat(root, "movie.mp4")), "NotFoundError");
    // Offset 10 is the length of "first half".
    ASSERT_EQ(fault_name(access.write(id, 10, ", second half")), "ok");
    ASSERT_EQ(fault_name(access.close(id)), "ok");
    EXPECT_EQ(slurp(base / "chosen/movie.mp4"), "first half, second half");
    // Now it is ours: found, and written again in place.
    EXPECT_EQ(fault_name(access.file(root, "movie.mp4", true)), "ok");

    // Aborted, or never closed before the folder access goes: nothing is left at all.
    ASSERT_EQ(fault_name(access.file(root, "aborted.bin", true)), "ok");
    auto aborted = access.open_stream(root, "aborted.bin", false);
    ASSERT_EQ(fault_name(aborted), "ok");
    ASSERT_EQ(fault_name(access.write(std::get<OpenedStream>(aborted).id, 0, "partial")), "ok");
    EXPECT_EQ(fault_name(access.abort(std::get<OpenedStream>(aborted).id)), "ok");
    {
        // A second access on the same folder opens a stream on a new name without calling file
        // first. It goes out of scope with the stream unclosed, which must discard the partial
        // data.
        FolderAccess other;
        auto id2 = other.add_root((base / "chosen").string(), true);
        ASSERT_EQ(fault_name(id2), "ok");
        FolderPath there{std::get<std::string>(id2), {}};
        auto left = other.open_stream(there, "left.bin", false);
        ASSERT_EQ(fault_name(left), "ok");
        ASSERT_EQ(fault_name(other.write(std::get<OpenedStream>(left).id, 0, "partial")), "ok");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base / "chosen"))
        names.push_back(e.path().filename());
    // directory_iterator also lists hidden names, so neither the aborted nor the abandoned file
    // left even a hidden entry.
    EXPECT_EQ(names, std::vector<std::string>{"movie.mp4"});
}

TEST_F(FolderAccessTest, FollowsNoLinkInTheChosenFolder) {
    // Three links: to a folder outside, to a file outside, and to a missing file outside.
    fs::create_directory_symlink(base / "outside", base / "chosen/out");
    fs::create_symlink(base / "outside/secret.txt", base / "chosen/secret.txt");
    fs::create_symlink(base / "outside/new.txt", base / "chosen/dangling.txt");
    // A folder through the link, a file behind it, a new file at a dangling link: all refused.
    EXPECT_EQ(fault_name(access.directory(root, "out", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.directory(root, "out", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(at({"out"}), "x.txt", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "secret.txt", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "secret.txt", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.open_stream(root, "secret.txt", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.read(root, "secret.txt", 0, 100)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "dangling.txt", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.remove(root, "out", true)), "NoModificationAllowedError");
    // Nothing was written or changed outside through any link.
    EXPECT_FALSE(fs::exists(base / "outside/x.txt"));
    EXPECT_FALSE(fs::exists(base / "outside/new.txt"));
    EXPECT_EQ(slurp(base / "outside/secret.txt"), "keep me");
    // Listing shows files and folders only.
    put(base / "chosen/plain.txt", "p");
    fs::create_directory(base / "chosen/sub");
    // The listing leaves out the three links and shows only the plain file and the subfolder.
    auto listed = access.list(root);
    ASSERT_EQ(fault_name(listed), "ok");
    std::map<std::string, EntryKind> kinds;
    for (const auto& e : std::get<0>(listed)) kinds[e.name] = e.kind;
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"plain.txt", EntryKind::File},
                                                       {"sub", EntryKind::Directory}}));
}

TEST_F(FolderAccessTest, AFifoNeitherBlocksNorIsWritten) {
    // A FIFO refuses every operation with TypeMismatchError; the test finishing shows no call
    // blocked waiting for a writer.
    ASSERT_EQ(::mkfifo((base / "chosen/pipe").c_str(), 0600), 0);
    EXPECT_EQ(fault_name(access.read(root, "pipe", 0, 10)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.stat(root, "pipe")), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "pipe", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.open_stream(root, "pipe", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.directory(root, "pipe", true)), "TypeMismatchError");
}

TEST_F(FolderAccessTest, KindsDoNotMix) {
    fs::create_directory(base / "chosen/folder");
    put(base / "chosen/file", "f");
    // A folder is never taken as a file, nor a file as a folder, even as a path component. A
    // missing name gives NotFoundError instead.
    EXPECT_EQ(fault_name(access.file(root, "folder", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "folder", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.directory(root, "file", false)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.directory(root, "file", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(at({"file"}), "x", true)), "TypeMismatchError");
    EXPECT_EQ(fault_name(access.file(root, "missing", false)), "NotFoundError");
    EXPECT_EQ(fault_name(access.directory(at({"missing"}), "x", false)), "NotFoundError");
}

TEST_F(FolderAccessTest, RemovesOnlyWhatItMade) {
    ASSERT_EQ(fault_name(access.directory(root, "made", true)), "ok");
    ASSERT_EQ(fault_name(write_file(at({"made"}), "a.txt", "a")), "ok");
    fs::create_directory(base / "chosen/theirs");
    put(base / "chosen/made/foreign.txt", "not ours");
    // A non-recursive remove of a non-empty folder fails with InvalidModificationError. A
    // recursive remove fails too while a file this access did not make is inside, and the foreign
    // file survives both.
    EXPECT_EQ(fault_name(access.remove(root, "made", false)), "InvalidModificationError");
    EXPECT_EQ(fault_name(access.remove(root, "made", true)), "NoModificationAllowedError");
    EXPECT_EQ(slurp(base / "chosen/made/foreign.txt"), "not ours");
    // A folder made by someone else is never removed.
    EXPECT_EQ(fault_name(access.remove(root, "theirs", false)), "NoModificationAllowedError");
    EXPECT_TRUE(fs::exists(base / "chosen/theirs"));
    fs::remove(base / "chosen/made/foreign.txt");
    // Once only its own file is inside, the folder it made is removed recursively.
    EXPECT_EQ(fault_name(access.remove(root, "made", true)), "ok");
    EXPECT_FALSE(fs::exists(base / "chosen/made"));
}

TEST_F(FolderAccessTest, StreamsWriteAtPositionsAndAbortInPlaceLeavesTheFileEmpty) {
    ASSERT_EQ(fault_name(access.file(root, "data.bin", true)), "ok");
    auto opened = access.open_stream(root, "data.bin", false);
    ASSERT_EQ(fault_name(opened), "ok");
    auto id = std::get<OpenedStream>(opened).id;
    // Out of order, as a pool may run them.
    EXPECT_EQ(fault_name(access.write(id, 5, "world")), "ok");
    EXPECT_EQ(fault_name(access.write(id, 0, "hello")), "ok");
    EXPECT_EQ(fault_name(access.truncate(id, 8)), "ok");
    EXPECT_EQ(fault_name(access.close(id)), "ok");
    EXPECT_EQ(slurp(base / "chosen/data.bin"), "hellowor");
    // A closed stream id is stale.
    EXPECT_EQ(fault_name(access.write(id, 0, "late")), "InvalidStateError");

    // With true the stream reports the existing 8 bytes. A second stream opened with false on this
    // access's own file writes in place, so aborting it leaves the file empty instead of restoring
    // "hellowor". The first stream still closes cleanly.
    auto again = access.open_stream(root, "data.bin", true);
    ASSERT_EQ(fault_name(again), "ok");
    EXPECT_EQ(std::get<OpenedStream>(again).size, 8u);
    auto second = access.open_stream(root, "data.bin", false);
    ASSERT_EQ(fault_name(second), "ok");
    EXPECT_EQ(fault_name(access.write(std::get<OpenedStream>(second).id, 0, "partial")), "ok");
    EXPECT_EQ(fault_name(access.abort(std::get<OpenedStream>(second).id)), "ok");
    EXPECT_EQ(slurp(base / "chosen/data.bin"), "");
    EXPECT_EQ(fault_name(access.close(std::get<OpenedStream>(again).id)), "ok");
}

TEST_F(FolderAccessTest, AFolderChosenForReadingIsNotWritten) {
    // A folder added with false can be read but never written, and adding a missing folder fails
    // with NotFoundError.
    auto id = access.add_root((base / "outside").string(), false);
    ASSERT_EQ(fault_name(id), "ok");
    FolderPath ro{std::get<std::string>(id), {}};
    EXPECT_EQ(fault_name(access.file(ro, "secret.txt", false)), "ok");
    EXPECT_EQ(fault_name(access.read(ro, "secret.txt", 0, 100)), "ok");
    EXPECT_EQ(fault_name(access.file(ro, "new.txt", true)), "NotAllowedError");
    EXPECT_EQ(fault_name(access.directory(ro, "new", true)), "NotAllowedError");
    EXPECT_FALSE(fs::exists(base / "outside/new.txt"));
    EXPECT_EQ(fault_name(access.add_root((base / "nowhere").string(), true)), "NotFoundError");
}

}  // namespace

// A stored entry copied from its archive in parts: the bytes land after what the stream holds,
// the CRC carries on across parts, and an archive that ends early fails the copy.
TEST_F(FolderAccessTest, CopiesRangesOfAnotherFileWithTheirCrc) {
    std::string archive;
    // 3 << 20 is 3,145,728 bytes. The pattern repeats only every 251 bytes, so a range copied from
    // a wrong offset would not match.
    for (int i = 0; i < 3 << 20; ++i) archive.push_back(static_cast<char>((i * 131) % 251));
    put(base / "outside" / "archive.zip", archive);
    // copy_in reads from this raw descriptor, which is closed at the end.
    const int from = ::open((base / "outside" / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    ASSERT_EQ(fault_name(access.file(root, "entry.bin", true)), "ok");
    auto opened = access.open_stream(root, "entry.bin", false);
    ASSERT_EQ(fault_name(opened), "ok");
    const auto id = std::get<OpenedStream>(opened).id;
    ASSERT_EQ(fault_name(access.write(id, 0, "head")), "ok");
    // length is 2,097,152 + 12,345 = 2,109,497 bytes, copied as 1,048,576 bytes and then
    // 1,060,921.
    const std::uint64_t start = 1000, length = (2 << 20) + 12345, first = 1 << 20;
    // The first part lands at stream offset 4, just after "head", with CRC seed 0. The running
    // CRC-32 it returns seeds the second part.
    auto part = access.copy_in(id, 4, from, start, first, 0);
    ASSERT_EQ(fault_name(part), "ok");
    auto rest = access.copy_in(id, 4 + first, from, start + first, length - first,
                               std::get<std::uint32_t>(part));
    ASSERT_EQ(fault_name(rest), "ok");
    const std::string expected = archive.substr(start, length);
    // The CRC carried across both parts must equal zlib's crc32 over the whole range in one pass.
    EXPECT_EQ(std::get<std::uint32_t>(rest),
              crc32(0, reinterpret_cast<const Bytef*>(expected.data()), expected.size()));
    // This range starts 10 bytes before the end of the archive and asks for 20, so it runs past
    // the end and fails.
    EXPECT_EQ(fault_name(access.copy_in(id, 4 + length, from, archive.size() - 10, 20, 0)),
              "NotReadableError");
    ASSERT_EQ(fault_name(access.close(id)), "ok");
    // Only the head and the copied range are compared.
    EXPECT_EQ(slurp(base / "chosen/entry.bin").substr(0, 4 + length), "head" + expected);
    // After close, the stream id is stale for copying too.
    EXPECT_EQ(fault_name(access.copy_in(id, 0, from, 0, 10, 0)), "InvalidStateError");
    ::close(from);
}
