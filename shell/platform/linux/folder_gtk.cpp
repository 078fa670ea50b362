// Linux backend of the web view's folder picker: the native folder chooser, and the page's
// folder and file handles answered by FolderAccess on the task pool.
#include <cstdio>
#include <fstream>

#include "state.hpp"

namespace veskar::platform::detail {

namespace {

constexpr std::size_t kMaxRead = 8u << 20;

// A name crosses as text, or as {"raw": base64} when its bytes are not UTF-8.
std::optional<std::string> name_arg(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("raw") && value["raw"].is_string()) {
        gsize length = 0;
        std::string text = value["raw"].get<std::string>();
        g_autofree guchar* bytes = g_base64_decode(text.c_str(), &length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    return std::nullopt;
}

nlohmann::json name_json(const std::string& name) {
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
    g_autofree char* shown = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    g_autofree char* raw =
        g_base64_encode(reinterpret_cast<const guchar*>(name.data()), name.size());
    return nlohmann::json{{"name", shown}, {"raw", raw}};
}

std::optional<FolderPath> path_arg(const nlohmann::json& args) {
    const auto& root = args.value("root", nlohmann::json());
    if (!root.is_string()) return std::nullopt;
    FolderPath path{root.get<std::string>(), {}};
    const auto& names = args.value("path", nlohmann::json::array());
    if (!names.is_array()) return std::nullopt;
    for (const auto& n : names) {
        auto name = name_arg(n);
        if (!name) return std::nullopt;
        path.names.push_back(std::move(*name));
    }
    return path;
}

std::uint64_t number_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_boolean() && v.get<bool>();
}

std::string string_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_string() ? v.get<std::string>() : std::string();
}

void answer_fault(const Responder& respond, const FolderFault& f) {
    respond.error(f.name + ": " + f.message);
}

void answer_status(const Responder& respond, const FolderStatus& status) {
    if (status) return answer_fault(respond, *status);
    respond.ok_json(nullptr);
}

void answer_root(ShellState& state, const Responder& respond, const std::string& path,
                 bool writable) {
    auto id = state.folders.add_root(path, writable);
    if (auto* f = std::get_if<FolderFault>(&id)) return answer_fault(respond, *f);
    g_autofree char* base = g_path_get_basename(path.c_str());
    respond.ok_json({{"root", std::get<std::string>(id)}, {"name", name_json(base)}});
}

struct PickReply {
    std::weak_ptr<ShellState> state;
    Responder respond;
    bool writable;
};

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
    answer_root(*state, reply->respond, path, reply->writable);
}

// Under automation a test answers the chooser: the first line of the file that
// VESKAR_TEST_FOLDER_ANSWER names is the folder, an empty or missing file a cancel.
bool answer_pick_for_test(ShellState& state, const Responder& respond, bool writable) {
    const char* answer_file = g_getenv("VESKAR_TEST_FOLDER_ANSWER");
    if (!state.automation || !answer_file) return false;
    std::string path;
    std::ifstream in(answer_file);
    std::getline(in, path);
    if (path.empty()) {
        respond.error("AbortError: The user aborted a request.");
    } else {
        answer_root(state, respond, path, writable);
    }
    return true;
}

void pick(ShellState& state, const nlohmann::json& args, const Responder& respond) {
    bool writable = string_arg(args, "mode") == "readwrite";
    if (answer_pick_for_test(state, respond, writable)) return;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Choose a folder", main_gtk_window(state), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), writable);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response),
                     box<PickReply>(PickReply{state.self, respond, writable}));
    gtk_widget_show(dialog);
}

// Runs on a pool thread; `bytes` is the body of a write.
void run_folder_op(FolderAccess& folders, const std::string& op, const nlohmann::json& args,
                   const std::string& bytes, const Responder& respond) {
    if (op == "write" || op == "truncate" || op == "close" || op == "abort") {
        std::string stream = string_arg(args, "stream");
        if (op == "write")
            return answer_status(respond,
                                 folders.write(stream, number_arg(args, "position"), bytes));
        if (op == "truncate")
            return answer_status(respond, folders.truncate(stream, number_arg(args, "size")));
        if (op == "close") return answer_status(respond, folders.close(stream));
        return answer_status(respond, folders.abort(stream));
    }
    auto dir = path_arg(args);
    if (!dir) return respond.error("TypeError: invalid folder arguments");
    if (op == "list") {
        auto listed = folders.list(*dir);
        if (auto* f = std::get_if<FolderFault>(&listed)) return answer_fault(respond, *f);
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : std::get<0>(listed)) {
            nlohmann::json item = name_json(e.name);
            if (!item.is_object()) item = nlohmann::json{{"name", item}};
            item["kind"] = e.kind == EntryKind::Directory ? "directory" : "file";
            out.push_back(std::move(item));
        }
        return respond.ok_json(out);
    }
    auto name = name_arg(args.value("name", nlohmann::json()));
    if (!name) return respond.error("TypeError: invalid folder arguments");
    bool create = flag_arg(args, "create");
    if (op == "dir") return answer_status(respond, folders.directory(*dir, *name, create));
    if (op == "file") return answer_status(respond, folders.file(*dir, *name, create));
    if (op == "remove")
        return answer_status(respond, folders.remove(*dir, *name, flag_arg(args, "recursive")));
    if (op == "stat") {
        auto facts = folders.stat(*dir, *name);
        if (auto* f = std::get_if<FolderFault>(&facts)) return answer_fault(respond, *f);
        const auto& got = std::get<FileFacts>(facts);
        return respond.ok_json({{"size", got.size}, {"modified", got.modified_ms}});
    }
    if (op == "read") {
        auto length = std::min<std::uint64_t>(number_arg(args, "length"), kMaxRead);
        auto data = folders.read(*dir, *name, number_arg(args, "offset"), length);
        if (auto* f = std::get_if<FolderFault>(&data)) return answer_fault(respond, *f);
        return respond.ok_bytes(std::move(std::get<std::string>(data)));
    }
    if (op == "open") {
        auto opened = folders.open_stream(*dir, *name, flag_arg(args, "keep"));
        if (auto* f = std::get_if<FolderFault>(&opened)) return answer_fault(respond, *f);
        const auto& got = std::get<OpenedStream>(opened);
        return respond.ok_json({{"stream", got.id}, {"size", got.size}});
    }
    respond.error("NotSupportedError: " + op + " is not offered");
}

}  // namespace

void handle_folder_call(ShellState& state, const std::string& op, nlohmann::json args,
                        std::string bytes, const Responder& respond) {
    if (op == "pick") return pick(state, args, respond);
    // File work stays off the UI thread. The folders outlive the call: the state holds them.
    auto shared = state.self.lock();
    if (!shared) return respond.error("InvalidStateError: the shell is gone");
    ShellHandle(shared).spawn_task(
        [shared, op, args = std::move(args), bytes = std::move(bytes), respond] {
            run_folder_op(shared->folders, op, args, bytes, respond);
        });
}

}  // namespace veskar::platform::detail
