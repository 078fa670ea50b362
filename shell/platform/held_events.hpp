#pragma once
// Events that must not be lost: held until a page has subscribed to their name, then handed
// out in the order they were held.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace veskar::platform {

struct HeldEvent {
    std::string name;
    std::string payload;  // JSON text
};

class HeldEvents {
  public:
    // A page that never subscribes must not make the shell grow without bound.
    static constexpr std::size_t kLimit = 256;

    // Holds an event; the oldest is dropped when the limit is reached.
    void hold(HeldEvent event);
    // True when an event of this name is still held (a new one must then queue behind it).
    bool holds(const std::string& name) const;
    // Takes out, in the order held, every event whose name has a listener now.
    std::vector<HeldEvent> take_listened(const std::function<bool(const std::string&)>& listened);
    std::size_t size() const { return events_.size(); }

  private:
    std::deque<HeldEvent> events_;
};

}  // namespace veskar::platform
