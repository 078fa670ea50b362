/*
 * Picks a MIME type for a served file from its path and the first bytes of its body.
 * content_type_for first asks detect_signature, which walks a fixed table of byte signatures and
 * returns the first match. Otherwise it falls back to type_for_extension on the path's last
 * extension; paths ending in ".svg" skip the byte check. The helpers test bytes at fixed offsets
 * and check the body length first, so a short or empty body fails to match instead of being read
 * past its end.
 */
#include "veskar/config/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace veskar::config {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Compares magic.size() bytes starting at `offset`. Example: starts_with(b, "ustar", 257) needs at
// least 262 bytes, or it returns false.
bool starts_with(Bytes b, std::string_view magic, std::size_t offset = 0) {
    if (b.size() < offset + magic.size()) return false;
    return std::memcmp(b.data() + offset, magic.data(), magic.size()) == 0;
}

// Searches only the first `limit` bytes, or the whole body when it is shorter. The bytes are
// viewed as chars without copying.
bool contains(Bytes b, std::string_view needle, std::size_t limit) {
    const std::size_t n = std::min(b.size(), limit);
    const auto* first = reinterpret_cast<const char*>(b.data());
    return std::string_view(first, n).find(needle) != std::string_view::npos;
}

// The eight-byte prefix is tried first; after that, "PK" must be followed by one of three two-byte
// pairs. The size test makes b[2] and b[3] readable.
bool is_zip(Bytes b) {
    if (starts_with(b, "PK00PK\x03\x04")) return true;
    if (!starts_with(b, "PK") || b.size() < 4) return false;
    return (b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8);
}

// ZIP containers whose first stored entry names what they are.
bool zip_mimetype(Bytes b, std::string_view type) {
    // Needs the local-header magic, the text "mimetype" at offset 30 and the expected type right
    // after it. The type starts at 38, which is 30 plus the eight letters of "mimetype".
    return starts_with(b, "PK\x03\x04") && starts_with(b, "mimetype", 30) &&
           starts_with(b, type, 38);
}

// A ZIP with one of two package file names at offset 30 whose first 8192 bytes mention the given
// folder ("word/", "xl/" or "ppt/"). This is how the three Office rows tell their formats apart.
bool ooxml(Bytes b, std::string_view part) {
    return starts_with(b, "PK\x03\x04") &&
           (starts_with(b, "[Content_Types].xml", 30) || starts_with(b, "_rels/.rels", 30)) &&
           contains(b, part, 8192);
}

// Folds only ASCII letters to upper case on both sides, so "<!doctype html" matches "<!DOCTYPE
// HTML". Running past the end of the body fails the match.
bool iequals_prefix(Bytes b, std::size_t at, std::string_view word) {
    if (b.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = static_cast<char>(b[at + i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        char w = word[i];
        if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 'a' + 'A');
        if (c != w) return false;
    }
    return true;
}

// Index of the first byte that is not a tab, line feed, form feed, carriage return or space. It is
// b.size() when the body is empty or all blank.
std::size_t skip_blank(Bytes b) {
    std::size_t i = 0;
    while (i < b.size() &&
           (b[i] == '\t' || b[i] == '\n' || b[i] == '\f' || b[i] == '\r' || b[i] == ' ')) {
        ++i;
    }
    return i;
}

bool is_html(Bytes b) {
    static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                               "<HTML",
                                                               "<HEAD",
                                                               "<SCRIPT",
                                                               "<IFRAME",
                                                               "<H1",
                                                               "<DIV",
                                                               "<FONT",
                                                               "<TABLE",
                                                               "<A",
                                                               "<STYLE",
                                                               "<TITLE",
                                                               "<B",
                                                               "<BODY",
                                                               "<BR",
                                                               "<P",
                                                               "<!--"};
    // Leading blanks are skipped once, and every tag is tried at that same position.
    const std::size_t at = skip_blank(b);
    for (std::string_view tag : kTags) {
        if (!iequals_prefix(b, at, tag)) continue;
        const std::size_t end = at + tag.size();
        // A tag counts only when a space or ">" follows it. Example: for "<BODY>", the earlier
        // "<B" row sees "O" and is skipped, and then "<BODY" matches. A tag at the very end of the
        // body is rejected because end equals the size.
        if (end < b.size() && (b[end] == ' ' || b[end] == '>')) return true;
    }
    return false;
}

bool is_xml(Bytes b) {
    std::size_t at = skip_blank(b);
    const Bytes rest = b.subspan(at);
    // After leading blanks, one optional leading mark is stepped over (three bytes for the first,
    // two for either of the others). Only then is "<?xml" matched, ignoring case.
    if (starts_with(rest, "\xEF\xBB\xBF")) {
        at += 3;
    } else if (starts_with(rest, "\xFF\xFE") || starts_with(rest, "\xFE\xFF")) {
        at += 2;
    }
    return iequals_prefix(b, at, "<?xml");
}

// Needs "ftyp" at offset 4 and the brand at offset 8, so a four-letter brand needs a 12-byte body.
// The generic "ftyp" row for video/mp4 comes after the avif, heif and quicktime rows, so these
// brands win.
bool is_mp4_like(Bytes b, std::string_view brand) {
    return starts_with(b, "ftyp", 4) && starts_with(b, brand, 8);
}

// Needs at least 262 bytes; shorter bodies, including small text files, never match.
bool is_tar(Bytes b) { return starts_with(b, "ustar", 257); }

// "RIFF" at the start and the form name at offset 8; the four bytes in between are not examined.
bool is_riff(Bytes b, std::string_view form) {
    return starts_with(b, "RIFF") && starts_with(b, form, 8);
}

// A plain function pointer keeps the table constexpr; the captureless lambdas below convert to it.
struct Signature {
    bool (*match)(Bytes);
    std::string_view type;
};

using namespace std::literals;

// Fixed order; the first match wins. ZIP-based formats precede plain ZIP; text formats come last.
constexpr std::array kSignatures = {
    // programs and certificates
    Signature{[](Bytes b) { return starts_with(b, "\0asm\x01\0\0\0"sv); }, "application/wasm"},
    Signature{[](Bytes b) {
                  // The literal is split after the hex escape because "E" and "F" are hex digits
                  // and would otherwise be read into the escape.
                  return starts_with(b,
                                     "\x7F"
                                     "ELF"sv);
              },
              "application/x-executable"},
    Signature{[](Bytes b) { return starts_with(b, "MZ"sv); },
              "application/vnd.microsoft.portable-executable"},
    Signature{[](Bytes b) { return starts_with(b, "\xCA\xFE\xBA\xBE"sv); }, "application/java"},
    Signature{[](Bytes b) { return starts_with(b, "dex\n"sv); }, "application/vnd.android.dex"},
    Signature{[](Bytes b) { return starts_with(b, "-----BEGIN CERTIFICATE-----"sv); },
              "application/x-x509-ca-cert"},
    // images
    Signature{[](Bytes b) { return starts_with(b, "\x89PNG"sv); }, "image/png"},
    Signature{[](Bytes b) { return starts_with(b, "\xFF\xD8\xFF"sv); }, "image/jpeg"},
    Signature{[](Bytes b) { return starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv); },
              "image/gif"},
    Signature{[](Bytes b) { return is_riff(b, "WEBP"sv); }, "image/webp"},
    Signature{[](Bytes b) { return starts_with(b, "BM"sv) && b.size() > 14; }, "image/bmp"},
    Signature{[](Bytes b) { return starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv); },
              "image/tiff"},
    Signature{[](Bytes b) { return starts_with(b, "\0\0\x01\0"sv); }, "image/vnd.microsoft.icon"},
    Signature{[](Bytes b) { return is_mp4_like(b, "avif"sv); }, "image/avif"},
    Signature{[](Bytes b) { return is_mp4_like(b, "heic"sv) || is_mp4_like(b, "mif1"sv); },
              "image/heif"},
    Signature{[](Bytes b) {
                  // A body starting with either prefix is typed image/jxl; both prefixes are
                  // tested from offset 0.
                  return starts_with(b, "\0\0\0\x0CJXL \r\n\x87\n"sv) ||
                         starts_with(b, "\xFF\x0A"sv);
              },
              "image/jxl"},
    Signature{[](Bytes b) { return starts_with(b, "8BPS"sv); }, "image/vnd.adobe.photoshop"},
    // video and audio
    Signature{[](Bytes b) { return is_mp4_like(b, "qt  "sv); }, "video/quicktime"},
    Signature{[](Bytes b) { return starts_with(b, "ftyp"sv, 4); }, "video/mp4"},
    Signature{[](Bytes b) { return starts_with(b, "\x1A\x45\xDF\xA3"sv); }, "video/x-matroska"},
    Signature{[](Bytes b) { return is_riff(b, "AVI "sv); }, "video/x-msvideo"},
    Signature{[](Bytes b) { return starts_with(b, "FLV\x01"sv); }, "video/x-flv"},
    Signature{[](Bytes b) { return starts_with(b, "ID3"sv) || starts_with(b, "\xFF\xFB"sv); },
              "audio/mpeg"},
    Signature{[](Bytes b) { return starts_with(b, "OggS"sv); }, "audio/ogg"},
    Signature{[](Bytes b) { return starts_with(b, "fLaC"sv); }, "audio/x-flac"},
    Signature{[](Bytes b) { return is_riff(b, "WAVE"sv); }, "audio/x-wav"},
    Signature{[](Bytes b) { return starts_with(b, "MThd"sv); }, "audio/midi"},
    // fonts
    Signature{[](Bytes b) { return starts_with(b, "wOFF"sv); }, "application/font-woff"},
    Signature{[](Bytes b) { return starts_with(b, "wOF2"sv); }, "application/font-woff"},
    Signature{[](Bytes b) { return starts_with(b, "\0\x01\0\0\0"sv); }, "application/font-sfnt"},
    Signature{[](Bytes b) { return starts_with(b, "OTTO\0"sv); }, "application/font-sfnt"},
    // documents and e-books (ZIP-based ones before plain ZIP)
    Signature{[](Bytes b) { return starts_with(b, "%PDF"sv); }, "application/pdf"},
    Signature{[](Bytes b) { return starts_with(b, "{\\rtf"sv); }, "application/rtf"},
    Signature{[](Bytes b) { return ooxml(b, "word/"sv); },
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    Signature{[](Bytes b) { return ooxml(b, "xl/"sv); },
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    Signature{[](Bytes b) { return ooxml(b, "ppt/"sv); },
              "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    Signature{[](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"sv); },
              "application/vnd.oasis.opendocument.text"},
    Signature{
        [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"sv); },
        "application/vnd.oasis.opendocument.spreadsheet"},
    Signature{[](Bytes b) { return zip_mimetype(b, "application/epub+zip"sv); },
              "application/epub+zip"},
    Signature{[](Bytes b) { return starts_with(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv); },
              "application/x-ole-storage"},
    // archives
    Signature{is_zip, "application/zip"},
    Signature{is_tar, "application/x-tar"},
    Signature{[](Bytes b) { return starts_with(b, "Rar!\x1A\x07"sv); }, "application/vnd.rar"},
    Signature{[](Bytes b) { return starts_with(b, "\x1F\x8B\x08"sv); }, "application/gzip"},
    Signature{[](Bytes b) { return starts_with(b, "BZh"sv); }, "application/x-bzip2"},
    Signature{[](Bytes b) { return starts_with(b, "7z\xBC\xAF\x27\x1C"sv); },
              "application/x-7z-compressed"},
    Signature{[](Bytes b) {
                  // Split for the same reason as the ELF row: "7" is a hex digit and would join
                  // the escape.
                  return starts_with(b,
                                     "\xFD"
                                     "7zXZ\0"sv);
              },
              "application/x-xz"},
    Signature{[](Bytes b) { return starts_with(b, "\x28\xB5\x2F\xFD"sv); }, "application/zstd"},
    Signature{[](Bytes b) { return starts_with(b, "MSCF"sv); },
              "application/vnd.ms-cab-compressed"},
    Signature{[](Bytes b) { return starts_with(b, "\x1F\x9D"sv) || starts_with(b, "\x1F\xA0"sv); },
              "application/x-compress"},
    Signature{[](Bytes b) { return starts_with(b, "LZIP"sv); }, "application/x-lzip"},
    Signature{[](Bytes b) { return starts_with(b, "\xED\xAB\xEE\xDB"sv); }, "application/x-rpm"},
    Signature{[](Bytes b) { return starts_with(b, "!<arch>\n"sv); }, "application/x-unix-archive"},
    Signature{[](Bytes b) { return starts_with(b, "SQLite format 3\0"sv); },
              "application/vnd.sqlite3"},
    Signature{[](Bytes b) {
                  // 0x8001 is 32769 and 0x8801 is 34817, so a body needs at least 32774 bytes
                  // before this row can match.
                  return starts_with(b, "CD001"sv, 0x8001) || starts_with(b, "CD001"sv, 0x8801);
              },
              "application/x-iso9660-image"},
    // text formats
    Signature{is_html, "text/html"},
    Signature{is_xml, "text/xml"},
};

}  // namespace

// Returns the type of the first matching row in table order. It returns nothing when no row
// matches, which includes an empty body.
std::optional<std::string_view> detect_signature(std::span<const std::uint8_t> bytes) {
    for (const Signature& s : kSignatures) {
        if (s.match(bytes)) return s.type;
    }
    return std::nullopt;
}

// The match is exact and case-sensitive on the extension without its dot, so "JS" is not found.
std::string_view type_for_extension(std::string_view ext) {
    struct Row {
        std::string_view ext, type;
    };
    static constexpr std::array<Row, 15> kTable = {{
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
    }};
    // Tested ahead of the table, with the same exact comparison.
    if (ext == "txt") return "text/plain";
    for (const Row& r : kTable) {
        if (r.ext == ext) return r.type;
    }
    // Every unlisted extension falls back here, including an empty one and a path without any dot.
    return "text/html";
}

// Example: "app.js" whose body starts with "<!DOCTYPE html>" comes back as text/html from its
// signature, not text/javascript. "logo.svg" skips detection and gets image/svg+xml.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> body) {
    const std::size_t dot = path.rfind('.');
    // Text after the last dot, or the whole path when there is none. Example: "a.tar.gz" gives
    // "gz", which the table lacks; "dir.v2/file" gives "v2/file".
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    // An SVG body starting with "<?xml" would otherwise be typed text/xml, so the extension
    // decides for these paths.
    if (!path.ends_with(".svg")) {
        const auto sig = detect_signature(body);
        if (sig && *sig != "text/plain") return *sig;
    }
    return type_for_extension(ext);
}

}  // namespace veskar::config
