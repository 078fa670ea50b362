#include "../single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace veskar::platform {

namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

socklen_t make_address(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract namespace
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string canonical_display(const char* x11_display, const char* wayland_display) {
    if (x11_display && *x11_display) {
        std::string text = x11_display;
        // [protocol/][host]:display[.screen]
        std::string protocol;
        if (auto slash = text.find('/'); slash != std::string::npos) {
            protocol = text.substr(0, slash);
            text = text.substr(slash + 1);
        }
        auto colon = text.rfind(':');
        if (colon != std::string::npos) {
            std::string host = text.substr(0, colon);
            std::string rest = text.substr(colon + 1);
            std::string number = rest.substr(0, rest.find('.'));
            std::string screen =
                rest.find('.') == std::string::npos ? "" : rest.substr(rest.find('.') + 1);
            auto digits = [](const std::string& s) {
                return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
            };
            if (digits(number) && (screen.empty() || digits(screen))) {
                auto strip_zeros = [](std::string s) {
                    s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
                    return s;
                };
                for (char& c : host) c = static_cast<char>(g_ascii_tolower(c));
                if (host.empty() || host == "unix" || protocol == "unix") host = "local";
                return "x11:" + host + ":" + strip_zeros(number) + "." +
                       (screen.empty() ? "0" : strip_zeros(screen));
            }
        }
        return "x11:" + std::string(x11_display);  // not of the usual form: taken as written
    }
    if (wayland_display && *wayland_display) return "wayland:" + std::string(wayland_display);
    return {};
}

std::string instance_socket_name(const std::string& identifier) {
    // One instance per user and display: another desktop session runs its own.
    std::string display = canonical_display(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"));
    std::string name =
        identifier + "-si-" + std::to_string(getuid()) + (display.empty() ? "" : "-" + display);
    // An abstract name holds at most 107 bytes; a long one is named by its digest instead.
    if (name.size() > 100) {
        g_autofree char* digest =
            g_compute_checksum_for_string(G_CHECKSUM_SHA256, name.c_str(), -1);
        name = identifier.substr(0, 20) + "-si-" + digest;
    }
    return name;
}

Claim claim_instance(const std::string& socket_name, const Handover& handover) {
    sockaddr_un addr;
    socklen_t addr_len = make_address(socket_name, addr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd server(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (server.get() < 0) return {ClaimResult::Alone};
        if (bind(server.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
            if (::listen(server.get(), 16) != 0) return {ClaimResult::Alone};
            return {ClaimResult::First, server.release()};
        }
        if (errno != EADDRINUSE) return {ClaimResult::Alone};

        Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0) return {ClaimResult::Alone};
        if (connect(client.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
            // The holder may just be ending; try to take the name again.
            usleep(50 * 1000);
            continue;
        }
        // Someone else's process may squat the name; never hand our arguments to it.
        if (!peer_is_same_user(client.get())) return {ClaimResult::Alone};
        auto frame = encode_handover(handover);
        // A frame the instance will not take is answered before it has all been sent: the write
        // then fails, and the answer waits to be read.
        (void)write_all(client.get(), frame.data(), frame.size());
        std::uint8_t ack = 0;
        ssize_t n;
        do {
            n = recv(client.get(), &ack, 1, 0);
        } while (n < 0 && errno == EINTR);
        if (n != 1) return {ClaimResult::Alone};
        if (ack == kHandoverReceived) return {ClaimResult::HandedOver};
        if (ack == kHandoverRefused) return {ClaimResult::Refused};
        return {ClaimResult::Alone};
    }
    return {ClaimResult::Alone};
}

Claim claim_single_instance(const std::string& identifier,
                            const std::vector<std::string>& arguments) {
    // As bytes: a relative path of a later launch must resolve in its own folder, whatever its
    // name.
    g_autofree char* cwd = g_get_current_dir();
    return claim_instance(instance_socket_name(identifier), Handover{cwd ? cwd : "", arguments});
}

struct InstanceServer::Impl {
    struct Connection {
        Fd fd;
        guint source = 0;
        std::vector<std::uint8_t> buffer;
    };
    Fd listen_fd;
    guint listen_source = 0;
    OnHandover on_handover;
    std::map<int, std::unique_ptr<Connection>> connections;

    // Ends a connection whose source is being removed by its own callback; returns its socket.
    Fd take(std::map<int, std::unique_ptr<Connection>>::iterator it) {
        Fd fd = std::move(it->second->fd);
        it->second->source = 0;
        connections.erase(it);
        return fd;
    }

    static void answer(Fd client, std::uint8_t reply) {
        int flags = fcntl(client.get(), F_GETFL);
        fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK);
        (void)!send(client.get(), &reply, 1, MSG_NOSIGNAL);
    }

    static gboolean on_accept(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int fd = accept4(self->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            Fd owned(fd);
            if (!peer_is_same_user(fd)) continue;  // closed by `owned`
            auto conn = std::make_unique<Connection>();
            conn->fd = std::move(owned);
            using Ctx = std::pair<Impl*, int>;
            auto ctx = std::make_unique<Ctx>(self, fd);  // freed with the source
            conn->source = g_unix_fd_add_full(
                G_PRIORITY_DEFAULT, fd, G_IO_IN, on_data, ctx.release(),
                [](gpointer p) { std::unique_ptr<Ctx> reclaimed(static_cast<Ctx*>(p)); });
            self->connections[fd] = std::move(conn);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_data(gint fd, GIOCondition, gpointer data) {
        auto* ctx = static_cast<std::pair<Impl*, int>*>(data);
        Impl* self = ctx->first;
        auto it = self->connections.find(fd);
        if (it == self->connections.end()) return G_SOURCE_REMOVE;
        Connection& conn = *it->second;
        std::uint8_t buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
            conn.source = 0;
            self->connections.erase(it);
            return G_SOURCE_REMOVE;
        }
        conn.buffer.insert(conn.buffer.end(), buf, buf + n);
        std::size_t want = handover_frame_size(conn.buffer);
        // Too long to take: said at once, from the length alone, so the sender neither sends the
        // rest nor mistakes the silence for no instance at all.
        if (want > kMaxHandoverBytes + 4) {
            answer(self->take(it), kHandoverRefused);
            return G_SOURCE_REMOVE;
        }
        if (want == 0 || conn.buffer.size() < want) return G_SOURCE_CONTINUE;
        auto handover = decode_handover(conn.buffer);
        // The sender waits for this byte. It is sent as soon as the whole message is here, so the
        // later launch ends at once, whatever the handler then has to do.
        answer(self->take(it), handover ? kHandoverReceived : 0);
        if (handover && self->on_handover) self->on_handover(std::move(*handover));
        return G_SOURCE_REMOVE;
    }
};

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceServer::~InstanceServer() {
    if (!impl_) return;
    for (auto& [fd, conn] : impl_->connections) {
        if (conn->source) g_source_remove(conn->source);
        conn->source = 0;
    }
    impl_->connections.clear();
    if (impl_->listen_source) g_source_remove(impl_->listen_source);
}

std::unique_ptr<InstanceServer> InstanceServer::listen(int fd, OnHandover on_handover) {
    auto impl = std::make_unique<Impl>();
    impl->listen_fd = Fd(fd);
    impl->on_handover = std::move(on_handover);
    impl->listen_source = g_unix_fd_add(fd, G_IO_IN, Impl::on_accept, impl.get());
    return std::make_unique<InstanceServer>(std::move(impl));
}

}  // namespace veskar::platform
