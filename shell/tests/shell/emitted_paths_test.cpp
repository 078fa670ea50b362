/*
 * Tests the mapping between on-disk path bytes and the text a page sees, together with the grants
 * that admit only paths handed to the page. Valid UTF-8 passes unchanged; every other byte becomes
 * a NUL followed by two lowercase hex digits. disk_path_of reverses this and refuses any text
 * page_path_of would not produce. PathGrants counts grants per page path, and open_emitted_file
 * resolves a page path through them and opens only regular files. A refused open reports a reason,
 * then ": ", then the path.
 */
#include "platform/emitted_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace veskar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The s suffix keeps the embedded NULs in the strings. In the fifth case c3 has no continuation
// byte, so it escapes while '(' passes as itself. The last case is split into two literals so "82"
// is not read as part of the \x00 escape: the truncated sequence e2 82 becomes NUL e2 NUL 82.
TEST(PagePaths, ValidUtf8CrossesUnchangedOtherBytesAsEscapes) {
    struct Case {
        std::string disk, page;
    } cases[] = {
        {"/home/u/a.zip", "/home/u/a.zip"},
        {"/home/u/\xec\x82\xac\xec\xa7\x84.zip", "/home/u/\xec\x82\xac\xec\xa7\x84.zip"},
        {"rel/100% \\x.zip", "rel/100% \\x.zip"},
        {"/tmp/\xff.zip", "/tmp/\0ff.zip"s},
        {"/tmp/\xc3(\xfe\xfe", "/tmp/\0c3(\0fe\0fe"s},
        {"\xe2\x82",
         "\0e2\x00"
         "82"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_path_of(c.disk), c.page) << c.disk;
        // Each case must round-trip both ways.
        EXPECT_EQ(disk_path_of(c.page), c.disk) << c.disk;
    }
}

TEST(PagePaths, RefusesTextsThatAreNotTheOneFormOfAPath) {
    // Refused texts: an escape with no digits, with one digit, with non-hex digits, with uppercase
    // hex, and an escape of 0x41, a byte that is valid UTF-8 on its own. page_path_of never emits
    // any of them.
    for (const auto& text : {"/tmp/\0"s, "/tmp/\0f"s, "/tmp/\0zz"s, "/tmp/\0FF"s,
                             "/tmp/\0"
                             "41.zip"s /* "A" crosses as itself */}) {
        EXPECT_FALSE(disk_path_of(text).has_value());
    }
}

TEST(PathGrants, OnlyExactlyWhatWasEmitted) {
    PathGrants grants;
    // grant returns the page form of the disk path.
    EXPECT_EQ(grants.grant("/home/u/a.zip"), "/home/u/a.zip");
    EXPECT_EQ(grants.grant("/home/u/\xff.zip"), "/home/u/\0ff.zip"s);
    EXPECT_EQ(grants.resolve("/home/u/a.zip"), "/home/u/a.zip");
    EXPECT_EQ(grants.resolve("/home/u/\0ff.zip"s), "/home/u/\xff.zip");
    // Only the exact granted text passes. Shorter names, paths spelled with extra ./ or //, the
    // replacement character, a different escape, and even the raw disk form of the granted path
    // are all refused.
    for (const auto& other :
         {"/home/u/a.zi"s, "/home/u/./a.zip"s, "/home/u//a.zip"s, "/etc/passwd"s, ""s,
          "/home/u/\xef\xbf\xbd.zip"s, "/home/u/\0fe.zip"s, "/home/u/\xff.zip"s}) {
        EXPECT_FALSE(grants.allowed(other)) << other;
    }
}

TEST(PathGrants, EachGrantLastsUntilItIsWithdrawn) {
    // Grants are counted: two grants of the same disk path need two withdrawals. Extra withdrawals
    // and unknown paths are ignored, and granting again yields the same page path.
    PathGrants grants;
    const std::string page = grants.grant("/home/u/\xff.zip");
    grants.grant_all({"/home/u/\xff.zip"});  // emitted twice, the second time in a folder's list
    grants.withdraw(page);
    EXPECT_TRUE(grants.allowed(page));
    grants.withdraw(page);
    EXPECT_FALSE(grants.allowed(page));
    grants.withdraw(page);  // more withdrawals than grants change nothing
    grants.withdraw("/never/granted");
    EXPECT_EQ(grants.grant("/home/u/\xff.zip"), page);
    EXPECT_TRUE(grants.allowed(page));
}

class EmittedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent runs from sharing the directory.
        root_ = fs::temp_directory_path() / ("veskar-emitted-" + std::to_string(getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string make(const std::string& name, const std::string& data) {
        std::string path = (root_ / name).string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    fs::path root_;
};

TEST_F(EmittedFiles, ReadsRegularFilesWhateverTheirNameBytes) {
    PathGrants grants;
    for (const auto& name : {"plain.zip"s, "n\xff\xfe.zip"s, "\xec\x82\xac.zip"s}) {
        // Names with invalid UTF-8 still open, because the grant maps them to escapes and
        // resolving gives the raw bytes back.
        std::string page = grants.grant(make(name, "bytes of " + name));
        EmittedFile file = open_emitted_file(grants, page);
        ASSERT_TRUE(file) << file.error;
        EXPECT_EQ(read_whole_file(file), "bytes of " + name);
    }
}

// A FIFO with no writer would block an ordinary open for ever.
TEST_F(EmittedFiles, RefusesAnythingButARegularFileWithoutBlocking) {
    PathGrants grants;
    std::string fifo = (root_ / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(root_ / "folder");
    std::string link = (root_ / "to-pipe").string();
    fs::create_symlink(fifo, link);
    // Each refusal says why first: the page words it for the user.
    const std::pair<std::string, std::string_view> cases[] = {
        {fifo, kNotRegularFile},
        {(root_ / "folder").string(), kIsFolder},
        {link, kNotRegularFile},
        {"/dev/null", kNotRegularFile},
        {(root_ / "missing").string(), kNoSuchFile},
        {(root_ / "missing" / "below").string(), kNoSuchFile},
        {"", kNoSuchFile},
        {(root_ / std::string(256, 'n')).string(), kNameTooLong},
    };
    for (const auto& [path, reason] : cases) {
        // Each path is granted first, so the refusal comes from what the path names, not from the
        // grants.
        EmittedFile file = open_emitted_file(grants, grants.grant(path));
        EXPECT_FALSE(file) << path;
        // A refused open holds no descriptor.
        EXPECT_LT(file.fd.get(), 0) << path;
        EXPECT_EQ(file.error, std::string(reason) + ": " + path);
    }
    // An ungranted path is refused as forbidden before the file is looked at.
    EXPECT_EQ(open_emitted_file(grants, "/etc/hostname").error, "forbidden path: /etc/hostname");
}

}  // namespace
}  // namespace veskar::platform
