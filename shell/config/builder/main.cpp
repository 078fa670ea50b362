// veskar-asset-builder --dist <folder> --out <file.cpp> --function <name>
// Turns the built front end into the embedded asset table (constant C++ data).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "asset_builder.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string dist, out, function = "embedded_asset_table";
    // Arguments are taken in flag/value pairs. An unknown flag skips its value, and a last flag
    // with no value is ignored, so "--out x --dist" leaves dist empty and prints the usage.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dist")
            dist = argv[i + 1];
        else if (flag == "--out")
            out = argv[i + 1];
        else if (flag == "--function")
            function = argv[i + 1];
    }
    // Only --dist and --out are required; --function falls back to embedded_asset_table.
    if (dist.empty() || out.empty()) {
        std::cerr
            << "usage: veskar-asset-builder --dist <folder> --out <file.cpp> [--function <name>]\n";
        return 2;
    }
    try {
        if (!fs::is_directory(dist)) throw std::runtime_error("no such folder: " + dist);
        const auto input = veskar::config::builder::read_dist(dist);
        const std::string source = veskar::config::builder::emit_table(input, function);
        // emit_table has already verified lookups and round-trips. The source goes to a .tmp file
        // first and is renamed only after a successful flush, so a failed write leaves any
        // existing output untouched.
        const fs::path tmp = out + ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << source;
            if (!f.flush()) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out);
        // raw counts content as served, with pages already rewritten, not the files on disk.
        std::size_t raw = 0, stored = 0;
        for (const auto& f : input.files) {
            raw += f.content.size();
            stored += f.stream.size();
        }
        std::cout << "asset table: " << input.files.size() << " files, " << raw << " bytes in "
                  << stored << " bytes of streams, " << input.pages.size() << " pages, "
                  << input.globals.size() << " script files\n";
    } catch (const std::exception& e) {
        // Any failure exits with 1; a usage error exits with 2.
        std::cerr << "veskar-asset-builder: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
