#include "asset_builder.hpp"

#include <brotli/encode.h>
#include <gumbo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "veskar/config/asset_table.hpp"
#include "veskar/config/page_policy.hpp"

namespace veskar::config::builder {
namespace {

struct GumboDeleter {
    void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

struct Edit {
    std::size_t at;
    std::size_t length;
    std::string text;
};

std::size_t offset_in(std::string_view buffer, const char* p) {
    return static_cast<std::size_t>(p - buffer.data());
}

void collect(const GumboNode* node, std::string_view buffer, std::vector<Edit>& edits,
             std::vector<std::string>* scripts) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& el = node->v.element;
    const std::string nonce_attr = "nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"";
    if (el.tag == GUMBO_TAG_STYLE && el.original_tag.length > 0) {
        const GumboAttribute* nonce = gumbo_get_attribute(&el.attributes, "nonce");
        if (nonce) {
            const std::size_t start = offset_in(buffer, nonce->original_name.data);
            const char* end = nonce->original_value.length > 0
                                  ? nonce->original_value.data + nonce->original_value.length
                                  : nonce->original_name.data + nonce->original_name.length;
            edits.push_back({start, offset_in(buffer, end) - start, nonce_attr});
        } else {
            const std::size_t tag_start = offset_in(buffer, el.original_tag.data);
            std::size_t close = tag_start + el.original_tag.length - 1;  // the ">"
            if (close > tag_start && buffer[close - 1] == '/') --close;
            edits.push_back({close, 0, " " + nonce_attr});
        }
    }
    if (el.tag == GUMBO_TAG_SCRIPT && scripts && el.original_tag.length > 0) {
        const std::size_t start = offset_in(buffer, el.original_tag.data) + el.original_tag.length;
        const std::size_t end = el.original_end_tag.length > 0
                                    ? offset_in(buffer, el.original_end_tag.data)
                                    : el.end_pos.offset;
        if (end > start) scripts->emplace_back(buffer.substr(start, end - start));
    }
    for (unsigned i = 0; i < el.children.length; ++i) {
        collect(static_cast<const GumboNode*>(el.children.data[i]), buffer, edits, scripts);
    }
}

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::optional<HashLayout> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
    const std::size_t n = keys.size();
    HashLayout layout;
    layout.seed = seed;
    const std::size_t pairs = (n + 4) / 5;
    layout.pairs.assign(pairs, {});
    std::vector<KeyHash> hashes;
    std::vector<std::vector<std::size_t>> groups(pairs);
    for (std::size_t i = 0; i < n; ++i) {
        hashes.push_back(hash_key(seed, keys[i]));
        groups[hashes.back().g % pairs].push_back(i);
    }
    std::vector<std::size_t> order(pairs);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return groups[a].size() > groups[b].size();
    });
    std::vector<std::optional<std::size_t>> slot_of(n);
    std::vector<std::uint32_t> tried;
    for (std::size_t g : order) {
        if (groups[g].empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                tried.clear();
                bool ok = true;
                for (std::size_t k : groups[g]) {
                    const std::uint32_t s = displaced_slot(hashes[k], {d1, d2}, n);
                    if (slot_of[s] || std::find(tried.begin(), tried.end(), s) != tried.end()) {
                        ok = false;
                        break;
                    }
                    tried.push_back(s);
                }
                if (!ok) continue;
                for (std::size_t j = 0; j < groups[g].size(); ++j) slot_of[tried[j]] = groups[g][j];
                layout.pairs[g] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    for (const auto& s : slot_of) layout.slots.push_back(*s);
    return layout;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
    return ss.str();
}

std::string_view as_chars(const std::vector<std::uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace

std::string prepare_html(std::string_view html, std::vector<std::string>* inline_scripts) {
    const std::string buffer(html);
    std::unique_ptr<GumboOutput, GumboDeleter> out(
        gumbo_parse_with_options(&kGumboDefaultOptions, buffer.data(), buffer.size()));
    if (!out) throw std::runtime_error("HTML parser failed");
    std::vector<Edit> edits;
    // The document node holds the root element (and any stray top-level nodes) as children.
    const GumboDocument& doc = out->document->v.document;
    for (unsigned i = 0; i < doc.children.length; ++i) {
        collect(static_cast<const GumboNode*>(doc.children.data[i]), buffer, edits, inline_scripts);
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    std::string result = buffer;
    for (const Edit& e : edits) result.replace(e.at, e.length, e.text);
    return result;
}

std::string fold_crlf(std::string_view text, bool fold_lone_cr) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i] == '\r' && fold_lone_cr ? '\n' : text[i]);
    }
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                                  static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::vector<std::uint8_t> brotli_encode(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               out.data())) {
        throw std::runtime_error("Brotli encoder failed");
    }
    out.resize(size);
    return out;
}

std::optional<HashLayout> build_perfect_hash(const std::vector<std::string>& keys) {
    if (keys.empty()) return HashLayout{};
    for (std::uint64_t i = 0; i < 100000; ++i) {
        if (auto layout = try_seed(keys, splitmix64(i))) return layout;
    }
    return std::nullopt;
}

TableInput read_dist(const std::filesystem::path& dist) {
    namespace fs = std::filesystem;
    TableInput in;
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        std::string key;
        for (const auto& part : fs::relative(e.path(), dist)) key += "/" + part.string();
        found.emplace_back(std::move(key), e.path());
    }
    std::sort(found.begin(), found.end());
    for (auto& [key, path] : found) {
        FileEntry f{key, read_file(path), {}};
        if (key.ends_with(".html")) {
            std::vector<std::string> scripts;
            f.content = prepare_html(f.content, &scripts);
            // Each page is meant to carry one style element; more or none still builds.
            std::size_t styles = 0;
            for (std::size_t at = f.content.find(kStyleNoncePlaceholder); at != std::string::npos;
                 at = f.content.find(kStyleNoncePlaceholder, at + 1)) {
                ++styles;
            }
            if (styles != 1) {
                std::cerr << "veskar-asset-builder: warning: " << key << " has " << styles
                          << " style elements\n";
            }
            PageEntry page{key, {}};
            for (const auto& s : scripts) page.sources.push_back(sha256_source(fold_crlf(s, true)));
            in.pages.push_back(std::move(page));
        }
        if (key.ends_with(".js")) in.globals.push_back(sha256_source(fold_crlf(f.content, false)));
        f.stream = brotli_encode(f.content);
        in.files.push_back(std::move(f));
    }
    return in;
}

std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (line >= 160) {
            out += "\"\n\"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            ++line;
        } else {
            static constexpr char kOct[] = "01234567";
            out += '\\';
            out += kOct[(c >> 6) & 7];
            out += kOct[(c >> 3) & 7];
            out += kOct[c & 7];
            line += 4;
        }
    }
    return out + "\"";
}

std::string emit_table(const TableInput& input, std::string_view function) {
    std::vector<std::string> file_keys, page_keys;
    for (const auto& f : input.files) file_keys.push_back(f.key);
    for (const auto& p : input.pages) page_keys.push_back(p.key);
    const auto files = build_perfect_hash(file_keys);
    const auto pages = build_perfect_hash(page_keys);
    if (!files || !pages) throw std::runtime_error("no perfect-hash seed found");

    // Round-trip every key through the same lookup the program uses before anything is written.
    std::vector<EmbeddedAsset> check_files;
    for (std::size_t idx : files->slots) {
        const auto& f = input.files[idx];
        check_files.push_back({f.key, f.stream});
    }
    const PerfectHashMap<EmbeddedAsset> fmap{files->seed, files->pairs, check_files};
    for (const auto& f : input.files) {
        const EmbeddedAsset* found = fmap.find(f.key);
        if (!found || found->key != f.key) throw std::runtime_error("lookup misses " + f.key);
        const auto decoded = brotli_decode(found->data);
        if (!decoded || as_chars(*decoded) != f.content) {
            throw std::runtime_error("stream does not round-trip: " + f.key);
        }
    }
    std::vector<PageScriptHashes> check_pages;
    for (std::size_t idx : pages->slots) check_pages.push_back({input.pages[idx].key, {}});
    const PerfectHashMap<PageScriptHashes> pmap{pages->seed, pages->pairs, check_pages};
    for (const auto& p : input.pages) {
        const PageScriptHashes* found = pmap.find(p.key);
        if (!found || found->key != p.key) throw std::runtime_error("page lookup misses " + p.key);
    }

    std::ostringstream o;
    o << "// Generated by the asset-table builder; do not edit.\n"
         "#include \"veskar/config/asset_table.hpp\"\n\n"
         "namespace veskar::config {\nnamespace {\n\n";
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const auto& s = input.files[i].stream;
        o << "constexpr unsigned char kStream" << i << "[" << s.size() + 1 << "] =\n"
          << cpp_literal(as_chars(s)) << ";\n";
    }
    const auto pairs = [&](const char* name, const HashLayout& l) {
        if (l.pairs.empty()) return;
        o << "constexpr DisplacementPair " << name << "[] = {";
        for (const auto& p : l.pairs) o << "{" << p.d1 << "u, " << p.d2 << "u}, ";
        o << "};\n";
    };
    pairs("kFilePairs", *files);
    pairs("kPagePairs", *pages);
    if (!input.files.empty()) {
        o << "constexpr EmbeddedAsset kFiles[] = {\n";
        for (std::size_t idx : files->slots) {
            o << "    {" << cpp_literal(input.files[idx].key) << ", {kStream" << idx << ", "
              << input.files[idx].stream.size() << "}},\n";
        }
        o << "};\n";
    }
    const auto sources = [&](const std::string& name, const std::vector<std::string>& list) {
        if (list.empty()) return;
        o << "constexpr HashSource " << name << "[] = {\n";
        for (const auto& s : list) o << "    {HashKind::script, " << cpp_literal(s) << "},\n";
        o << "};\n";
    };
    sources("kGlobal", input.globals);
    for (std::size_t i = 0; i < input.pages.size(); ++i) {
        sources("kPage" + std::to_string(i), input.pages[i].sources);
    }
    if (!input.pages.empty()) {
        o << "constexpr PageScriptHashes kPages[] = {\n";
        for (std::size_t idx : pages->slots) {
            o << "    {" << cpp_literal(input.pages[idx].key) << ", ";
            if (input.pages[idx].sources.empty()) {
                o << "{}";
            } else {
                o << "kPage" << idx;
            }
            o << "},\n";
        }
        o << "};\n";
    }
    const auto span = [](bool present, const char* name) {
        return present ? std::string(name) : std::string("{}");
    };
    o << "\n}  // namespace\n\nconst AssetTable& " << function << "() {\n"
      << "    static constexpr AssetTable table{\n"
      << "        {" << files->seed << "ull, " << span(!files->pairs.empty(), "kFilePairs") << ", "
      << span(!input.files.empty(), "kFiles") << "},\n"
      << "        " << span(!input.globals.empty(), "kGlobal") << ",\n"
      << "        {" << pages->seed << "ull, " << span(!pages->pairs.empty(), "kPagePairs") << ", "
      << span(!input.pages.empty(), "kPages") << "},\n"
      << "    };\n    return table;\n}\n\n}  // namespace veskar::config\n";
    return o.str();
}

}  // namespace veskar::config::builder
