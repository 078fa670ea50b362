#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/emitted_paths.hpp"
#include "platform/ranged_files.hpp"

namespace veskar::platform {

// Files made in a folder of the test's own and offered for ranged reads, as the page's ranged
// open offers them.
class RangedFilesFixture : public ::testing::Test {
  protected:
    explicit RangedFilesFixture(std::string folder_prefix);
    void SetUp() override;
    void TearDown() override;
    // Writes `data` to `name` in the folder; its full path.
    std::string make(const std::string& name, const std::string& data);
    // Grants the file and offers it; the address the ranged reads know it by.
    std::string offer(const std::string& path);

    std::string folder_prefix_;
    std::filesystem::path root_;
    PathGrants grants_;
    RangedFiles files_;
};

}  // namespace veskar::platform
