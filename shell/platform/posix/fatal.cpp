/*
 * Reports fatal conditions on standard error and prepares threads so that a stack overflow or bad
 * memory access still names the failing thread. fatal_stop writes a report with the thread name,
 * file and line, then throws FatalStop. run_on_own_thread starts a thread with a chosen stack size
 * and waits for it. That thread first runs prepare_thread, which names it, gives it an alternate
 * signal stack and installs the SIGSEGV/SIGBUS handler on the first call.
 */
#include "../fatal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace veskar::platform {

std::string current_thread_name() {
    char name[32] = {};
    // The name buffer holds at most 32 bytes including the terminator; a failed lookup reports
    // "<unnamed>" rather than an empty name.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<unnamed>";
    return name;
}

void fatal_stop(std::string_view message, const char* file, int line) {
    std::string report = "thread '" + current_thread_name() + "' stopped at " + file + ":" +
                         std::to_string(line) + ":\n" + std::string(message) + "\n";
    // A missing standard error loses the report quietly; the exit code stays the same.
    (void)!write(STDERR_FILENO, report.data(), report.size());
    // The report is already on standard error before the throw, so it is printed even when
    // FatalStop is caught further up.
    throw FatalStop(std::string(message));
}

namespace {

constexpr std::size_t kStackGuarantee = 0x5000;

void on_overflow(int sig, siginfo_t* info, void*) {
    // Only async-signal-safe calls here.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const char prefix[] = "\nthread '";
    const char suffix[] = "' has overflowed its stack or touched a bad address\n";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, name, strnlen(name, sizeof name));
    (void)!write(STDERR_FILENO, suffix, sizeof suffix - 1);
    (void)info;
    // Restoring the default action and raising the signal again ends the process by that same
    // signal, so its exit status still shows SIGSEGV or SIGBUS.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_overflow_handler_once() {
    // The static flag turns calls from later threads into no-ops; the handler is process-wide and
    // set once.
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_overflow;
    // SA_ONSTACK runs the handler on the thread's alternate stack, the only one still usable after
    // the normal stack has overflowed.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void prepare_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    // The alternate stack lives as long as the thread; threads here live until exit.
    thread_local std::vector<char> alt_stack(kStackGuarantee + SIGSTKSZ);
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);
    install_overflow_handler_once();
}

void install_out_of_memory_handler() {
    // operator new calls this when it cannot allocate; the notice goes out through write, which
    // allocates nothing, and abort ends the process instead of throwing bad_alloc.
    std::set_new_handler([] {
        const char notice[] = "memory allocation failed: out of memory\n";
        (void)!write(STDERR_FILENO, notice, sizeof notice - 1);
        std::abort();
    });
}

void write_notice(std::string_view line) {
    (void)!write(STDERR_FILENO, line.data(), line.size());
    (void)!write(STDERR_FILENO, "\n", 1);
}

void run_on_own_thread(std::size_t stack_size, const char* name, std::function<void()> work) {
    struct Slot {
        const char* name;
        std::function<void()> work;
    };
    // The slot carries name and work through pthread_create's single pointer; it stays owned here,
    // and the join below keeps it alive until the thread ends.
    auto slot = std::make_unique<Slot>(Slot{name, std::move(work)});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* s = static_cast<Slot*>(p);
            prepare_thread(s->name);
            s->work();
            return nullptr;
        },
        slot.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // stack_size >> 20 gives whole MiB rounded down, e.g. 8388608 bytes shows as 8.
        fatal_stop("unable to create thread with " + std::to_string(stack_size >> 20) +
                   "MiB stack: " + std::strerror(rc));
    }
    if (const int jrc = pthread_join(thread, nullptr); jrc != 0) {
        fatal_stop(std::string("failed to join thread: ") + std::strerror(jrc));
    }
}

}  // namespace veskar::platform
