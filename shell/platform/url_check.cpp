#include "url_check.hpp"

#include <glib.h>

namespace veskar::platform {

bool open_target_allowed(std::string_view target, std::string_view pattern) {
    std::string pat(pattern);
    std::string text(target);
    // GLib wants UTF-8; anything else cannot be a web, mail or telephone address.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    if (text.find('\0') != std::string::npos) return false;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GRegex) regex = g_regex_new(pat.c_str(), static_cast<GRegexCompileFlags>(0),
                                          static_cast<GRegexMatchFlags>(0), &error);
    if (!regex) return false;
    return g_regex_match(regex, text.c_str(), static_cast<GRegexMatchFlags>(0), nullptr);
}

}  // namespace veskar::platform
