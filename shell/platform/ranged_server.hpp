#pragma once
// The ranged addresses again, over plain HTTP on 127.0.0.1: the web view reads a loopback socket
// about three times faster than a custom scheme, and the engine reads whole archives this way.
//
// Only for the page: every address carries a secret drawn at start, a request must name this very
// host and port (a name that merely resolves here is refused), cross-origin answers go to the
// private origin alone, and the files are those RangedFiles offers, opened afresh through the
// grants for each request. Nothing here logs an address.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ranged_files.hpp"

namespace veskar::platform {

class RangedServer {
  public:
    // Answers one read: the address path ("/.ranged/<token>") and the request's Range header.
    using Reader =
        std::function<RangedReply(std::string_view address_path, std::string_view range)>;
    // Runs a read away from the thread that serves (reads may wait on a slow disk).
    using Spawn = std::function<void(std::function<void()>)>;

    // Listens on 127.0.0.1 at a port the system picks, served by the calling thread's main
    // context; nothing, with `error` set, when it cannot.
    static std::unique_ptr<RangedServer> start(std::string page_origin, Reader read, Spawn spawn,
                                               std::string& error);
    ~RangedServer();
    RangedServer(const RangedServer&) = delete;
    RangedServer& operator=(const RangedServer&) = delete;

    // "http://127.0.0.1:<port>", for the page's connect-src.
    const std::string& origin() const;
    // The full address of a ranged address path, secret included.
    std::string url_of(std::string_view address_path) const;

    struct State;

  private:
    explicit RangedServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace veskar::platform
