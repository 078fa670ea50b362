// The web process's side of the folder picker: the shell hands it the chosen folder's descriptor
// and the page of the private origin calls the folder operations here, in place, instead of
// crossing the web view's loader once per call. Only the top frame of a page of the private origin
// gets the function, and a new document starts with no folder.
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "../folder_ops.hpp"
#include "../page_call.hpp"

namespace {

using veskar::platform::FolderAccess;

// Folders by page: the pages of this process each keep their own.
std::map<guint64, std::unique_ptr<FolderAccess>>& folders_by_page() {
    static std::map<guint64, std::unique_ptr<FolderAccess>> folders;
    return folders;
}

FolderAccess& folders_of(guint64 page) {
    auto& slot = folders_by_page()[page];
    if (!slot) slot = std::make_unique<FolderAccess>();
    return *slot;
}

// Archives the shell handed over, by page and ranged address: read-only descriptors of files the
// user opened, read here in place instead of through the loader.
struct HandedArchive {
    veskar::platform::UniqueFd fd;
    std::uint64_t size = 0;
    std::size_t uses = 1;  // the page may open one file at one address more than once
};
using Archives = std::map<std::string, HandedArchive, std::less<>>;

std::map<guint64, Archives>& archives_by_page() {
    static std::map<guint64, Archives> archives;
    return archives;
}

bool is_private(const char* uri) {
    return uri && veskar::platform::origin_of(uri) == veskar::platform::kPrivateOrigin;
}

std::string text_of(JSCValue* value) {
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
}

JSCValue* throw_error(JSCContext* context, const char* message) {
    jsc_context_throw(context, message);
    return jsc_value_new_undefined(context);
}

// Why the archive can no longer be read as it was opened, or null. The size was taken at the
// open: another size now means the file is being changed.
const char* changed_since_opened(const HandedArchive& archive) {
    struct stat now {};
    if (fstat(archive.fd.get(), &now) != 0 ||
        static_cast<std::uint64_t>(now.st_size) != archive.size)
        return "the file changed after it was opened";
    return nullptr;
}

// ("copy", {stream, position, archive, offset, length, crc}) → {"crc": …}: bytes of an archive
// the shell handed over, written into a stream of this page without passing through the page;
// `crc` is carried on over them.
JSCValue* copy_call(JSCContext* context, const nlohmann::json& args, guint64 page) {
    const auto number = [&](const char* key) {
        const auto it = args.is_object() ? args.find(key) : args.end();
        return it != args.end() && it->is_number() && it->get<double>() >= 0 ? it->get<double>()
                                                                             : -1.0;
    };
    const double position = number("position"), offset = number("offset");
    const double length = number("length"), crc = number("crc");
    const auto stream = args.is_object() ? args.find("stream") : args.end();
    const auto address = args.is_object() ? args.find("archive") : args.end();
    if (stream == args.end() || !stream->is_string() || address == args.end() ||
        !address->is_string() || position < 0 || offset < 0 || length < 0 || crc < 0 ||
        crc > 0xFFFFFFFFu)
        return throw_error(context, "TypeError: invalid copy arguments");
    auto& archives = archives_by_page()[page];
    const auto found = archives.find(address->get<std::string>());
    if (found == archives.end())
        return throw_error(context, "NotReadableError: The archive is no longer open.");
    const HandedArchive& archive = found->second;
    if (const char* changed = changed_since_opened(archive))
        return throw_error(context, (std::string("NotReadableError: ") + changed).c_str());
    if (offset + length > static_cast<double>(archive.size))
        return throw_error(context, "NotReadableError: The archive is shorter than that.");
    auto copied = folders_of(page).copy_in(
        stream->get<std::string>(), static_cast<std::uint64_t>(position), archive.fd.get(),
        static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length),
        static_cast<std::uint32_t>(crc));
    if (const auto* bad = std::get_if<veskar::platform::FolderFault>(&copied))
        return throw_error(context, (bad->name + ": " + bad->message).c_str());
    const nlohmann::json answer = {{"crc", std::get<std::uint32_t>(copied)}};
    return jsc_value_new_string(context, answer.dump().c_str());
}

// (op, args as JSON[, bytes as a Uint8Array]) → JSON text, bytes, or undefined; a failure is
// thrown as "<DOMException name>: <message>".
JSCValue* folder_call(GPtrArray* args, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    if (args->len < 2) {
        jsc_context_throw(context, "TypeError: invalid folder arguments");
        return jsc_value_new_undefined(context);
    }
    std::string op = text_of(static_cast<JSCValue*>(args->pdata[0]));
    auto parsed =
        nlohmann::json::parse(text_of(static_cast<JSCValue*>(args->pdata[1])), nullptr, false);
    if (op == "copy") return copy_call(context, parsed, GPOINTER_TO_SIZE(page_id));
    std::string_view bytes;
    if (args->len > 2) {
        auto* body = static_cast<JSCValue*>(args->pdata[2]);
        if (jsc_value_is_typed_array(body)) {
            gsize size = jsc_value_typed_array_get_size(body);
            auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(body, nullptr));
            if (data) bytes = std::string_view(data, size);
        }
    }
    auto reply =
        veskar::platform::run_folder_op(folders_of(GPOINTER_TO_SIZE(page_id)), op, parsed, bytes);
    if (reply.fault) {
        std::string message = reply.fault->name + ": " + reply.fault->message;
        jsc_context_throw(context, message.c_str());
        return jsc_value_new_undefined(context);
    }
    if (reply.is_bytes) {
        JSCValue* out =
            jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, reply.bytes.size());
        if (!reply.bytes.empty()) {
            std::memcpy(jsc_value_typed_array_get_data(out, nullptr), reply.bytes.data(),
                        reply.bytes.size());
        }
        return out;
    }
    if (reply.json.is_null()) return jsc_value_new_undefined(context);
    return jsc_value_new_string(context, reply.json.dump().c_str());
}

// ("read", address, offset, length) -> the bytes there (fewer only at the file's end);
// ("forget", address) lets the file go.
JSCValue* archive_call(GPtrArray* args, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    if (args->len < 2) return throw_error(context, "invalid archive arguments");
    auto& archives = archives_by_page()[GPOINTER_TO_SIZE(page_id)];
    const std::string op = text_of(static_cast<JSCValue*>(args->pdata[0]));
    const auto found = archives.find(text_of(static_cast<JSCValue*>(args->pdata[1])));
    if (op == "forget") {
        if (found != archives.end() && --found->second.uses == 0) archives.erase(found);
        return jsc_value_new_undefined(context);
    }
    if (op != "read" || args->len < 4 || found == archives.end())
        return throw_error(context, "no such archive");
    const double offset = jsc_value_to_double(static_cast<JSCValue*>(args->pdata[2]));
    const double asked = jsc_value_to_double(static_cast<JSCValue*>(args->pdata[3]));
    const auto& archive = found->second;
    if (!(offset >= 0) || !(asked >= 0) || offset > static_cast<double>(archive.size))
        return throw_error(context, "no such range in the file");
    const auto from = static_cast<std::uint64_t>(offset);
    const auto length = static_cast<std::size_t>(
        std::min<double>({asked, static_cast<double>(archive.size - from), 64.0 * (1 << 20)}));
    if (const char* changed = changed_since_opened(archive)) return throw_error(context, changed);
    JSCValue* out = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(out, nullptr));
    std::size_t got = 0;
    const char* fault = nullptr;
    while (got < length) {
        const ssize_t n =
            pread(archive.fd.get(), data + got, length - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fault = n < 0 ? "the file could not be read"
                          : "the file is shorter than when it was opened";
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (!fault) return out;
    g_object_unref(out);
    return throw_error(context, fault);
}

void define_function(JSCContext* context, const char* name, GCallback callback, guint64 id) {
    g_autoptr(JSCValue) function = jsc_value_new_function_variadic(
        context, name, callback, GSIZE_TO_POINTER(id), nullptr, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    guint64 id = webkit_web_page_get_id(page);
    // A new document: the folders chosen in the one before are gone with it.
    folders_by_page().erase(id);
    archives_by_page().erase(id);
    if (!is_private(webkit_frame_get_uri(frame))) return;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    define_function(context, veskar::platform::kFolderFunction, G_CALLBACK(folder_call), id);
    define_function(context, veskar::platform::kArchiveFunction, G_CALLBACK(archive_call), id);
}

// The shell hands over an archive the page opened: its address, size and read-only descriptor.
void take_archive(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    bool taken = false;
    if (is_private(webkit_web_page_get_uri(page)) && params &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) && fds &&
        g_unix_fd_list_get_length(fds) == 1) {
        const char* address = nullptr;
        guint64 size = 0;
        g_variant_get(params, "(&st)", &address, &size);
        veskar::platform::UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
        if (fd && address) {
            auto& archives = archives_by_page()[webkit_web_page_get_id(page)];
            const auto known = archives.find(address);
            const std::size_t uses = known == archives.end() ? 1 : known->second.uses + 1;
            archives.insert_or_assign(address, HandedArchive{std::move(fd), size, uses});
            taken = true;
        }
    }
    webkit_user_message_send_reply(
        message,
        webkit_user_message_new(veskar::platform::kArchiveMessage, g_variant_new_boolean(taken)));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), veskar::platform::kArchiveMessage) ==
        0) {
        take_archive(page, message);
        return TRUE;
    }
    if (std::strcmp(webkit_user_message_get_name(message), veskar::platform::kFolderRootMessage) !=
        0)
        return FALSE;
    std::string id;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (is_private(webkit_web_page_get_uri(page)) && params &&
        g_variant_is_of_type(params, G_VARIANT_TYPE_BOOLEAN) && fds &&
        g_unix_fd_list_get_length(fds) == 1) {
        veskar::platform::UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
        if (fd) {
            auto added = folders_of(webkit_web_page_get_id(page))
                             .add_root(std::move(fd), g_variant_get_boolean(params));
            if (auto* got = std::get_if<std::string>(&added)) id = *got;
        }
    }
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(veskar::platform::kFolderRootMessage,
                                                           g_variant_new_string(id.c_str())));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
