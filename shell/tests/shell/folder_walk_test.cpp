/*
 * Tests that walking a path for compression yields entries that pair the path as read from disk
 * with a text name for the archive. Each name starts at the walked folder's own name. Every test
 * runs against a fresh tree made under /tmp. The tree holds a directory link that is followed, a
 * link back up the tree, a dangling link, folders with no files and a name containing a backslash.
 * Results are sorted by name before comparing, because directory order is not fixed.
 */
#include "folder_walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace veskar::shell {
namespace {

namespace fs = std::filesystem;

// Builds the tree in SetUp and removes it in TearDown, so no test sees another's files.
class FolderWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/veskar-walk-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "Photos/2024");
        fs::create_directories(root_ / "Photos/empty/deeper");
        touch("Photos/a.jpg");
        touch("Photos/2024/b.jpg");
        touch("Photos/back\\slash.txt");  // "\" is an ordinary character here
        // "linked" points at 2024, so b.jpg must appear a second time under Photos/linked. "loop"
        // points back at Photos, and nothing under Photos/2024/loop appears in any expected list.
        fs::create_directory_symlink(root_ / "Photos/2024", root_ / "Photos/linked");
        fs::create_directory_symlink(root_ / "Photos", root_ / "Photos/2024/loop");
        // The target "gone" is never created.
        fs::create_symlink(root_ / "gone", root_ / "Photos/dangling");
        // Empty holds only folders, so walking it yields no entries.
        fs::create_directories(root_ / "Empty/a/b");
        touch("single.pdf");
    }
    void TearDown() override { fs::remove_all(root_); }
    void touch(const std::string& rel) { std::ofstream(root_ / rel) << "x"; }
    // Orders by archive name so comparisons do not depend on readdir order.
    static std::vector<CompressEntry> sorted(std::vector<CompressEntry> v) {
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.name < b.name; });
        return v;
    }
    fs::path root_;
};

// The path keeps the absolute prefix exactly as passed, while the name drops everything before the
// folder's last component.
TEST_F(FolderWalk, FolderFilesAreNamedUnderTheFolder) {
    std::string base = root_.string();
    auto got = sorted(collect_compress_entries(base + "/Photos"));
    std::vector<CompressEntry> want = {
        {base + "/Photos/2024/b.jpg", "Photos/2024/b.jpg"},
        {base + "/Photos/a.jpg", "Photos/a.jpg"},
        {base + "/Photos/back\\slash.txt", "Photos/back\\slash.txt"},
        {base + "/Photos/linked/b.jpg", "Photos/linked/b.jpg"},
    };
    EXPECT_EQ(got, want);
}

// The path echoes the form that was passed in, but the name uses the folder's real name:
// "Photos/2024/.." still names its files Photos/..., and "." inside Photos does too.
TEST_F(FolderWalk, RelativeAndTrailingSlashAndDotForms) {
    // Changes into the temp root so the relative forms resolve inside it.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    struct Case {
        std::string path;
        std::string first_path;
        std::string first_name;
    };
    for (const auto& c : std::vector<Case>{
             {"Photos", "Photos/2024/b.jpg", "Photos/2024/b.jpg"},
             {"Photos/", "Photos/2024/b.jpg", "Photos/2024/b.jpg"},
             {"Photos/2024/..", "Photos/2024/../2024/b.jpg", "Photos/2024/b.jpg"},
         }) {
        auto got = sorted(collect_compress_entries(c.path));
        ASSERT_EQ(got.size(), 4u) << c.path;
        EXPECT_EQ(got[0].path, c.first_path) << c.path;
        EXPECT_EQ(got[0].name, c.first_name) << c.path;
    }
    ASSERT_EQ(chdir(root_.string().c_str()), 0);
    ASSERT_EQ(chdir("Photos"), 0);
    auto dot = sorted(collect_compress_entries("."));
    ASSERT_EQ(dot.size(), 4u);
    // After sorting by name, index 0 is Photos/2024/b.jpg, so index 1 is a.jpg.
    EXPECT_EQ(dot[1].path, "./a.jpg");
    EXPECT_EQ(dot[1].name, "Photos/a.jpg");
    // Leaves the tree before TearDown deletes it, so later tests do not run in a removed
    // directory.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FolderWalk, SubfolderFilesStandWhereTheSubfolderStands) {
    std::vector<CompressEntry> out;
    // collect_folder_files takes the folder path and the name prefix, and appends to out rather
    // than returning a vector.
    collect_folder_files((root_ / "Photos").string(), "Photos", out);
    // Depth first: the entries below one subfolder are contiguous.
    auto first = std::find_if(out.begin(), out.end(),
                              [](auto& e) { return e.name.starts_with("Photos/2024/"); });
    ASSERT_NE(first, out.end());
    // Marks the end of the first run of 2024 entries; none may appear after it.
    auto after =
        std::find_if(first, out.end(), [](auto& e) { return !e.name.starts_with("Photos/2024/"); });
    EXPECT_EQ(
        std::count_if(after, out.end(), [](auto& e) { return e.name.starts_with("Photos/2024/"); }),
        0);
}

// A plain file is named by its base name alone. A missing path, a folder with no files, a dangling
// link and the empty string each give an empty list.
TEST_F(FolderWalk, FilesNothingAndEmptyFolders) {
    std::string base = root_.string();
    EXPECT_EQ(collect_compress_entries(base + "/single.pdf"),
              (std::vector<CompressEntry>{{base + "/single.pdf", "single.pdf"}}));
    EXPECT_TRUE(collect_compress_entries(base + "/missing").empty());
    EXPECT_TRUE(collect_compress_entries(base + "/Empty").empty());
    EXPECT_TRUE(collect_compress_entries(base + "/Photos/dangling").empty());
    EXPECT_TRUE(collect_compress_entries("").empty());
}

// Names in the archive are text; paths stay the bytes on disk, so the file can still be read.
TEST_F(FolderWalk, InvalidUtf8NamesAreLossyButPathsExact) {
    fs::create_directories(root_ / "Bad");
    touch("Bad/n\xff.txt");
    // The directory name is valid, so only the file's own name carries the invalid byte.
    auto got = collect_compress_entries((root_ / "Bad").string());
    ASSERT_EQ(got.size(), 1u);
    // The 0xff byte becomes U+FFFD, encoded in UTF-8 as EF BF BD.
    EXPECT_EQ(got[0].name, "Bad/n\xef\xbf\xbd.txt");
    EXPECT_EQ(got[0].path, (root_ / "Bad").string() + "/n\xff.txt");
    // When the walked path is itself the badly named file, the name falls back to "file" instead
    // of a replacement-character form.
    auto file = collect_compress_entries((root_ / "Bad/n\xff.txt").string());
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].name, "file");
}

}  // namespace
}  // namespace veskar::shell
