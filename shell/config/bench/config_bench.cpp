// Prints figures for the embedded asset table, the page server and the permission check.
// Measures only; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "veskar/config/app_context.hpp"
#include "veskar/config/embedded_assets.hpp"

namespace {

using namespace veskar::config;
using Clock = std::chrono::steady_clock;

// Runs f n times back to back and returns the mean in microseconds, so 200000 calls taking 50000
// us report 0.25 us; loop and call overhead are included in the figure.
template <class F>
double per_call_us(int n, F&& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

}  // namespace

int main() {
    // The context build is timed once, as a single sample.
    const auto b0 = Clock::now();
    const AppContext ctx = build_app_context(embedded_asset_table());
    const double build_us = std::chrono::duration<double, std::micro>(Clock::now() - b0).count();

    std::size_t stored = 0, raw = 0;
    std::vector<std::string> keys;
    // stored sums the Brotli stream sizes; raw sums decoded sizes, and only for keys whose stream
    // decodes, since get gives nothing otherwise.
    for (const auto& [key, stream] : ctx.assets.list_assets()) {
        keys.emplace_back(key);
        stored += stream.size();
        if (auto bytes = ctx.assets.get(key)) raw += bytes->size();
    }
    std::printf("config: embedded files %zu, %zu bytes stored for %zu bytes\n", keys.size(), stored,
                raw);
    std::printf("config: build_app_context %.1f us\n", build_us);

    // Each timed call writes into this volatile, so the compiler cannot drop the lookups and
    // checks as unused.
    volatile std::size_t sink = 0;
    // The mutable i persists between calls, so successive lookups cycle through every listed key
    // in slot order.
    const double lookup = per_call_us(200000, [&, i = std::size_t{0}]() mutable {
        sink = sink + (ctx.assets.table().files.find(keys[i++ % keys.size()]) != nullptr);
    });
    std::printf("config: asset lookup %.3f us\n", lookup);

    for (const char* url :
         {"veskar://localhost/", "veskar://localhost/app.js", "veskar://localhost/libarchive.wasm",
          "veskar://localhost/no/such/path"}) {
        std::size_t bytes = 0;
        // Only 20 calls per URL; bytes keeps the body size from the last call.
        const double us =
            per_call_us(20, [&] { bytes = serve_page_request(ctx, url).body.size(); });
        std::printf("config: serve %-36s %8.1f us (%zu bytes)\n", url, us, bytes);
    }

    // Both checks use the same window, webview and page URL and differ only in the command name.
    const double check = per_call_us(200000, [&] {
        sink = sink +
               ctx.permissions
                   .check("plugin:fs|read_file", "main", "main", "veskar://localhost/index.html")
                   .grants.size();
    });
    const double refuse = per_call_us(200000, [&] {
        sink = sink +
               ctx.permissions
                   .check("plugin:dialog|confirm", "main", "main", "veskar://localhost/index.html")
                   .grants.size();
    });
    std::printf("config: permission check allowed %.3f us, refused %.3f us\n", check, refuse);
    return 0;
}
