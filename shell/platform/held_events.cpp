/*
 * Keeps events in a bounded deque in the order they were held, dropping the oldest beyond kLimit.
 * take_listened splits them into those a listener now wants, which are returned in order, and the
 * rest, which stay queued in order.
 */
#include "held_events.hpp"

#include <algorithm>

namespace veskar::platform {

void HeldEvents::hold(HeldEvent event) {
    if (events_.size() >= kLimit) events_.pop_front();
    events_.push_back(std::move(event));
}

bool HeldEvents::holds(const std::string& name) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const HeldEvent& e) { return e.name == name; });
}

std::vector<HeldEvent> HeldEvents::take_listened(
    const std::function<bool(const std::string&)>& listened) {
    std::vector<HeldEvent> out;
    // The unwanted events go into a fresh deque, so each event is moved once and the order is
    // kept.
    std::deque<HeldEvent> kept;
    for (auto& e : events_) {
        if (listened(e.name))
            out.push_back(std::move(e));
        else
            kept.push_back(std::move(e));
    }
    events_ = std::move(kept);
    return out;
}

}  // namespace veskar::platform
