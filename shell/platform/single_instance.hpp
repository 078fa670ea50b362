#pragma once
// One running instance per user and application identifier, over an abstract unix socket.
// Binding the socket is the lock; the peer's user is checked on both ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handover.hpp"

namespace veskar::platform {

// One text per display server: an X display as "x11:<host>:<display>.<screen>" (no host, or
// "unix", is the local socket; the screen defaults to 0, so ":99" and ":99.0" are one), else the
// Wayland display as "wayland:<name>"; empty when there is neither.
std::string canonical_display(const char* x11_display, const char* wayland_display);

// Abstract socket name (without the leading NUL) for this user, display and identifier.
std::string instance_socket_name(const std::string& identifier);

class InstanceServer {
  public:
    using OnHandover = std::function<void(Handover)>;
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    // Listens on the main context; `on_handover` runs there, once the sender has been answered.
    static std::unique_ptr<InstanceServer> listen(int fd, OnHandover on_handover);
    struct Impl;
    explicit InstanceServer(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

enum class ClaimResult { First, HandedOver, Refused, Alone };

// A later launch whose hand-over the running instance refused for its size.
inline constexpr const char* kHandoverRefusedNotice =
    "veskar: the arguments are too long to hand to the running Veskar window";
inline constexpr int kHandoverRefusedExitCode = 1;

struct Claim {
    ClaimResult result;
    int listen_fd = -1;  // for First
};

// Tries to become the instance; else hands `handover` to the running one and waits until it
// has been received whole. `Refused`: the running instance answered that the hand-over is too
// long to take. `Alone`: no running instance can be reached and the name cannot be taken.
Claim claim_instance(const std::string& socket_name, const Handover& handover);

// The claim for this user, display and identifier, made before any toolkit starts: a later launch
// hands over its working directory and `arguments` (program path first) and learns `HandedOver`
// without paying for a start-up it would throw away.
Claim claim_single_instance(const std::string& identifier,
                            const std::vector<std::string>& arguments);

}  // namespace veskar::platform
