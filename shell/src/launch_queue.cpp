/*
 * Keeps launches in a deque of slots numbered by ticket. After push or fill places an event,
 * take_ready hands out the longest run of filled slots at the front.
 */
#include "launch_queue.hpp"

#include <utility>

namespace veskar::shell {

std::vector<LaunchEvent> LaunchQueue::push(LaunchEvent event) {
    slots_.push_back({next_++, std::move(event)});
    return take_ready();
}

LaunchQueue::Ticket LaunchQueue::reserve() {
    // The slot takes the current number before next_ moves on, so tickets rise in launch order.
    slots_.push_back({next_, std::nullopt});
    return next_++;
}

std::vector<LaunchEvent> LaunchQueue::fill(Ticket ticket, LaunchEvent event) {
    for (auto& slot : slots_) {
        // A ticket that is unknown or already filled changes nothing, but any ready events are
        // still returned.
        if (slot.ticket == ticket && !slot.event) {
            slot.event = std::move(event);
            break;
        }
    }
    return take_ready();
}

std::vector<LaunchEvent> LaunchQueue::take_ready() {
    std::vector<LaunchEvent> ready;
    // Stops at the first empty slot: with slots 0 filled, 1 empty and 2 filled, only event 0
    // leaves.
    while (!slots_.empty() && slots_.front().event) {
        ready.push_back(std::move(*slots_.front().event));
        slots_.pop_front();
    }
    return ready;
}

}  // namespace veskar::shell
