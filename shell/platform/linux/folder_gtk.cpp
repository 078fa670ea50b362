// Linux backend of the web view's folder picker: the native folder chooser, and the page's
// folder and file handles answered by FolderAccess on the task pool.
#include <fcntl.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <fstream>

#include "../folder_ops.hpp"
#include "state.hpp"

namespace veskar::platform::detail {

namespace {

// A missing or non-string value gives "", so a pick without "mode" is read-only.
std::string string_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Errors are sent as "Name: message", the same form as "AbortError: ..." used below, so the page
// can split the name off.
void answer_fault(const Responder& respond, const FolderFault& f) {
    respond.error(f.name + ": " + f.message);
}

// `local` tells the page whether its own web process holds the folder's descriptor or the shell
// serves the handle.
void answer_picked(const Responder& respond, const std::string& path, const std::string& id,
                   bool local) {
    g_autofree char* base = g_path_get_basename(path.c_str());
    respond.ok_json({{"root", id}, {"name", folder_name_json(base)}, {"local", local}});
}

void answer_in_shell(ShellState& state, const Responder& respond, const std::string& path,
                     bool writable) {
    // add_root yields either a fault or the new root's id.
    auto id = state.folders.add_root(path, writable);
    if (auto* f = std::get_if<FolderFault>(&id)) return answer_fault(respond, *f);
    answer_picked(respond, path, std::get<std::string>(id), false);
}

// Carries a pick across the asynchronous send to the page. The weak state lets the shell go away
// while the message is in flight.
struct HandOver {
    std::weak_ptr<ShellState> state;
    Responder respond;
    std::string path;
    bool writable;
};

// An empty id covers a refusal, a failed send and a reply that is not a string. All of these fall
// back to the shell serving the folder, provided the shell still exists.
void on_handed_over(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HandOver> hand(static_cast<HandOver*>(data));
    g_autoptr(GError) error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
    GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    const char* id = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(params, nullptr)
                         : "";
    if (*id) return answer_picked(hand->respond, hand->path, id, true);
    // No extension in this web process: the shell works through the folder itself.
    if (auto state = hand->state.lock()) {
        return answer_in_shell(*state, hand->respond, hand->path, hand->writable);
    }
    hand->respond.error("InvalidStateError: the shell is gone");
}

// With `local`, the folder's descriptor goes to the page's web process, whose extension then
// works through it; the page of another origin never gets it (the call is the private origin's).
void answer_root(ShellState& state, const Responder& respond, const std::string& path,
                 bool writable, bool local, const std::string& label) {
    // The window is looked up with count first, so an unknown label never adds an entry to the
    // map.
    auto window = state.windows.count(label) ? state.windows[label] : nullptr;
    if (!local || !window || !window->view) return answer_in_shell(state, respond, path, writable);
    const char* uri = webkit_web_view_get_uri(window->view);
    // Only a view currently showing the private origin receives a descriptor. Another origin is
    // refused outright, with no fallback.
    if (!uri || origin_of(uri) != kPrivateOrigin)
        return respond.error("SecurityError: not allowed");
    // O_PATH only names the directory; whether writes are allowed travels separately as the
    // message's boolean.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return respond.error("NotFoundError: cannot open the chosen folder");
    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
    // GLib duplicates the descriptor into the list, so `fd` still closes its own copy on return.
    // If appending fails, the shell serves the folder instead.
    if (g_unix_fd_list_append(fds.get(), fd.get(), nullptr) < 0) {
        return answer_in_shell(state, respond, path, writable);
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kFolderRootMessage, g_variant_new_boolean(writable), fds.get());
    webkit_web_view_send_message_to_page(
        window->view, message, nullptr, on_handed_over,
        box<HandOver>(HandOver{state.self, respond, path, writable}));
}

// Carries everything answer_root needs from pick to the chooser's response; it is freed when the
// response arrives.
struct PickReply {
    std::weak_ptr<ShellState> state;
    Responder respond;
    bool writable;
    bool local;
    std::string label;
};

// A path is read only on Accept. The dialog is destroyed before answering, so a cancel, a close or
// a shell that has gone all end as AbortError.
void on_pick_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PickReply> reply(static_cast<PickReply*>(data));
    g_autofree char* path = response == GTK_RESPONSE_ACCEPT
                                ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                : nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    auto state = reply->state.lock();
    if (!path || !state) {
        return reply->respond.error("AbortError: The user aborted a request.");
    }
    answer_root(*state, reply->respond, path, reply->writable, reply->local, reply->label);
}

// Under automation a test answers the chooser: the first line of the file that
// VESKAR_TEST_FOLDER_ANSWER names is the folder, an empty or missing file a cancel.
bool answer_pick_for_test(ShellState& state, const Responder& respond, bool writable, bool local,
                          const std::string& label) {
    const char* answer_file = g_getenv("VESKAR_TEST_FOLDER_ANSWER");
    if (!state.automation || !answer_file) return false;
    std::string path;
    std::ifstream in(answer_file);
    std::getline(in, path);
    // An unreadable or empty answer file reads as an empty first line, which acts as a cancel.
    if (path.empty()) {
        respond.error("AbortError: The user aborted a request.");
    } else {
        answer_root(state, respond, path, writable, local, label);
    }
    return true;
}

void pick(ShellState& state, const nlohmann::json& args, const Responder& respond,
          const std::string& label) {
    bool writable = string_arg(args, "mode") == "readwrite";
    const auto& local_arg = args.value("local", nlohmann::json());
    // The folder goes to the page's process only when "local" is the boolean true; any other value
    // keeps it in the shell.
    bool local = local_arg.is_boolean() && local_arg.get<bool>();
    if (answer_pick_for_test(state, respond, writable, local, label)) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Choose a folder", main_gtk_window(state), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // New folders can be created in the chooser only for a read-write pick, and the chooser lists
    // local folders only.
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), writable);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response),
                     box<PickReply>(PickReply{state.self, respond, writable, local, label}));
    gtk_widget_show(dialog);
}

// Runs on a pool thread; `bytes` is the body of a write.
void run_in_shell(FolderAccess& folders, const std::string& op, const nlohmann::json& args,
                  const std::string& bytes, const Responder& respond) {
    FolderReply reply = run_folder_op(folders, op, args, bytes);
    if (reply.fault) return answer_fault(respond, *reply.fault);
    if (reply.is_bytes) return respond.ok_bytes(std::move(reply.bytes));
    respond.ok_json(reply.json);
}

// `done` runs whatever the reply or error, so the caller always learns when the hand-over is over.
void on_archive_handed_over(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    g_autoptr(GError) error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
    (*done)();
}

}  // namespace

void hand_archive_to_page(ShellState& state, const std::string& label, const std::string& url,
                          std::uint64_t size, int fd, std::function<void()> done) {
    auto window = state.windows.count(label) ? state.windows[label] : nullptr;
    const char* uri = window && window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
    // Any failed check calls `done` at once without sending. GLib duplicates `fd` into the list,
    // so the caller still owns it.
    if (!uri || origin_of(uri) != kPrivateOrigin || fd < 0 ||
        g_unix_fd_list_append(fds.get(), fd, nullptr) < 0)
        return done();
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kArchiveMessage, g_variant_new("(st)", url.c_str(), static_cast<guint64>(size)), fds.get());
    webkit_web_view_send_message_to_page(window->view, message, nullptr, on_archive_handed_over,
                                         box<std::function<void()>>(std::move(done)));
}

void handle_folder_call(ShellState& state, const std::string& op, nlohmann::json args,
                        std::string bytes, const Responder& respond, const std::string& label) {
    // "pick" stays on the UI thread because it opens a dialog. Every other operation goes to the
    // task pool.
    if (op == "pick") return pick(state, args, respond, label);
    // File work stays off the UI thread. The folders outlive the call: the state holds them.
    auto shared = state.self.lock();
    if (!shared) return respond.error("InvalidStateError: the shell is gone");
    // The task captures `shared`, so the state and its folders stay alive until the operation
    // answers.
    ShellHandle(shared).spawn_task(
        [shared, op, args = std::move(args), bytes = std::move(bytes), respond] {
            run_in_shell(shared->folders, op, args, bytes, respond);
        });
}

}  // namespace veskar::platform::detail
