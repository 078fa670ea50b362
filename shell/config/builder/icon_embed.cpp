// veskar-icon-embed <out.cpp> (<function> <file.png>)...
// Decodes PNG icons into RGBA pixels when the program is built; the program never decodes them.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_builder.hpp"

namespace {

struct Decoded {
    std::vector<unsigned char> rgba;
    unsigned width = 0, height = 0;
};

Decoded decode_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error(path + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    Decoded d;
    d.width = image.width;
    d.height = image.height;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error(path + ": " + image.message);
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::cerr << "usage: veskar-icon-embed <out.cpp> (<function> <file.png>)...\n";
        return 2;
    }
    try {
        std::string src =
            "// Generated from the icon PNGs; do not edit.\n"
            "#include \"veskar/config/app_context.hpp\"\n\nnamespace veskar::config {\n";
        for (int i = 2; i < argc; i += 2) {
            const std::string fn = argv[i];
            const Decoded d = decode_png(argv[i + 1]);
            const std::string_view bytes(reinterpret_cast<const char*>(d.rgba.data()),
                                         d.rgba.size());
            src.append("namespace {\nconstexpr unsigned char k_").append(fn).append("[");
            src.append(std::to_string(d.rgba.size() + 1)).append("] =\n");
            src.append(veskar::config::builder::cpp_literal(bytes)).append(";\n}  // namespace\n");
            src.append("RgbaImage ").append(fn).append("() { return {{k_").append(fn).append(", ");
            src.append(std::to_string(d.rgba.size())).append("}, ").append(std::to_string(d.width));
            src.append(", ").append(std::to_string(d.height)).append("}; }\n");
        }
        src += "}  // namespace veskar::config\n";
        const std::string out = argv[1];
        {
            std::ofstream f(out + ".tmp", std::ios::binary | std::ios::trunc);
            f << src;
            if (!f.flush()) throw std::runtime_error("cannot write " + out);
        }
        std::rename((out + ".tmp").c_str(), out.c_str());
    } catch (const std::exception& e) {
        std::cerr << "veskar-icon-embed: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
