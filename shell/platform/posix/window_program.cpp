/*
 * Replaces the current process with the window program and passes it the single-instance claim
 * through an environment variable, which the window program reads back with inherited_claim. A
 * claim that holds the listening socket is written as "fd:<n>" once its close-on-exec flag is
 * cleared, so the descriptor survives execv; anything else is written as "alone". The reader
 * accepts the number only if it names a listening socket, then sets close-on-exec again and
 * removes the variable.
 */
#include "../window_program.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace veskar::platform {

namespace {

constexpr const char* kClaimVariable = "VESKAR_INSTANCE_CLAIM";

// Reads the running executable's link under /proc; if that fails or the path has no slash, the
// current folder "." is used.
std::string own_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool is_listening_socket(int fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening;
}

}  // namespace

void exec_window_program(const std::string& path, const std::vector<std::string>& arguments,
                         const Claim& claim) {
    // A relative program path is taken from the executable's own folder, not the working
    // directory: "view" beside "/opt/x/shell" becomes "/opt/x/view".
    std::string program = path.starts_with('/') ? path : own_folder() + "/" + path;
    std::string marker = "alone";
    if (claim.result == ClaimResult::First && claim.listen_fd >= 0) {
        // Kept open across the exec: the window program serves later launches on it.
        int flags = fcntl(claim.listen_fd, F_GETFD);
        // If the flag cannot be cleared, the marker stays "alone", because the descriptor would be
        // closed at exec.
        if (flags >= 0 && fcntl(claim.listen_fd, F_SETFD, flags & ~FD_CLOEXEC) == 0)
            marker = "fd:" + std::to_string(claim.listen_fd);
    }
    setenv(kClaimVariable, marker.c_str(), 1);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // With no arguments, argv[0] falls back to the program path.
    if (argv.empty()) argv.push_back(program.data());
    argv.push_back(nullptr);
    // execv returns only on failure, and this function then simply returns.
    execv(program.c_str(), argv.data());
}

std::optional<Claim> inherited_claim() {
    const char* value = getenv(kClaimVariable);
    if (!value) return std::nullopt;
    std::string_view marker = value;
    Claim claim{ClaimResult::Alone};
    if (marker.starts_with("fd:")) {
        char* end = nullptr;
        long fd = std::strtol(value + 3, &end, 10);
        // The number must fill the rest of the value, be non-negative, fit an int and name a
        // listening socket; otherwise the claim stays Alone.
        if (end && *end == '\0' && fd >= 0 && fd <= INT_MAX &&
            is_listening_socket(static_cast<int>(fd))) {
            // Close-on-exec is set again so the socket does not pass into programs this one
            // starts.
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            claim = Claim{ClaimResult::First, static_cast<int>(fd)};
        }
    }
    // Removed so that child processes never see a claim for a descriptor they may not hold.
    unsetenv(kClaimVariable);
    return claim;
}

}  // namespace veskar::platform
