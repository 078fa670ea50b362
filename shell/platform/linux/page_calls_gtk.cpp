// Linux backend: the private origin veskar://localhost and the page-call channel
// ipc://localhost/<command>.
#include <libsoup/soup.h>

#include <cstring>

#include "../fatal.hpp"
#include "state.hpp"

namespace veskar::platform::detail {

namespace {

struct RequestRef {
    GObjectPtr<WebKitURISchemeRequest> request;
};

// The body is moved into a heap string whose storage backs the GBytes without copying; free_boxed
// deletes it when the last reference to the bytes goes.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    std::string body) {
    auto* owned = detail::box<std::string>(std::move(body));  // freed with the bytes
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               detail::free_boxed<std::string>, owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    gsize size = g_bytes_get_size(bytes);
    // Only the local reference is dropped here; the stream keeps its own, so the data stays alive.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_type = false;
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(h, name.c_str(), value.c_str());
        // The match ignores case, so a Content-Type the caller already gave is never added a
        // second time.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    }
    // WebAssembly streaming compilation reads the header, not the response's type.
    if (!has_type && !content_type.empty()) {
        soup_message_headers_append(h, "Content-Type", content_type.c_str());
    }
    if (!content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
}

// The request's body, handed on; nullopt when it is larger than any call may send (never cut
// short). Read at once: the web view has it in memory, and its asynchronous read is several
// times slower. Most calls are small: the body grows by what arrives, never zero-filled ahead.
void read_body(const std::shared_ptr<WebKitURISchemeRequest>& request,
               const std::function<void(std::optional<std::string>)>& done) {
    // 16 MiB is the limit for any call's body.
    constexpr std::size_t kMaxBody = 16u << 20;
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request.get());
    if (!stream) return done(std::move(body));
    GObjectPtr<GInputStream> owned(stream);
    // A stream that knows its length lets the body take its size once.
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
        auto* seekable = G_SEEKABLE(stream);
        goffset start = g_seekable_tell(seekable);
        if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
            goffset end = g_seekable_tell(seekable);
            // Space is reserved once only when the length is known and within the limit; e.g. a
            // 100 KiB body takes one allocation instead of growing chunk by chunk.
            if (end > start && static_cast<std::size_t>(end - start) <= kMaxBody)
                body.reserve(static_cast<std::size_t>(end - start));
            // Seeking back to `start` makes the read loop begin where the stream stood before the
            // length was measured.
            g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
        }
    }
    char chunk[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
        if (error) {
            g_error_free(error);
            return done(std::nullopt);  // a body that breaks off is no call
        }
        if (n == 0) break;
        body.append(chunk, static_cast<std::size_t>(n));
        // The check comes after each append, so a body of exactly 16 MiB passes and one byte more
        // gives nullopt.
        if (body.size() > kMaxBody) return done(std::nullopt);
    }
    done(std::move(body));
}

// Ranged addresses are read on the file pool, and every other path is answered by the page server
// on the task pool. Both finish the request on the main thread, holding their own reference to the
// request until then.
void on_private_origin_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return fail_request(request, "shell is gone");
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Only the private origin's host is served; any other host under this scheme fails.
    if (origin_of(uri) != kPrivateOrigin) return fail_request(request, "unknown host");
    const char* request_path = webkit_uri_scheme_request_get_path(request);
    if (request_path && RangedFiles::is_ranged(request_path)) {
        std::string range;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* value = soup_message_headers_get_one(h, "Range")) range = value;
        }
        auto ref = detail::shared_ref(request);
        ShellHandle handle(state);
        // Reads of the user's files have a pool of their own: a slow disk never holds up the page.
        handle.spawn_file_task([ref, handle, address = std::string(request_path), range] {
            RangedReply reply = handle.ranged_files().read(handle.read_grants(), address, range);
            handle.run_on_main([ref, reply = std::move(reply)]() mutable {
                std::string type;
                for (const auto& [name, value] : reply.headers) {
                    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
                }
                finish_request(ref.get(), reply.status, type, reply.headers, std::move(reply.body));
            });
        });
        return;
    }
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = uri;
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An empty or missing path is served as "/".
    req.path = path && *path ? path : "/";
    if (state->ranged_server) req.connect_source = state->ranged_server->origin();
    auto ref = detail::shared_ref(request);
    auto server = state->settings.page_server;
    ShellHandle handle(state);
    // Decompressing the larger files must not hold up painting.
    handle.spawn_task([ref, req, server, handle] {
        SchemeResponse response =
            server ? server(req)
                   : SchemeResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
        handle.run_on_main([ref, response = std::move(response)]() mutable {
            std::string type;
            for (const auto& [name, value] : response.headers) {
                if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
            }
            finish_request(ref.get(), response.status, type, response.headers,
                           std::move(response.body));
        });
    });
}

// One static set of headers serves every channel answer, including the preflight. Its
// Allow-Headers entry lists the key and args headers that on_page_call reads.
const std::vector<std::pair<std::string, std::string>>& channel_headers() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", std::string(kPrivateOrigin)},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Content-Type, Veskar-Invoke-Key, Veskar-Invoke-Args"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

void handle_core_command(ShellState& state, ShellHandle& handle, CommandContext& ctx,
                         const std::string& module) {
    auto window = state.windows.count(ctx.label) ? state.windows[ctx.label] : nullptr;
    if (module == "event") {
        const auto& ev = ctx.args.value("event", nlohmann::json());
        if (!ev.is_string() || ev.get<std::string>().empty()) {
            return ctx.respond.error("invalid event name");
        }
        std::string event = ev.get<std::string>();
        if (ctx.name == "listen") {
            // Listens are counted per event name, so two listens need two unlistens before the
            // name stops counting as listened; a call without a window still answers, but nothing
            // is recorded.
            if (window) ++window->listeners[event];
            // The page's handler value is echoed back as the answer.
            ctx.respond.ok_json(ctx.args.value("handler", nlohmann::json()));
            // The page's handler is in place before it asks to listen.
            return release_held_events(state);
        }
        if (ctx.name == "unlisten") {
            if (window) {
                auto it = window->listeners.find(event);
                // The entry is erased when its count reaches zero, so a stray unlisten never
                // leaves a negative count.
                if (it != window->listeners.end() && --it->second <= 0) window->listeners.erase(it);
            }
            return ctx.respond.ok_json(nullptr);
        }
        if (ctx.name == "emit") {
            const auto& payload = ctx.args.value("payload", nlohmann::json());
            handle.emit_to_all(
                event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return ctx.respond.ok_json(nullptr);
        }
    }
    // Window commands need a known window; without one they fall through to "not implemented".
    if (module == "window" && window) {
        Window w(window);
        Status result;
        if (ctx.name == "show")
            result = w.show();
        else if (ctx.name == "hide")
            result = w.hide();
        else if (ctx.name == "set_focus")
            result = w.set_focus();
        else
            return ctx.respond.error(ctx.command + " not implemented");
        if (result) return ctx.respond.error(result->message);
        return ctx.respond.ok_json(nullptr);
    }
    ctx.respond.error(ctx.command + " not implemented");
}

void answer_page_call(ShellState& shell, const std::shared_ptr<WebKitURISchemeRequest>& ref,
                      PageCall call, std::uintptr_t view_id);

// An OPTIONS preflight is answered with 204 and the channel headers before any key check. The real
// call continues only after its whole body is read.
void on_page_call(WebKitURISchemeRequest* request, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = weak->lock();
    if (!state) return fail_request(request, "shell is gone");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
        return finish_request(request, 204, "", channel_headers(), "");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto window = view ? state->window_for_view(view) : nullptr;
    PageCall call;
    call.uri = webkit_uri_scheme_request_get_uri(request);
    // The origin comes from what the web view shows, never from the request.
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // A view showing nothing gives an empty origin.
    call.origin = view_uri ? origin_of(view_uri) : "";
    call.label = window ? window->label : "";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* key =
                soup_message_headers_get_one(h, std::string(kPageCallKeyHeader).c_str())) {
            call.key_header = key;
        }
        if (const char* args =
                soup_message_headers_get_one(h, std::string(kPageCallArgsHeader).c_str())) {
            call.args_header = args;
        }
    }
    // A key sent with any method other than POST is discarded, so the gate sees no key for it.
    if (!method || g_ascii_strcasecmp(method, "POST") != 0) call.key_header.reset();
    auto ref = detail::shared_ref(request);
    // The view's address serves only as an identifier passed on to commands.
    auto view_id = reinterpret_cast<std::uintptr_t>(view);
    read_body(ref, [ref, weak = std::weak_ptr<ShellState>(state), call = std::move(call),
                    view_id](std::optional<std::string> body) mutable {
        auto state = weak.lock();
        if (!state) return fail_request(ref.get(), "shell is gone");
        // An oversized body also drops the key, so the gate treats the call as unkeyed.
        if (!body) call.key_header.reset();  // too large for any call
        call.body = body ? std::move(*body) : std::string();
        answer_page_call(*state, ref, std::move(call), view_id);
    });
}

void answer_page_call(ShellState& shell, const std::shared_ptr<WebKitURISchemeRequest>& ref,
                      PageCall call, std::uintptr_t view_id) {
    auto state = shell.self.lock();
    if (!state) return;
    WebKitURISchemeRequest* request = ref.get();
    // The gate either drops the call with no answer through the channel, refuses it with a
    // message, or passes on the command, its arguments and its ACL.
    GateOutcome outcome = gate_page_call(call, state->key, state->settings.acl);
    if (outcome.kind == GateOutcome::Kind::Drop) return fail_request(request, "page call refused");

    std::weak_ptr<ShellState> weak_state = state;
    // The responder may be called on a pool thread, so delivery always hops to the main thread. If
    // the shell is gone by then, the request is left unanswered.
    Responder responder([ref, weak_state](int status, std::string type, std::string body) {
        auto deliver = [ref, status, type = std::move(type), body = std::move(body)]() mutable {
            const auto& headers = channel_headers();
            finish_request(ref.get(), status, type, headers, std::move(body));
        };
        if (auto s = weak_state.lock()) {
            ShellHandle(s).run_on_main(std::move(deliver));
        }
    });
    if (outcome.kind == GateOutcome::Kind::Refuse) return responder.error(outcome.message);
    if (outcome.command.starts_with(kFolderCallPrefix)) {
        std::string op = outcome.command.substr(kFolderCallPrefix.size());
        // When the arguments came in their header, the body holds the raw bytes of a write.
        // Otherwise the body was the arguments, and no bytes are passed.
        std::string bytes = call.args_header ? std::move(call.body) : std::string();
        detail::guarded(*state, [&] {
            handle_folder_call(*state, op, std::move(outcome.args), std::move(bytes), responder,
                               call.label);
        });
        return;
    }

    // "plugin:<module>|<command>"
    std::string rest = outcome.command.substr(std::strlen("plugin:"));
    auto bar = rest.find('|');
    if (bar == std::string::npos)
        return responder.error("Command " + outcome.command + " not found");
    std::string module = rest.substr(0, bar);
    CommandContext ctx{outcome.command,
                       rest.substr(bar + 1),
                       std::move(outcome.args),
                       std::move(outcome.acl),
                       call.label,
                       view_id,
                       responder};
    ShellHandle handle(state);
    if (module == "event" || module == "window") {
        detail::guarded(*state, [&] { handle_core_command(*state, handle, ctx, module); });
        return;
    }
    // The handler is copied under the lock and called after the lock is released, so a plugin's
    // command never runs while plugins_mutex is held.
    std::function<bool(ShellHandle&, CommandContext&)> handler;
    {
        std::lock_guard lock(state->plugins_mutex);
        for (auto& p : state->plugins) {
            if (p.name == module) handler = p.on_command;
        }
    }
    bool handled = false;
    if (handler) detail::guarded(*state, [&] { handled = handler(handle, ctx); });
    // A plugin that returns false, or an unknown module, gets "not implemented".
    if (!handled) responder.error(outcome.command + " not implemented");
}

}  // namespace

void serve_private_origin(WebKitURISchemeRequest* request, gpointer weak_state) {
    on_private_origin_request(request, weak_state);
}

void serve_page_call(WebKitURISchemeRequest* request, gpointer weak_state) {
    on_page_call(request, weak_state);
}

}  // namespace veskar::platform::detail
