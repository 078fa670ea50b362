#pragma once
// Runs one piece of work on a thread of its own with an 8 MiB stack and waits for it.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/fatal.hpp"

namespace veskar::shell {

inline constexpr std::size_t kContextStackSize = 8u << 20;
inline constexpr const char* kContextThreadName = "app-context";

// nullopt: the work ended in a fatal stop on its thread (its report is already written).
// A thread that cannot be started is a fatal stop on the calling thread.
template <typename T>
std::optional<T> run_on_context_thread(std::function<T()> work) {
    struct Slot {
        std::function<T()> work;
        std::optional<T> result;
    };
    auto slot = std::make_unique<Slot>();
    slot->work = std::move(work);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* s = static_cast<Slot*>(p);
            platform::prepare_thread(kContextThreadName);
            try {
                s->result.emplace(s->work());
            } catch (const platform::FatalStop&) {
            } catch (const std::exception& e) {
                try {
                    platform::fatal_stop(e.what());
                } catch (const platform::FatalStop&) {
                }
            }
            return nullptr;
        },
        slot.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        platform::fatal_stop(std::string("unable to create thread with 8MiB stack: ") +
                             std::strerror(rc));
    }
    if (int jrc = pthread_join(thread, nullptr); jrc != 0) {
        platform::fatal_stop(std::string("failed to join thread: ") + std::strerror(jrc));
    }
    return std::move(slot->result);
}

}  // namespace veskar::shell
