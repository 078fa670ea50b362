/*
 * Tests RangedFiles, which gives offered files random "/.ranged/" addresses and answers single
 * byte-range reads of them, along with parse_byte_range. Each test works in the fixture's own
 * folder: make writes a file, offer grants it in grants_ and registers it in files_, and read
 * checks the address and the grant before looking at the path again. Reads that could block on a
 * FIFO go through read_unblocked, so a hang becomes a failed expectation rather than a stuck run.
 */
#include "platform/ranged_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "ranged_fixture.hpp"

namespace veskar::platform {
namespace {

namespace fs = std::filesystem;

// Returns the value of the first header whose name matches exactly, case included. When there is
// none it returns an empty string, so a missing header compares equal to "".
std::string header_of(const RangedReply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers) {
        if (key == name) return value;
    }
    return {};
}

class RangedReads : public RangedFilesFixture {
  protected:
    RangedReads() : RangedFilesFixture("veskar-ranged-") {}
    // A read that blocked would hang the server's thread: it runs aside, and when it has not
    // answered long after it should, the FIFO gets a writer so the thread can end.
    RangedReply read_unblocked(const std::string& address, const std::string& range,
                               const std::string& fifo) {
        // The lambda captures by reference, which holds only because the thread is joined before
        // this function returns.
        std::packaged_task<RangedReply()> task(
            [&] { return files_.read(grants_, address, range); });
        auto answer = task.get_future();
        std::thread reader(std::move(task));
        const bool answered =
            answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!answered) {
            // Opening for writing with O_NONBLOCK either fails, because no reader waits and
            // nothing is blocked, or lets a blocked reader's open return. Closing at once then
            // gives that reader end of file, so its thread ends and join returns.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Joined before get: the future is ready once the thread has returned, whether or not the
        // wait above timed out.
        reader.join();
        EXPECT_TRUE(answered) << "the read blocked";
        return answer.get();
    }
};

TEST_F(RangedReads, UnguessableAddressesOnlyForOfferedFiles) {
    const std::string a = offer(make("a.zip", "aaaa"));
    const std::string b = offer(make("b.zip", "bbbb"));
    EXPECT_TRUE(a.starts_with("/.ranged/"));
    // "/.ranged/" is 9 characters, so a whole address is 41.
    EXPECT_EQ(a.size(), std::string("/.ranged/").size() + 32);  // 128 random bits, hex
    EXPECT_NE(a, b);
    EXPECT_EQ(offer((root_ / "a.zip").string()), a);  // the same file keeps its address
    EXPECT_EQ(files_.read(grants_, a, "bytes=0-3").body, "aaaa");
    EXPECT_EQ(files_.read(grants_, b, "bytes=0-3").body, "bbbb");
    // The bare prefix, a well-formed token never handed out, a path climbing upward and a path
    // outside the prefix all get the same 404 and text, so no reply tells which part was wrong.
    for (const char* other : {"/.ranged/", "/.ranged/00000000000000000000000000000000",
                              "/.ranged/../a", "/index.html"}) {
        RangedReply reply = files_.read(grants_, other, "bytes=0-3");
        EXPECT_EQ(reply.status, 404) << other;
        EXPECT_EQ(reply.body, "no file at this address") << other;
    }
    // is_ranged looks only at the prefix: "/.ranged/x" counts although nothing was offered there.
    EXPECT_TRUE(RangedFiles::is_ranged("/.ranged/x"));
    EXPECT_FALSE(RangedFiles::is_ranged("/index.html"));
}

TEST_F(RangedReads, AnswersOneSliceWithItsPlace) {
    const std::string path = make("data.bin", "0123456789");
    const std::string address = offer(path);
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    } cases[] = {
        {"bytes=0-9", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=3-5", 206, "345", "bytes 3-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-11", 416, nullptr, "bytes */10"},
        {"", 416, nullptr, "bytes */10"},
    };
    // An end past the file is clamped: "bytes=8-100" on ten bytes gives 8-9 and body "89". A start
    // at or past the size, or no Range at all, gives 416.
    for (const Case& c : cases) {
        RangedReply reply = files_.read(grants_, address, c.range);
        EXPECT_EQ(reply.status, c.status) << c.range;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.range;
        }
        EXPECT_EQ(header_of(reply, "Content-Range"), c.content_range) << c.range;
    }
    // Never the whole of a large file in one answer.
    fs::resize_file(path, 40u << 20);
    // Offered again after the resize, since reads of an address compare the file with what it was
    // when offered (a file cut short gets 409 below).
    const std::string large = offer(path);
    RangedReply reply = files_.read(grants_, large, "bytes=0-");
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body.size(), RangedFiles::kLargestSlice);
    // Content-Range names only the slice sent: 16777216 bytes are 0 to 16777215 of 40 << 20 =
    // 41943040, so a client asks again from 16777216.
    EXPECT_EQ(header_of(reply, "Content-Range"), "bytes 0-16777215/41943040");
}

// What is at the path is looked at again on every read: whatever took the offered file's place
// is refused at once with a reason, and nothing blocks.
TEST_F(RangedReads, RefusesWhateverTookTheFilesPlace) {
    using Swap = std::function<void(const std::string& path)>;
    const std::string fifo_name = "swapped-fifo";
    struct Case {
        const char* what;
        Swap swap;
        int status;
        const char* reason;
    } cases[] = {
        {"a FIFO",
         [&](const std::string& p) {
             // Made under a separate name and renamed over the file, so the path is never empty
             // between the removal and the new node.
             const std::string fifo = (root_ / fifo_name).string();
             // An ASSERT inside this void lambda returns only from the lambda; the case then runs
             // on and its checks fail.
             ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
             fs::rename(fifo, p);
         },
         404, "not a regular file: "},
        {"a link to a device",
         [](const std::string& p) {
             fs::remove(p);
             // The link is followed to a device, which is refused as not a regular file, the same
             // as the FIFO.
             fs::create_symlink("/dev/zero", p);
         },
         404, "not a regular file: "},
        {"a folder",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         404, "is a folder: "},
        {"nothing", [](const std::string& p) { fs::remove(p); }, 404, "no such file: "},
        {"another file",
         [&](const std::string& p) {
             fs::remove(p);
             // Same name, new bytes: a different file now stands at the path, and the read answers
             // 409 rather than serving the new content.
             make(fs::path(p).filename().string(), "other bytes!");
         },
         409, "the file changed after it was opened: "},
        {"the same file cut short", [](const std::string& p) { fs::resize_file(p, 5); }, 409,
         "the file changed after it was opened: "},
    };
    // Each case gets its own archive-N.zip, so what an earlier case left behind (a FIFO, a folder)
    // does not touch the next.
    int n = 0;
    for (const Case& c : cases) {
        const std::string path =
            make("archive-" + std::to_string(n++) + ".zip", "PK\x03\x04 twelve");
        const std::string address = offer(path);
        // A first read must succeed, so the file is known to be good and already opened before its
        // place is taken.
        ASSERT_EQ(files_.read(grants_, address, "bytes=0-3").status, 206) << c.what;
        c.swap(path);
        // The swapped path is passed as the FIFO to unblock, since in the FIFO case that is where
        // a blocked read would wait.
        RangedReply reply = read_unblocked(address, "bytes=0-3", path);
        EXPECT_EQ(reply.status, c.status) << c.what;
        // The reason ends with the path itself, so each refusal names the file it concerns.
        EXPECT_EQ(reply.body, c.reason + path) << c.what;
        EXPECT_EQ(header_of(reply, "Content-Type"), "text/plain; charset=utf-8") << c.what;
    }
}

// Each open holds the address once; it answers until the last holder lets go, and every
// withdrawal ends one read grant of the path with it.
TEST_F(RangedReads, WithdrawnAddressesAnswer404AndTheirGrantsEnd) {
    const std::string path = make("held.zip", "PK\x03\x04");
    const std::string address = offer(path);
    EXPECT_EQ(offer(path), address);  // a second open of the same file
    EXPECT_EQ(files_.withdraw(address), path);
    grants_.withdraw(path);
    // Two offers and one withdrawal leave one hold and one grant, so the address still reads.
    EXPECT_EQ(files_.read(grants_, address, "bytes=0-3").status, 206);
    EXPECT_TRUE(grants_.allowed(path));
    EXPECT_EQ(files_.withdraw(address), path);
    grants_.withdraw(path);
    // The second withdrawal releases the last hold: the address now answers like one never handed
    // out.
    RangedReply gone = files_.read(grants_, address, "bytes=0-3");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "no file at this address");
    EXPECT_FALSE(grants_.allowed(path));
    EXPECT_EQ(files_.withdraw(address), std::nullopt);  // nothing left to end
    // Offered again later: a fresh address, not the withdrawn one.
    const std::string again = offer(path);
    EXPECT_NE(again, address);
    EXPECT_EQ(files_.read(grants_, again, "bytes=0-3").status, 206);
    // address_path_in keeps the path from "/.ranged/" on, whatever comes before it, so a loopback
    // URL with a leading segment and the private scheme both give "/.ranged/abc".
    for (const char* url :
         {"http://127.0.0.1:9/0123/.ranged/abc", "veskar://localhost/.ranged/abc"})
        EXPECT_EQ(RangedFiles::address_path_in(url), "/.ranged/abc") << url;
    EXPECT_EQ(RangedFiles::address_path_in("veskar://localhost/index.html"), "");
}

TEST_F(RangedReads, OnlyWhileTheGrantHolds) {
    const std::string address = offer(make("granted.zip", "PK\x03\x04"));
    PathGrants other;  // a grant table without the file
    // The address is known to files_, but the read is checked against the table passed in. One
    // without the path gets 404 naming the path, not the address.
    RangedReply reply = files_.read(other, address, "bytes=0-3");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "forbidden path: " + (root_ / "granted.zip").string());
}

TEST(ByteRange, OneRangeWithinTheFile) {
    struct Case {
        const char* header;
        std::uint64_t size;
        bool ok;
        std::uint64_t first, last;
    };
    // Offsets past 32 bits stay whole (4294967296 is 2^32). An open end runs to size-1 ("10-" on
    // 100 gives 10-99) and an end past the file is clamped (90-500 gives 90-99). Refused: a start
    // at or past the size, start after end, suffix ranges, lists, other units, an empty file, a
    // sign and an empty header.
    const Case cases[] = {
        {"bytes=0-1048575", 5000000000ULL, true, 0, 1048575},
        {"bytes=4294967296-4294967300", 5000000000ULL, true, 4294967296ULL, 4294967300ULL},
        {"bytes=10-", 100, true, 10, 99},
        {"bytes=90-500", 100, true, 90, 99},
        {"bytes=100-200", 100, false, 0, 0},
        {"bytes=5-4", 100, false, 0, 0},
        {"bytes=-10", 100, false, 0, 0},
        {"bytes=0-1,5-6", 100, false, 0, 0},
        {"items=0-1", 100, false, 0, 0},
        {"bytes=0-1", 0, false, 0, 0},
        {"bytes=+1-2", 100, false, 0, 0},
        {"", 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto range = parse_byte_range(c.header, c.size);
        EXPECT_EQ(range.has_value(), c.ok) << c.header;
        // Checking both keeps a wrongly present or absent result from being dereferenced; the
        // has_value check above already reports the mismatch.
        if (range && c.ok) {
            EXPECT_EQ(range->first, c.first) << c.header;
            EXPECT_EQ(range->last, c.last) << c.header;
        }
    }
}

}  // namespace
}  // namespace veskar::platform
