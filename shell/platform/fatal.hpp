#pragma once
// Fatal stops: a report on standard error, then the program's entry ends the process with 101.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veskar::platform {

inline constexpr int kFatalExitCode = 101;

// Thrown after the report has been written; caught only by the program's entry (or, on the
// context thread, at the edge of its work item).
class FatalStop : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes "thread '<name>' stopped at <file>:<line>:\n<message>" and throws FatalStop.
// The place comes from the compiler's builtins, which clang 14's tools read as well as GCC
// (its tooling cannot parse libstdc++'s std::source_location).
[[noreturn]] void fatal_stop(std::string_view message, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

// The calling thread's name as the system knows it.
std::string current_thread_name();

// Names the calling thread and gives it an alternate signal stack of 20 KiB, so an overflow
// is reported instead of silently killing the process.
void prepare_thread(const char* name);

// Ends the process at once when memory is exhausted, with a one-line notice.
void install_out_of_memory_handler();

// Writes one line to standard error without allocating; a missing standard error loses it.
void write_notice(std::string_view line);

// Runs `work` on a new thread named `name` with a stack of `stack_size` bytes and waits for it.
// A thread that cannot be started or joined is a fatal stop on the calling thread.
void run_on_own_thread(std::size_t stack_size, const char* name, std::function<void()> work);

}  // namespace veskar::platform
