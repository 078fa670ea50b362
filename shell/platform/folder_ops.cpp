/*
 * Turns the page's folder requests into FolderAccess calls, and each result into a FolderReply
 * holding a fault, a JSON value or raw bytes. A request is an op name, a JSON argument object and
 * a separate byte payload. Stream ops (write, truncate, close, abort) need only a stream id. Every
 * other op first needs a folder path made of a root id and names, and all but "files" and "list"
 * also need one entry name. Names cross as text or, when their bytes are not UTF-8, as base64
 * under "raw", so a name from folder_name_json can be sent back through name_arg unchanged.
 * Malformed arguments give TypeError, and an unknown op gives NotSupportedError.
 */
#include "folder_ops.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace veskar::platform {

namespace {

// A larger requested "length" is clamped to this 8 MiB bound, not refused.
constexpr std::size_t kMaxRead = 8u << 20;

// A name crosses as text, or as {"raw": base64} when its bytes are not UTF-8.
std::optional<std::string> name_arg(const nlohmann::json& value) {
    // Any other shape, such as a number or an object without a string "raw", gives nothing, and
    // callers report that as TypeError.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("raw") && value["raw"].is_string()) {
        gsize length = 0;
        std::string text = value["raw"].get<std::string>();
        g_autofree guchar* bytes = g_base64_decode(text.c_str(), &length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    return std::nullopt;
}

std::optional<FolderPath> path_arg(const nlohmann::json& args) {
    // "root" must be a string. A missing "path" counts as an empty list, which names the chosen
    // folder itself. One bad name in the list fails the whole path.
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

// A missing, negative, fractional or non-number value reads as 0. So a write without "position"
// goes to offset 0, and a read without "length" asks for 0 bytes.
std::uint64_t number_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

// Only a JSON true counts; the string "true" or the number 1 give false.
bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_boolean() && v.get<bool>();
}

std::string string_arg(const nlohmann::json& args, const char* key) {
    const auto& v = args.value(key, nlohmann::json());
    return v.is_string() ? v.get<std::string>() : std::string();
}

FolderReply status_reply(FolderStatus status) {
    FolderReply reply;
    reply.fault = std::move(status);
    return reply;
}

FolderReply fault_reply(std::string name, std::string message) {
    return status_reply(FolderFault{std::move(name), std::move(message)});
}

// Returns an empty string when stat succeeded, otherwise the fault's name.
std::string fault_name(const FolderResult<FileFacts>& facts) {
    const auto* f = std::get_if<FolderFault>(&facts);
    return f ? f->name : std::string();
}

FolderReply json_reply(nlohmann::json value) {
    FolderReply reply;
    reply.json = std::move(value);
    return reply;
}

// "files": new files in one folder, their bytes one after another in `bytes`; answers a status
// per file (null, or the failure's name and message).
FolderReply new_files_reply(FolderAccess& folders, const FolderPath& dir,
                            const nlohmann::json& args, std::string_view bytes) {
    // names and sizes are parallel arrays: entry i names the file whose bytes are the next
    // sizes[i] bytes of the payload.
    const auto& names = args.value("names", nlohmann::json());
    const auto& sizes = args.value("sizes", nlohmann::json());
    if (!names.is_array() || !sizes.is_array() || names.size() != sizes.size())
        return fault_reply("TypeError", "invalid folder arguments");
    std::vector<FolderAccess::NewFile> files;
    files.reserve(names.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto name = name_arg(names[i]);
        if (!name || !sizes[i].is_number_unsigned())
            return fault_reply("TypeError", "invalid folder arguments");
        auto size = sizes[i].get<std::uint64_t>();
        // at never exceeds bytes.size(), because each earlier size passed this check, so the
        // subtraction cannot wrap. For a 10-byte payload, sizes [4, 6] give bytes 0–3 and 4–9.
        // Sizes [4, 7] fail on the second entry, and nothing is written because every check
        // finishes before write_new_files. Bytes after the last size are ignored.
        if (size > bytes.size() - at) return fault_reply("TypeError", "invalid folder arguments");
        // Each NewFile holds a view into `bytes`, which must stay alive until write_new_files
        // returns.
        files.push_back({std::move(*name), bytes.substr(at, size)});
        at += size;
    }
    nlohmann::json out = nlohmann::json::array();
    // Statuses arrive in file order; null marks a file that was written.
    for (auto& status : folders.write_new_files(dir, files)) {
        if (status)
            out.push_back({{"name", status->name}, {"message", status->message}});
        else
            out.push_back(nullptr);
    }
    return json_reply(std::move(out));
}

}  // namespace

nlohmann::json folder_name_json(const std::string& name) {
    // A valid UTF-8 name is returned as a plain string. Otherwise the object carries a lossy name
    // for display and the exact bytes in base64 under "raw", the shape name_arg accepts back.
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
    g_autofree char* shown = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    g_autofree char* raw =
        g_base64_encode(reinterpret_cast<const guchar*>(name.data()), name.size());
    return nlohmann::json{{"name", shown}, {"raw", raw}};
}

FolderReply run_folder_op(FolderAccess& folders, std::string_view op, const nlohmann::json& args,
                          std::string_view bytes) {
    if (!args.is_object()) return fault_reply("TypeError", "invalid folder arguments");
    // These ops act on an already open stream, so no folder path is parsed for them.
    if (op == "write" || op == "truncate" || op == "close" || op == "abort") {
        std::string stream = string_arg(args, "stream");
        if (op == "write")
            return status_reply(folders.write(stream, number_arg(args, "position"), bytes));
        if (op == "truncate")
            return status_reply(folders.truncate(stream, number_arg(args, "size")));
        if (op == "close") {
            // The last bytes may come with the close: one call for a small file's whole content.
            if (!bytes.empty()) {
                // If this last write fails, its fault is returned and close is not called.
                if (auto bad = folders.write(stream, number_arg(args, "position"), bytes))
                    return status_reply(std::move(bad));
            }
            return status_reply(folders.close(stream));
        }
        return status_reply(folders.abort(stream));
    }
    auto dir = path_arg(args);
    if (!dir) return fault_reply("TypeError", "invalid folder arguments");
    if (op == "files") return new_files_reply(folders, *dir, args, bytes);
    if (op == "list") {
        auto listed = folders.list(*dir);
        if (auto* f = std::get_if<FolderFault>(&listed)) return status_reply(*f);
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : std::get<0>(listed)) {
            nlohmann::json item = folder_name_json(e.name);
            // folder_name_json returns a bare string for a UTF-8 name. Wrapping it keeps every
            // list item an object with "name" and "kind".
            if (!item.is_object()) item = nlohmann::json{{"name", item}};
            item["kind"] = e.kind == EntryKind::Directory ? "directory" : "file";
            out.push_back(std::move(item));
        }
        return json_reply(std::move(out));
    }
    auto name = name_arg(args.value("name", nlohmann::json()));
    if (!name) return fault_reply("TypeError", "invalid folder arguments");
    bool create = flag_arg(args, "create");
    if (op == "dir") return status_reply(folders.directory(*dir, *name, create));
    if (op == "file") {
        // On success the reply is {"exists": bool}, and any stat fault, not only a missing entry,
        // reads as false.
        auto status = folders.file(*dir, *name, create);
        if (status) return status_reply(std::move(status));
        // Whether the name holds a file yet: a created one has none until its stream closes.
        return json_reply({{"exists", fault_name(folders.stat(*dir, *name)) == ""}});
    }
    if (op == "remove")
        return status_reply(folders.remove(*dir, *name, flag_arg(args, "recursive")));
    if (op == "stat") {
        auto facts = folders.stat(*dir, *name);
        if (auto* f = std::get_if<FolderFault>(&facts)) return status_reply(*f);
        const auto& got = std::get<FileFacts>(facts);
        return json_reply({{"size", got.size}, {"modified", got.modified_ms}});
    }
    if (op == "read") {
        // A missing "offset" reads as 0, so the read starts at the beginning of the file.
        auto length = std::min<std::uint64_t>(number_arg(args, "length"), kMaxRead);
        auto data = folders.read(*dir, *name, number_arg(args, "offset"), length);
        if (auto* f = std::get_if<FolderFault>(&data)) return status_reply(*f);
        FolderReply reply;
        reply.bytes = std::move(std::get<std::string>(data));
        reply.is_bytes = true;
        return reply;
    }
    if (op == "open") {
        auto opened = folders.open_stream(*dir, *name, flag_arg(args, "keep"));
        if (auto* f = std::get_if<FolderFault>(&opened)) return status_reply(*f);
        const auto& got = std::get<OpenedStream>(opened);
        return json_reply({{"stream", got.id}, {"size", got.size}});
    }
    // Reached for any op name not matched above, including an empty one.
    return fault_reply("NotSupportedError", std::string(op) + " is not offered");
}

}  // namespace veskar::platform
