// The plugins of the Linux backend: open with the system's handler, dialogs, file reads and
// the single-instance facility.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../page_scripts.hpp"
#include "../plugins.hpp"
#include "../single_instance.hpp"
#include "../url_check.hpp"
#include "state.hpp"

namespace veskar::platform {

// ---------------------------------------------------------------------------------------------

ShellPlugin shell_open_plugin() {
    ShellPlugin p;
    p.name = "shell";
    p.page_script = std::string(scripts::kLinkClick);
    // The pattern sits in a shared_ptr so that setup, which may replace it, and on_command, which
    // reads it, share one string. Until setup replaces it, kDefaultOpenPattern applies.
    auto pattern = std::make_shared<std::string>(kDefaultOpenPattern);
    p.setup = [pattern](ShellHandle&, const nlohmann::json& settings) -> Status {
        // Settings that are not an object, or an "open" that is not a string, keep the current
        // pattern and do not fail setup.
        if (settings.is_object() && settings.contains("open") && settings["open"].is_string()) {
            *pattern = settings["open"].get<std::string>();
        }
        return std::nullopt;
    };
    p.on_command = [pattern](ShellHandle&, CommandContext& ctx) {
        // Returning false leaves any command other than "open" to other plugins. Returning true
        // means this plugin answered, even when the answer is an error.
        if (ctx.name != "open") return false;
        const auto& target = ctx.args.value("path", nlohmann::json());
        if (!target.is_string()) {
            ctx.respond.error("invalid args `path` for command `open`: expected a string");
            return true;
        }
        std::string text = target.get<std::string>();
        // Only a target that open_target_allowed accepts against the current pattern reaches the
        // launch.
        if (!open_target_allowed(text, *pattern)) {
            ctx.respond.error("the `open` target is not allowed by the validation pattern");
            return true;
        }
        // The launch is asynchronous and has no callback. The page gets ok (null) once the request
        // is issued, so a handler that fails to open the target is not reported back.
        g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, nullptr, nullptr);
        ctx.respond.ok_json(nullptr);
        return true;
    };
    return p;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Carries the page-call responder to a GTK "response" handler as boxed signal user data. The
// handler takes it back in a unique_ptr. multiple tells on_chooser_response whether to answer an
// array or one path.
struct DialogReply {
    Responder respond;
    bool multiple = false;
};

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
    // Taking ownership here frees the box when the handler returns. The dialog is destroyed right
    // after, so no second response reaches this box.
    std::unique_ptr<DialogReply> reply(static_cast<DialogReply*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Any response, including closing the window, answers true.
    reply->respond.ok_json(true);
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogReply> reply(static_cast<DialogReply*>(data));
    // Every response other than ACCEPT, such as cancel or close, answers JSON null.
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list holds newly allocated filenames. They are copied into JSON before
        // g_slist_free_full releases them with g_free.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::json list = nlohmann::json::array();
        for (GSList* f = files; f; f = f->next) {
            list.push_back(static_cast<char*>(f->data));
        }
        g_slist_free_full(files, g_free);
        // With multiple, picking /a and /b answers ["/a","/b"]; without it, the answer is "/a". An
        // accept with nothing chosen answers [] or null.
        if (reply->multiple)
            answer = list;
        else if (!list.empty())
            answer = list.front();
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    reply->respond.ok_json(answer);
}

// Gives the fallback unless obj is an object holding a string at key. For example, {"title": 5}
// yields the fallback.
std::string string_arg(const nlohmann::json& obj, const char* key, std::string fallback = "") {
    if (obj.is_object() && obj.contains(key) && obj[key].is_string())
        return obj[key].get<std::string>();
    return fallback;
}

// Only a real JSON true counts. The string "true" and the number 1 both give false.
bool bool_arg(const nlohmann::json& obj, const char* key) {
    return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}

}  // namespace

ShellPlugin dialog_plugin() {
    ShellPlugin p;
    p.name = "dialog";
    p.page_script = std::string(scripts::kAlert);
    p.on_command = [](ShellHandle& shell, CommandContext& ctx) {
        // Null when no window is labelled "main", and the dialogs then have no parent window.
        GtkWindow* parent = detail::main_gtk_window(*shell.state());
        if (ctx.name == "message") {
            std::string text = string_arg(ctx.args, "message");
            std::string title = string_arg(ctx.args, "title", "Veskar");
            // Text from the page is shown as plain text, never as markup.
            GtkWidget* dialog =
                gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                       GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
            // The command returns true at once. The page is answered later, from the response
            // handler, while the dialog stays open.
            g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                             detail::box<DialogReply>(DialogReply{ctx.respond, false}));
            gtk_widget_show(dialog);
            return true;
        }
        if (ctx.name == "open" || ctx.name == "save") {
            // Missing options become an empty object, so every flag is false and titles take their
            // defaults. string_arg and bool_arg also cope with an options value that is not an
            // object.
            const auto& options = ctx.args.value("options", nlohmann::json::object());
            bool save = ctx.name == "save";
            // directory and multiple are ignored for save. A save with {"multiple":true} still
            // answers a single path.
            bool directory = !save && bool_arg(options, "directory");
            bool multiple = !save && bool_arg(options, "multiple");
            GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
            std::string title = string_arg(options, "title", save ? "Save" : "Open");
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
            if (save)
                gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
            std::string default_path = string_arg(options, "defaultPath");
            if (!default_path.empty()) {
                if (save) {
                    // For save only the base name is suggested, so "/home/u/doc.txt" becomes
                    // "doc.txt" and its folder is not preselected.
                    g_autofree char* base = g_path_get_basename(default_path.c_str());
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), base);
                } else {
                    // For open or folder selection the full path is preselected.
                    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), default_path.c_str());
                }
            }
            g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                             detail::box<DialogReply>(DialogReply{ctx.respond, multiple}));
            gtk_widget_show(dialog);
            return true;
        }
        return false;
    };
    return p;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Opens a file the shell emitted and hands its descriptor to the page's web process under the
// name `name_of` gives it; answers that name and the file's size.
void hand_file_to_page(const ShellHandle& shell, const std::string& label, const std::string& path,
                       const Responder& respond, std::function<std::string(EmittedFile&)> name_of) {
    // Opening and sizing the file run on the file pool. The hand-over touches GTK and WebKit
    // state, so it is posted back to the main thread.
    shell.spawn_file_task([shell, label, path, respond, name_of = std::move(name_of)] {
        EmittedFile file = open_emitted_file(shell.read_grants(), path);
        // On failure the page gets the open error and nothing is handed over.
        if (!file) return respond.error(file.error);
        std::string name = name_of(file);
        auto size = static_cast<std::uint64_t>(file.size);
        // The descriptor is moved into a shared_ptr so the main-thread task, held in a copyable
        // std::function, can carry it.
        auto fd = std::make_shared<FileDescriptor>(std::move(file.fd));
        shell.run_on_main([shell, label, name, size, respond, fd] {
            // The page is answered with {"url": name, "size": size} only from the completion
            // callback, after the descriptor has reached its web process.
            detail::hand_archive_to_page(*shell.state(), label, name, size, fd->get(),
                                         [respond, name, size] {
                                             respond.ok_json({{"url", name}, {"size", size}});
                                         });
        });
    });
}

}  // namespace

ShellPlugin fs_plugin() {
    ShellPlugin p;
    p.name = "fs";
    p.on_command = [](ShellHandle& shell, CommandContext& ctx) {
        // Only read_file is handled here; everything else is left to other plugins.
        if (ctx.name != "read_file") return false;
        const auto& path_arg = ctx.args.value("path", nlohmann::json());
        if (!path_arg.is_string()) {
            ctx.respond.error("invalid args `path` for command `read_file`: expected a string");
            return true;
        }
        std::string path = path_arg.get<std::string>();
        const auto& options = ctx.args.value("options", nlohmann::json::object());
        if (options.is_object() && options.value("withdraw", false) == true) {
            // The page let go of what it opened at a ranged address: the address and the grant
            // behind it end, so neither reads anything any more.
            std::string_view address = RangedFiles::address_path_in(path);
            // The path must be exactly the URL that ranged_url_of builds for its address. Anything
            // else, including a path with no address part, is refused.
            if (address.empty() || shell.ranged_url_of(address) != path) {
                ctx.respond.error("no ranged address: " + path);
                return true;
            }
            // When the address was known, the read grant for its page path is withdrawn as well.
            // An address already withdrawn still answers ok with null.
            if (auto page_path = shell.ranged_files().withdraw(address))
                shell.read_grants().withdraw(*page_path);
            ctx.respond.ok_json(nullptr);
            return true;
        }
        // Only what the shell itself handed to the page may be read.
        auto disk = shell.read_grants().resolve(path);
        // Both checks must pass. The path must resolve through the read grants to a disk path, and
        // the caller's ACL must have an admits_path that accepts it. A missing admits_path forbids
        // the read.
        if (!disk || !ctx.acl.admits_path || !ctx.acl.admits_path(*disk)) {
            ctx.respond.error("forbidden path: " + path);
            return true;
        }
        // The responder is copied because the asynchronous tasks below outlive ctx.
        Responder respond = ctx.respond;
        // ranged is checked before inPlace, so options with both set true take the ranged route.
        if (options.is_object() && options.value("ranged", false) == true) {
            // The engine reads the file a slice at a time from a private address instead; the
            // page's web process also gets the open file, to read it in place (the address stays
            // for the engine's worker, which cannot reach the extension).
            hand_file_to_page(shell, ctx.label, path, respond, [shell, path](EmittedFile& file) {
                // Runs on the file pool with the opened file, registering it under a ranged
                // address whose URL becomes the answered name.
                return shell.ranged_url_of(shell.ranged_files().address_of(path, file));
            });
            return true;
        }
        if (options.is_object() && options.value("inPlace", false) == true) {
            // The page's web process reads the whole file itself from a descriptor handed over
            // for that one read: no byte crosses the loader. Its name is for that read only.
            hand_file_to_page(shell, ctx.label, path, respond, [](EmittedFile&) {
                // One counter serves all calls and threads, so each in-place read gets a distinct
                // name: read:1, read:2 and so on.
                static std::atomic<std::uint64_t> reads{0};
                return "read:" + std::to_string(++reads);
            });
            return true;
        }
        // The default route reads the whole file on the file pool and answers it as octet-stream
        // bytes.
        shell.spawn_file_task([path, respond, shell] {
            EmittedFile file = open_emitted_file(shell.read_grants(), path);
            if (!file) return respond.error(file.error);
            auto data = read_whole_file(file);
            if (!data) return respond.error("failed to read file at path: " + path);
            respond.ok_bytes(std::move(*data));
        });
        return true;
    };
    return p;
}

// ---------------------------------------------------------------------------------------------

namespace {

struct SingleInstanceState {
    // Shared by setup and on_run_event so the server outlives setup and can be closed at exit.
    std::unique_ptr<InstanceServer> server;
};

}  // namespace

ShellPlugin single_instance_plugin(SecondInstanceCallback callback, Claim claim) {
    ShellPlugin p;
    p.name = "single-instance";
    auto holder = std::make_shared<SingleInstanceState>();
    // Listening starts with the event loop; a later launch that connects before waits for it.
    auto listen_fd =
        std::make_shared<int>(claim.result == ClaimResult::First ? claim.listen_fd : -1);
    p.setup = [holder, callback, listen_fd](ShellHandle& shell, const nlohmann::json&) -> Status {
        if (*listen_fd < 0) return std::nullopt;
        std::weak_ptr<detail::ShellState> weak = shell.state();
        holder->server =
            InstanceServer::listen(std::exchange(*listen_fd, -1), [weak, callback](Handover h) {
                // A handover that arrives after the shell state is gone, or when no callback was
                // given, is dropped.
                auto state = weak.lock();
                if (!state || !callback) return;
                ShellHandle handle(state);
                // guarded turns an exception from the callback into a fatal stop of the event
                // loop.
                detail::guarded(*state, [&] {
                    callback(handle, std::move(h.arguments), std::move(h.working_directory));
                });
            });
        return std::nullopt;
    };
    p.on_run_event = [holder](ShellHandle&, const RunEvent& event) {
        // At Exit the server is destroyed, so no more handovers arrive.
        if (event.kind == RunEvent::Kind::Exit) holder->server.reset();
    };
    return p;
}

}  // namespace veskar::platform
