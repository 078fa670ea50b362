// libFuzzer target: request addresses through the page server, and page calls through the
// permission check (key, window label, page address), over the fixture table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixture_table.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/page_server.hpp"
#include "veskar/config/permission_table.hpp"

namespace {

using namespace veskar::config;

const AppContext& context() {
    static const AppContext ctx = build_app_context(fixture_asset_table());
    return ctx;
}

// Splits at NUL bytes into up to three parts.
void split3(std::string_view in, std::string_view out[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t nul = in.find('\0');
        out[i] = in.substr(0, nul);
        in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const AppContext& ctx = context();
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const std::string url = std::string(kPrivateOrigin) + "/" + std::string(rest);
        const PageResponse r = serve_page_request(ctx, url);
        if (r.status != 200 && r.status != 500) __builtin_trap();
        serve_page_request(ctx, rest);
    } else {
        std::string_view parts[3];
        split3(rest, parts);
        const CheckResult r = ctx.permissions.check(parts[0], parts[1], parts[1], parts[2]);
        if (r.outcome == CheckOutcome::allowed) {
            if (r.grants.empty() || parts[1] != "main") __builtin_trap();
            if (!url_has_origin(parts[2])) __builtin_trap();  // nothing is granted to remote pages
            const PathScopeResult s = ctx.permissions.path_scope(r, "fs");
            if (s.scope) s.scope->admits(parts[0]);
        }
    }
    return 0;
}
