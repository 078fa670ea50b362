#pragma once
// Launch events leave in the order the launches came, though the files of a folder to compress
// are found off the UI thread and may be ready after a later launch's event.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace veskar::shell {

struct LaunchEvent {
    std::string name;     // "open-file" or "compress-files"
    std::string payload;  // JSON text
    bool operator==(const LaunchEvent&) const = default;
};

// Used on one thread. Each call returns the events that may leave now, in order.
class LaunchQueue {
  public:
    using Ticket = std::uint64_t;

    // A launch whose event is ready.
    std::vector<LaunchEvent> push(LaunchEvent event);
    // A launch whose event is still being made; later launches wait behind it.
    Ticket reserve();
    // The event of a reserved launch.
    std::vector<LaunchEvent> fill(Ticket ticket, LaunchEvent event);

  private:
    struct Slot {
        Ticket ticket;
        std::optional<LaunchEvent> event;
    };
    std::vector<LaunchEvent> take_ready();
    std::deque<Slot> slots_;
    Ticket next_ = 0;
};

}  // namespace veskar::shell
