/*
 * Rewrites a page's content security policy around the page itself: the policy text is parsed into
 * ordered directives, each nonce placeholder in the page body gets a fresh nonce, and those nonces
 * plus the page's script and style hash sources are appended to script-src and style-src before
 * the directives are joined back into header text. make_nonce supplies 128 random bits written in
 * decimal. with_connect_source uses the same parse and join to add one source to connect-src,
 * seeding a missing connect-src from default-src.
 */
#include "veskar/config/page_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace veskar::config {
namespace {

// One parsed directive: its name, then its source words in the order the policy gave them.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Returns a view into the argument, so the result is only valid while the caller's text lives.
std::string_view trim(std::string_view s) {
    const auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Directives keep the policy's order; a repeated name keeps its place and takes the later list.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t start = 0;
    // Using <= lets the text after the last ';' be read even when it is empty; start = end + 1
    // then passes size() and ends the loop. For "a x;;b" the pieces are "a x", "" (skipped) and
    // "b".
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view piece = trim(policy.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        std::vector<std::string> words;
        std::size_t w = 0;
        // Splits on single spaces: "a  b" yields the words "a", "" and "b", and the empty word is
        // kept as a source.
        while (w <= piece.size()) {
            std::size_t blank = piece.find(' ', w);
            if (blank == std::string_view::npos) blank = piece.size();
            words.emplace_back(piece.substr(w, blank - w));
            w = blank + 1;
        }
        // The loop above always adds at least one word, and the trimmed piece cannot start with a
        // space, so the first word is a non-empty name.
        Directive d{words.front(), {words.begin() + 1, words.end()}};
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const Directive& x) { return x.name == d.name; });
        if (same != out.end()) {
            same->sources = std::move(d.sources);
        } else {
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Replaces each placeholder left to right with its own call to nonce and returns the nonces in
// that order. Moving pos past the inserted text stops the scan from searching inside a nonce just
// written.
std::vector<std::string> fill_placeholders(std::string& text, std::string_view placeholder,
                                           const std::function<std::string()>& nonce) {
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        nonces.push_back(nonce());
        text.replace(pos, placeholder.size(), nonces.back());
        pos += nonces.back().size();
    }
    return nonces;
}

// Does nothing when there are no nonces and no hash of this kind, so a page without them leaves
// the directive as parsed, or absent. Otherwise a missing directive is appended at the end, gains
// 'self' once, then one 'nonce-N' source per nonce, then each matching hash source.
void extend(std::vector<Directive>& directives, std::string_view name,
            const std::vector<std::string>& nonces, const std::vector<HashSource>& hashes,
            HashKind kind) {
    const bool any_hash = std::any_of(hashes.begin(), hashes.end(),
                                      [&](const HashSource& h) { return h.kind == kind; });
    if (nonces.empty() && !any_hash) return;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back({std::string(name), {}});
        it = directives.end() - 1;
    }
    auto& src = it->sources;
    if (std::find(src.begin(), src.end(), "'self'") == src.end()) src.emplace_back("'self'");
    for (const auto& n : nonces) src.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) {
        if (h.kind == kind) src.emplace_back(h.source);
    }
}

// Digits come out least significant first and are reversed: 305 gives "503", then "305". Zero
// needs its own case because the loop would not run.
std::string to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string digits;
    while (v != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace

// getrandom may return fewer bytes than asked, so the loop keeps filling from got onward and
// retries after EINTR. The 16 bytes are packed big-endian into 128 bits; the decimal result has no
// leading zeros, so its length varies, up to 39 digits.
std::string make_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a random source no page may be sent with a guessable nonce.
            throw std::runtime_error("system random source unavailable");
        }
        got += static_cast<std::size_t>(n);
    }
    unsigned __int128 v = 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    return to_decimal(v);
}

namespace {

// Joins directives with "; " and sources with single spaces. A directive with no sources is
// written as its name alone, e.g. "img-src".
std::string policy_text(const std::vector<Directive>& directives) {
    std::string text;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        if (i != 0) text += "; ";
        text += directives[i].name;
        for (const auto& s : directives[i].sources) {
            text += ' ';
            text += s;
        }
    }
    return text;
}

}  // namespace

std::string with_connect_source(std::string_view policy, std::string_view source) {
    std::vector<Directive> directives = parse_policy(policy);
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const Directive& d) { return d.name == "connect-src"; });
    if (it == directives.end()) {
        // Without its own list, connect-src falls back to default-src: start from that.
        auto fallback = std::find_if(directives.begin(), directives.end(),
                                     [](const Directive& d) { return d.name == "default-src"; });
        std::vector<std::string> sources;
        if (fallback != directives.end()) sources = fallback->sources;
        // 'none' is dropped because the list is about to gain a real source.
        sources.erase(std::remove(sources.begin(), sources.end(), "'none'"), sources.end());
        directives.push_back({"connect-src", std::move(sources)});
        it = directives.end() - 1;
    }
    // Adds the source only if it is not already listed, so repeated calls do not duplicate it.
    if (std::find(it->sources.begin(), it->sources.end(), source) == it->sources.end())
        it->sources.emplace_back(source);
    return policy_text(directives);
}

// Script placeholders are all filled before style placeholders, so the nonce function is called
// for scripts first. The hash sources come from assets for this page's key, and the returned
// header is the full rebuilt policy.
SecuredPage secure_page(std::string_view page, std::string_view key, std::string_view policy,
                        const EmbeddedAssets& assets, const std::function<std::string()>& nonce) {
    SecuredPage out{std::string(page), {}};
    std::vector<Directive> directives = parse_policy(policy);
    const std::vector<HashSource> hashes = assets.hashes_for_page(key);

    const auto script_nonces = fill_placeholders(out.body, kScriptNoncePlaceholder, nonce);
    extend(directives, "script-src", script_nonces, hashes, HashKind::script);
    const auto style_nonces = fill_placeholders(out.body, kStyleNoncePlaceholder, nonce);
    extend(directives, "style-src", style_nonces, hashes, HashKind::style);

    out.header = policy_text(directives);
    return out;
}

}  // namespace veskar::config
