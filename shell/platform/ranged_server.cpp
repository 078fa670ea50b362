#include "ranged_server.hpp"

#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veskar::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// enable_shared_from_this lets the request handler, which holds only a raw pointer, take a shared
// reference for as long as a read runs.
struct RangedServer::State : std::enable_shared_from_this<RangedServer::State> {
    SoupServer* server = nullptr;
    GMainContext* context = nullptr;  // where the server's messages live
    std::string page_origin;
    std::string secret;
    std::string host;    // "127.0.0.1:<port>", the only Host a request may name
    std::string origin;  // "http://" + host
    Reader read;
    Spawn spawn;

    // Disconnects and releases the server, and drops the context reference taken in start.
    ~State() {
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
        if (context) g_main_context_unref(context);
    }
};

namespace {

// What a request asked, as far as the rules below look at it.
struct Asked {
    std::string method;
    std::string path;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> range;  // several headers arrive joined by ","
    std::optional<std::string> preflight_method;
    std::optional<std::string> preflight_headers;
};

// Either a finished answer, or the ranged address and range to read.
struct Verdict {
    int status = 0;  // 0: read `address`
    Headers headers;
    std::string body;
    std::string address;
};

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
    // The list form joins repeated headers, so two Range headers cannot pass as one.
    const char* value = soup_message_headers_get_list(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The bytes are compared in constant time with CRYPTO_memcmp; a length mismatch returns at once.
bool same_secret(std::string_view given, const std::string& secret) {
    return given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

bool digits(std::string_view text) {
    // At most 19 digits, so std::stoull below cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// One "bytes=a-b" or "bytes=a-" range, a not after b; whether it lies in the file is the reader's
// question.
bool one_plain_range(std::string_view range) {
    constexpr std::string_view unit = "bytes=";
    if (!range.starts_with(unit)) return false;
    range.remove_prefix(unit.size());
    const auto dash = range.find('-');
    // The first number is required, so "bytes=-500" is refused.
    if (dash == std::string_view::npos || !digits(range.substr(0, dash))) return false;
    const std::string_view last = range.substr(dash + 1);
    if (last.empty()) return true;
    // "bytes=200-100" is refused, while "bytes=100-200" and "bytes=100-" pass.
    return digits(last) &&
           std::stoull(std::string(last)) >= std::stoull(std::string(range.substr(0, dash)));
}

// A preflight may ask for the Range header and nothing else.
bool only_range_header(std::string_view list) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        // Empty items are skipped and case is ignored, so "Range, ," passes and "range, x-foo"
        // fails.
        if (!item.empty() &&
            (item.size() != 5 || g_ascii_strncasecmp(item.data(), "range", 5) != 0))
            return false;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

// No-store and plain text are appended after any CORS headers passed in.
Verdict refuse(int status, std::string text, Headers headers = {}) {
    headers.emplace_back("Cache-Control", "no-store");
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return Verdict{status, std::move(headers), std::move(text), {}};
}

Verdict judge(const RangedServer::State& s, const Asked& asked) {
    // A page elsewhere that made a name resolve to 127.0.0.1 still sends its own name here.
    if (asked.host != s.host) return refuse(403, "wrong host");
    std::string_view path = asked.path;
    // Expected shape: "/<secret>/.ranged/<token>".
    if (!path.starts_with('/')) return refuse(403, "no such address");
    path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || !same_secret(path.substr(0, slash), s.secret))
        return refuse(403, "no such address");
    // The address keeps the slash: the path "/abc123/.ranged/ff00" with secret "abc123" gives
    // "/.ranged/ff00".
    const std::string address(path.substr(slash));
    // A request without Origin passes this check; one from any other page is refused.
    if (asked.origin && *asked.origin != s.page_origin) return refuse(403, "wrong origin");
    Headers cors;
    if (asked.origin) {
        cors = {{"Access-Control-Allow-Origin", s.page_origin}, {"Vary", "Origin"}};
    }
    if (asked.method == "OPTIONS") {
        // A preflight needs an Origin, GET as its method, and no header but Range.
        if (!asked.origin || asked.preflight_method != "GET" ||
            !only_range_header(asked.preflight_headers.value_or("")))
            return refuse(403, "only reads with a range may be asked for");
        cors.emplace_back("Access-Control-Allow-Methods", "GET");
        cors.emplace_back("Access-Control-Allow-Headers", "Range");
        // Browsers may cache this preflight answer for 600 seconds.
        cors.emplace_back("Access-Control-Max-Age", "600");
        cors.emplace_back("Cache-Control", "no-store");
        return Verdict{204, std::move(cors), {}, {}};
    }
    if (asked.method != "GET") {
        cors.emplace_back("Allow", "GET, OPTIONS");
        return refuse(405, "only GET", std::move(cors));
    }
    // Lets the page script read Content-Range and learn the file's size.
    cors.emplace_back("Access-Control-Expose-Headers", "Content-Range");
    if (!asked.range || !one_plain_range(*asked.range))
        return refuse(400, "one byte range is needed", std::move(cors));
    // Status 0 tells serve to start the read.
    Verdict read{0, std::move(cors), {}, address};
    return read;
}

void respond(SoupServerMessage* msg, int status, const Headers& headers, std::string body) {
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(out, name.c_str(), value.c_str());
    // Empty answers, such as the 204 preflight, get no body.
    if (body.empty()) return;
    const std::size_t size = body.size();
    // The text is moved to the heap and freed by the GBytes free function, so it lives as long as
    // libsoup holds the bytes.
    auto owned = std::make_unique<std::string>(std::move(body));  // freed with the bytes
    const char* data = owned->data();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release());
    soup_message_headers_set_content_length(out, static_cast<goffset>(size));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

// A read finished on the serving thread; the message may have lost its client meanwhile.
struct Finished {
    std::shared_ptr<RangedServer::State> state;
    SoupServerMessage* msg;  // a reference of our own
    Headers cors;
    RangedReply reply;
};

// Key of the flag set on a message once its client disconnects.
constexpr const char* kGoneKey = "veskar-client-gone";

void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* state = static_cast<RangedServer::State*>(data);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    Asked asked;
    asked.method = soup_server_message_get_method(msg);
    // The path as sent: the secret and tokens are plain hex, so no decoding is wanted.
    asked.path = g_uri_get_path(soup_server_message_get_uri(msg));
    asked.host = header(in, "Host");
    asked.origin = header(in, "Origin");
    asked.range = header(in, "Range");
    asked.preflight_method = header(in, "Access-Control-Request-Method");
    asked.preflight_headers = header(in, "Access-Control-Request-Headers");
    Verdict verdict = judge(*state, asked);
    // Refusals are answered at once on the serving thread.
    if (verdict.status != 0)
        return respond(msg, verdict.status, verdict.headers, std::move(verdict.body));

    // Pausing holds the message open without a reply, and the added reference keeps it alive until
    // Finished is freed.
    soup_server_message_pause(msg);
    g_object_ref(msg);
    // The handler only marks the message, so the later reply is skipped.
    g_signal_connect(msg, "disconnected", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                         g_object_set_data(G_OBJECT(m), kGoneKey, GINT_TO_POINTER(1));
                     }),
                     nullptr);
    auto self = state->shared_from_this();
    state->spawn([self, msg, cors = std::move(verdict.headers),
                  address = std::move(verdict.address), range = *asked.range]() mutable {
        GMainContext* context = self->context;
        // Reader runs on whatever thread Spawn uses, without touching libsoup.
        RangedReply reply = self->read(address, range);
        // The state's last reference must go on the serving thread, with the finished read.
        auto done = std::make_unique<Finished>(
            Finished{std::move(self), msg, std::move(cors), std::move(reply)});
        // The reply goes back to the context captured in start, the only place the message is
        // touched.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* f = static_cast<Finished*>(p);
                // A message whose client has gone is neither answered nor unpaused.
                if (!g_object_get_data(G_OBJECT(f->msg), kGoneKey)) {
                    Headers headers = f->cors;
                    headers.insert(headers.end(), f->reply.headers.begin(), f->reply.headers.end());
                    respond(f->msg, f->reply.status, headers, std::move(f->reply.body));
                    soup_server_message_unpause(f->msg);
                }
                return G_SOURCE_REMOVE;
            },
            done.release(),
            [](gpointer p) {
                // The free function runs after the callback, drops the message reference and frees
                // Finished, possibly with the state's last reference.
                std::unique_ptr<Finished> f(static_cast<Finished*>(p));
                g_object_unref(f->msg);
            });
    });
}

}  // namespace

std::unique_ptr<RangedServer> RangedServer::start(std::string page_origin, Reader read, Spawn spawn,
                                                  std::string& error) {
    auto state = std::make_shared<State>();
    state->page_origin = std::move(page_origin);
    state->read = std::move(read);
    state->spawn = std::move(spawn);
    state->secret = unguessable_token();
    // A reference to the calling thread's default context; finished reads are posted there.
    state->context = g_main_context_ref_thread_default();
    state->server = soup_server_new("server-header", nullptr, nullptr);
    // The raw state pointer outlives the handler, because the state owns the server and
    // disconnects it in its destructor.
    soup_server_add_handler(state->server, nullptr, serve, state.get(), nullptr);

    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, read back below from the server's URIs.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    GError* failure = nullptr;
    const gboolean listening =
        soup_server_listen(state->server, address, SoupServerListenOptions(0), &failure);
    g_object_unref(address);
    if (!listening) {
        error = failure ? failure->message : "cannot listen on 127.0.0.1";
        if (failure) g_error_free(failure);
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(state->server);
    // The port comes from the first listening URI; none gives -1 and a failed start.
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        error = "no port to listen on";
        return nullptr;
    }
    // Requests must name exactly this Host.
    state->host = "127.0.0.1:" + std::to_string(port);
    state->origin = "http://" + state->host;
    return std::unique_ptr<RangedServer>(new RangedServer(std::move(state)));
}

RangedServer::RangedServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

RangedServer::~RangedServer() {
    // Reads still running keep the state; the server stops taking requests now.
    if (state_->server) soup_server_disconnect(state_->server);
}

const std::string& RangedServer::origin() const { return state_->origin; }

std::string RangedServer::url_of(std::string_view address_path) const {
    return state_->origin + "/" + state_->secret + std::string(address_path);
}

}  // namespace veskar::platform
