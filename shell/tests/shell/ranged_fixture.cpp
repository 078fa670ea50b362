/*
 * Gives each test process a temporary folder named by prefix and pid, removed whole in TearDown.
 * offer runs a page's steps in order: grant the path, open it through that grant, then ask files_
 * for its address.
 */
#include "ranged_fixture.hpp"

#include <unistd.h>

#include <fstream>
#include <utility>

namespace veskar::platform {

namespace fs = std::filesystem;

RangedFilesFixture::RangedFilesFixture(std::string folder_prefix)
    : folder_prefix_(std::move(folder_prefix)) {}

void RangedFilesFixture::SetUp() {
    root_ = fs::temp_directory_path() / (folder_prefix_ + std::to_string(getpid()));
    fs::create_directories(root_);
}

void RangedFilesFixture::TearDown() { fs::remove_all(root_); }

std::string RangedFilesFixture::make(const std::string& name, const std::string& data) {
    std::string path = (root_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    return path;
}

std::string RangedFilesFixture::offer(const std::string& path) {
    std::string page = grants_.grant(path);
    EmittedFile file = open_emitted_file(grants_, page);
    // A failed open is reported with its error text.
    EXPECT_TRUE(file) << file.error;
    return files_.address_of(page, file);
}

}  // namespace veskar::platform
