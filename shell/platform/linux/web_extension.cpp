// The web process's side of the folder picker: the shell hands it the chosen folder's descriptor
// and the page of the private origin calls the folder operations here, in place, instead of
// crossing the web view's loader once per call. Only the top frame of a page of the private origin
// gets the function, and a new document starts with no folder.
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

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

bool is_private(const char* uri) {
    return uri && veskar::platform::origin_of(uri) == veskar::platform::kPrivateOrigin;
}

std::string text_of(JSCValue* value) {
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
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

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    guint64 id = webkit_web_page_get_id(page);
    // A new document: the folders chosen in the one before are gone with it.
    folders_by_page().erase(id);
    if (!is_private(webkit_frame_get_uri(frame))) return;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) function = jsc_value_new_function_variadic(
        context, veskar::platform::kFolderFunction, G_CALLBACK(folder_call), GSIZE_TO_POINTER(id),
        nullptr, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, veskar::platform::kFolderFunction,
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, function);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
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
