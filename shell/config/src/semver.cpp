/*
 * Parses a semantic-version string into a SemanticVersion and throws VersionError, quoting the
 * whole input, on any flaw. parse_semantic_version first splits off build metadata at the first
 * '+', then pre-release at the first '-' of what remains, and checks both parts with
 * check_identifiers. It then requires exactly three dot-separated numbers, each read by
 * parse_number.
 */
#include <charconv>

#include "veskar/config/app_context.hpp"

namespace veskar::config {
namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::uint64_t parse_number(std::string_view s, std::string_view text) {
    std::uint64_t v = 0;
    // A lone "0" passes, but "01" or "007" is refused. from_chars reports a value above the 64-bit
    // range as an error, so overflow is refused too, as is a trailing character such as the "x" in
    // "1x".
    const bool leading_zero = s.size() > 1 && s.front() == '0';
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || leading_zero || ec != std::errc{} || end != s.data() + s.size()) {
        throw VersionError("invalid semantic version \"" + std::string(text) + "\"");
    }
    return v;
}

// Dot-separated identifiers; numeric ones without leading zeros where `numeric_rule` holds.
void check_identifiers(std::string_view s, bool numeric_rule, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        const std::string_view id =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        bool all_digits = !id.empty();
        for (char c : id) {
            if (!is_ident_char(c))
                throw VersionError("invalid semantic version \"" + std::string(text) + "\"");
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // An empty identifier, as in "1.0.0-" or "1.0.0-a..b", is refused under both rules. A
        // digits-only identifier with a leading zero, such as "01", is refused only in the
        // pre-release part, because build metadata is checked with numeric_rule false.
        if (id.empty() || (numeric_rule && all_digits && id.size() > 1 && id.front() == '0')) {
            throw VersionError("invalid semantic version \"" + std::string(text) + "\"");
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // '+' is split off before '-' so a dash inside build metadata stays there. For
    // "1.2.3-rc.1+exp-7", build metadata is "exp-7", pre-release is "rc.1" and the core is
    // "1.2.3".
    const std::size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        v.buildMetadata = std::string(core.substr(plus + 1));
        check_identifiers(v.buildMetadata, false, text);
        core = core.substr(0, plus);
    }
    const std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        v.preRelease = std::string(core.substr(dash + 1));
        check_identifiers(v.preRelease, true, text);
        core = core.substr(0, dash);
    }
    const std::size_t d1 = core.find('.');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
        core.find('.', d2 + 1) != std::string_view::npos) {
        throw VersionError("invalid semantic version \"" + std::string(text) + "\"");
    }
    v.major = parse_number(core.substr(0, d1), text);
    v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = parse_number(core.substr(d2 + 1), text);
    return v;
}

}  // namespace veskar::config
