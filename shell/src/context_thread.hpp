#pragma once
// Runs one piece of work on a thread of its own with an 8 MiB stack and waits for it.
#include <exception>
#include <functional>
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
    std::optional<T> result;
    platform::run_on_own_thread(kContextStackSize, kContextThreadName, [&result, &work] {
        try {
            result.emplace(work());
        } catch (const platform::FatalStop&) {
        } catch (const std::exception& e) {
            try {
                platform::fatal_stop(e.what());
            } catch (const platform::FatalStop&) {
            }
        }
    });
    return result;
}

}  // namespace veskar::shell
