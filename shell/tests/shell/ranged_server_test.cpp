/*
 * Tests RangedServer over a real loopback socket. SetUp runs the server on its own thread with its
 * own GLib main context and sends reads to the fixture's RangedFiles. Each case writes raw
 * HTTP/1.1 text and parses the reply by hand, checking the path secret, the Host and Origin
 * checks, the method and Range checks, the CORS and cache headers, and slicing of large reads.
 * offer here yields the path part of the server's URL for a file.
 */
#include "platform/ranged_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "ranged_fixture.hpp"

namespace veskar::platform {
namespace {

namespace fs = std::filesystem;

// The page origin the server is started with, and the only value the cases expect back in
// Access-Control-Allow-Origin.
constexpr std::string_view kPage = "veskar://localhost";

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The server as the web view meets it: a real socket on 127.0.0.1, the request as raw text.
class RangedServerTest : public RangedFilesFixture {
  protected:
    RangedServerTest() : RangedFilesFixture("veskar-loopback-") {}
    void SetUp() override {
        RangedFilesFixture::SetUp();
        std::promise<void> ready;
        // ready is captured by reference: SetUp waits on it before returning, and set_value is the
        // thread's last use of it.
        serving_ = std::thread([this, &ready] {
            context_ = g_main_context_new();
            // The context stays the thread default from before start until the server is gone and
            // its pending events are drained.
            g_main_context_push_thread_default(context_);
            std::string error;
            server_ = RangedServer::start(
                std::string(kPage),
                [this](std::string_view address, std::string_view range) {
                    return files_.read(grants_, address, range);
                },
                [](std::function<void()> task) { std::thread(std::move(task)).detach(); }, error);
            EXPECT_TRUE(server_) << error;
            loop_ = g_main_loop_new(context_, FALSE);
            // Signalled whether or not start succeeded, so SetUp never waits forever; it then
            // checks server_ itself.
            ready.set_value();
            if (server_) g_main_loop_run(loop_);
            // After the loop quits, the server is destroyed on its own thread, then pending events
            // are dispatched until none is left, and only then is the context popped and freed.
            server_.reset();
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_pop_thread_default(context_);
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        });
        // server_ and loop_ are written by the serving thread; reading them here relies on the
        // wait completing after set_value.
        ready.get_future().wait();
        ASSERT_TRUE(server_);
        origin_ = server_->origin();
        host_ = origin_.substr(std::string("http://").size());
        port_ = std::stoi(host_.substr(host_.find(':') + 1));
    }
    void TearDown() override {
        // Quit from inside the loop: a quit before the loop has begun to run would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        // Attached to the server's context, the idle source runs inside its loop and quits it;
        // join then waits for the cleanup that follows.
        g_source_attach(quit, context_);
        g_source_unref(quit);
        serving_.join();
        // The folder is removed only after the serving thread has been joined.
        RangedFilesFixture::TearDown();
    }
    // The path part (secret and address) of an offered file's loopback address.
    std::string offer(const std::string& path) {
        // The fixture gives "/.ranged/<token>", url_of puts the origin and secret in front, and
        // cutting the origin off leaves "/<secret>/.ranged/<token>".
        std::string url = server_->url_of(RangedFilesFixture::offer(path));
        EXPECT_TRUE(url.starts_with(origin_ + "/"));
        return url.substr(origin_.size());
    }
    // One fresh connection per request, sent in a single send and read until the peer closes. An
    // answer with no header end keeps status 0.
    Answer ask(const std::string& request) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        EXPECT_EQ(::send(fd, request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        std::string raw;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
        ::close(fd);
        Answer answer;
        const auto end = raw.find("\r\n\r\n");
        if (end == std::string::npos) return answer;
        answer.body = raw.substr(end + 4);
        std::string head = raw.substr(0, end);
        // The status is the three characters after the status line's first space: "HTTP/1.1 206
        // Partial Content" gives 206.
        answer.status = std::stoi(head.substr(head.find(' ') + 1, 3));
        // Each later line is split at its first colon and its value starts at the first non-space
        // after it; a repeated header keeps its last value.
        for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
            const std::size_t next = head.find("\r\n", at + 2);
            std::string line =
                head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
            answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            at = next;
        }
        return answer;
    }
    // A request whose Connection: close lets the answer end with the socket.
    std::string request(const std::string& method, const std::string& path,
                        const std::string& headers) const {
        return method + " " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    }
    std::string host_line() const { return "Host: " + host_ + "\r\n"; }

    std::thread serving_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<RangedServer> server_;
    std::string origin_;
    std::string host_;
    int port_ = 0;
};

TEST_F(RangedServerTest, ListensOnLoopbackBehindAnUnguessableSecret) {
    EXPECT_TRUE(origin_.starts_with("http://127.0.0.1:"));
    const std::string path = offer(make("a.zip", "0123456789"));
    // "/<secret>/.ranged/<token>": 128 random bits each, in hex.
    ASSERT_EQ(path.size(), 1 + 32 + std::string("/.ranged/").size() + 32);
    // Offset 33 is just past "/" and the 32 secret digits.
    EXPECT_EQ(path.substr(33, 9), "/.ranged/");
}

TEST_F(RangedServerTest, AnswersReadsAndRefusesEverythingElse) {
    const std::string data = "0123456789";
    const std::string path = offer(make("a.zip", data));
    // The secret keeps its slash, so it is 33 characters; the address is the "/.ranged/<token>"
    // after it.
    const std::string secret = path.substr(0, 33);
    const std::string address = path.substr(33);
    const std::string origin = "Origin: " + std::string(kPage) + "\r\n";
    // The FIFO and the folder are offered while still regular files, then replaced, so their
    // addresses exist but lead to something else when asked.
    const std::string fifo = offer(make("fifo.zip", data));
    fs::remove(root_ / "fifo.zip");
    ASSERT_EQ(::mkfifo((root_ / "fifo.zip").c_str(), 0600), 0);
    const std::string folder = offer(make("folder.zip", data));
    fs::remove(root_ / "folder.zip");
    fs::create_directory(root_ / "folder.zip");

    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;  // checked when the status is 206
        bool cors;         // the private origin is allowed to read the answer
    };
    // Refusals made before the file is looked at carry no CORS header: no or a wrong secret, a
    // Host other than the origin's exact address (localhost too), another Origin, a preflight
    // asking for more. Refusals for a page that passed those checks do carry it: unknown file,
    // wrong method, bad range. A read with no Origin succeeds without CORS headers.
    const std::vector<Case> cases = {
        {"a range", request("GET", path, host_line() + origin + "Range: bytes=2-5\r\n"), 206,
         "2345", true},
        {"an open range", request("GET", path, host_line() + origin + "Range: bytes=7-\r\n"), 206,
         "789", true},
        {"no origin (not a page)", request("GET", path, host_line() + "Range: bytes=0-0\r\n"), 206,
         "0", false},
        {"no secret", request("GET", address, host_line() + origin + "Range: bytes=0-3\r\n"), 403,
         "", false},
        {"a wrong secret",
         request("GET", "/" + std::string(32, '0') + address,
                 host_line() + origin + "Range: bytes=0-3\r\n"),
         403, "", false},
        {"another host name (DNS rebinding)",
         request("GET", path,
                 "Host: attacker.test:" + std::to_string(port_) + "\r\n" + origin +
                     "Range: bytes=0-3\r\n"),
         403, "", false},
        {"localhost instead of the address",
         request(
             "GET", path,
             "Host: localhost:" + std::to_string(port_) + "\r\n" + origin + "Range: bytes=0-3\r\n"),
         403, "", false},
        {"another origin",
         request("GET", path, host_line() + "Origin: http://attacker.test\r\nRange: bytes=0-3\r\n"),
         403, "", false},
        {"an unknown file",
         request("GET", secret + "/.ranged/" + std::string(32, 'a'),
                 host_line() + origin + "Range: bytes=0-3\r\n"),
         404, "", true},
        {"a path outside the ranged files",
         request("GET", secret + "/index.html", host_line() + origin + "Range: bytes=0-3\r\n"), 404,
         "", true},
        {"a FIFO put in the file's place",
         request("GET", fifo, host_line() + origin + "Range: bytes=0-3\r\n"), 404, "", true},
        {"a folder put in the file's place",
         request("GET", folder, host_line() + origin + "Range: bytes=0-3\r\n"), 404, "", true},
        {"POST", request("POST", path, host_line() + origin + "Range: bytes=0-3\r\n"), 405, "",
         true},
        {"HEAD", request("HEAD", path, host_line() + origin + "Range: bytes=0-3\r\n"), 405, "",
         true},
        {"no range", request("GET", path, host_line() + origin), 400, "", true},
        {"a malformed range", request("GET", path, host_line() + origin + "Range: bytes=x-3\r\n"),
         400, "", true},
        {"a backwards range", request("GET", path, host_line() + origin + "Range: bytes=5-2\r\n"),
         400, "", true},
        {"two ranges", request("GET", path, host_line() + origin + "Range: bytes=0-1,3-4\r\n"), 400,
         "", true},
        {"two Range headers",
         request("GET", path, host_line() + origin + "Range: bytes=0-1\r\nRange: bytes=3-4\r\n"),
         400, "", true},
        {"a range past the end",
         request("GET", path, host_line() + origin + "Range: bytes=10-20\r\n"), 416, "", true},
        {"the preflight of a ranged read",
         request("OPTIONS", path,
                 host_line() + origin +
                     "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: "
                     "range\r\n"),
         204, "", true},
        {"a preflight asking for more headers",
         request("OPTIONS", path,
                 host_line() + origin +
                     "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: "
                     "range, x-other\r\n"),
         403, "", false},
        {"a preflight for another method",
         request("OPTIONS", path,
                 host_line() + origin +
                     "Access-Control-Request-Method: PUT\r\nAccess-Control-Request-Headers: "
                     "range\r\n"),
         403, "", false},
        {"a preflight from another origin",
         request("OPTIONS", path,
                 host_line() +
                     "Origin: http://attacker.test\r\nAccess-Control-Request-Method: GET\r\n"),
         403, "", false},
        {"OPTIONS that is no preflight", request("OPTIONS", path, host_line()), 403, "", false},
    };
    for (const Case& c : cases) {
        // Labels every failure in this pass with the case's description.
        SCOPED_TRACE(c.what);
        const Answer a = ask(c.request);
        EXPECT_EQ(a.status, c.status);
        // Every answer, refusals included, must carry no-store.
        EXPECT_EQ(a.header("cache-control"), "no-store");
        if (c.status == 206) {
            EXPECT_EQ(a.body, c.body);
            // The expected Content-Range comes from where the body sits in the data: "2345" is
            // found at 2, giving "bytes 2-5/10"; the ten digits differ, so find is unambiguous.
            const auto first = data.find(c.body);
            EXPECT_EQ(a.header("content-range"), "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(first + c.body.size() - 1) +
                                                     "/10");
        }
        // Exactly the private origin, never a wildcard; nothing at all for anyone else.
        EXPECT_EQ(a.header("access-control-allow-origin"), c.cors ? std::string(kPage) : "");
        if (c.cors && c.status == 206) {
            EXPECT_EQ(a.header("access-control-expose-headers"), "Content-Range");
        }
        if (c.status == 204) {
            EXPECT_EQ(a.header("access-control-allow-headers"), "Range");
        }
        if (c.status == 405) {
            EXPECT_EQ(a.header("allow"), "GET, OPTIONS");
        }
        // The secret is never told back.
        EXPECT_EQ(a.body.find(secret.substr(1)), std::string::npos);
    }
}

TEST_F(RangedServerTest, LargeAsksGetOneSliceAndTheClientAsksOnForTheRest) {
    std::string data(RangedFiles::kLargestSlice + 1000, '\0');
    // kLargestSlice + 1000 bytes leave exactly 1000 after the first slice. The bytes vary, so a
    // slice taken from the wrong place would not match as it could with constant bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = offer(make("big.zip", data));
    // No Origin: the read works without one, as the no-origin case above shows.
    const Answer first = ask(request("GET", path, host_line() + "Range: bytes=0-\r\n"));
    ASSERT_EQ(first.status, 206);
    EXPECT_EQ(first.body.size(), RangedFiles::kLargestSlice);
    // EXPECT_TRUE on == keeps a mismatch of many megabytes from being printed, as EXPECT_EQ would
    // print it.
    EXPECT_TRUE(first.body == data.substr(0, first.body.size()));
    // The second request starts where the first body ended and is open-ended; the remaining 1000
    // bytes fit in one slice.
    const Answer rest = ask(request(
        "GET", path, host_line() + "Range: bytes=" + std::to_string(first.body.size()) + "-\r\n"));
    ASSERT_EQ(rest.status, 206);
    EXPECT_TRUE(rest.body == data.substr(first.body.size()));
    // With S for kLargestSlice, this is "bytes S-(S+999)/(S+1000)".
    EXPECT_EQ(rest.header("content-range"), "bytes " + std::to_string(first.body.size()) + "-" +
                                                std::to_string(data.size() - 1) + "/" +
                                                std::to_string(data.size()));
}

}  // namespace
}  // namespace veskar::platform
