/*
 * Table tests for parse_launch_request, which turns an argument list into one open or compress
 * request for a single path. They also cover resolve_against, which places a relative path under
 * the launch directory. Only the exact "--compress" switches to compress, and it counts at any
 * position, even the first. Other arguments starting with '-' are skipped. The first remaining
 * argument after the program is the path, even when it is empty. Without one there is no request.
 */
#include "launch_request.hpp"

#include <gtest/gtest.h>

namespace veskar::shell {
namespace {

struct ParseCase {
    const char* title;
    std::vector<std::string> args;
    std::optional<LaunchRequest> expected;
};

// Makes gtest print the row's title instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class ParseLaunchRequest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLaunchRequest, ReadsArgumentList) {
    EXPECT_EQ(parse_launch_request(GetParam().args), GetParam().expected);
}

// Short aliases keep each table row on a single line.
const LaunchKind O = LaunchKind::Open;
const LaunchKind C = LaunchKind::Compress;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLaunchRequest,
    ::testing::Values(
        ParseCase{"empty list", {}, std::nullopt}, ParseCase{"program only", {"P"}, std::nullopt},
        ParseCase{"one archive", {"P", "/home/u/a.zip"}, LaunchRequest{O, "/home/u/a.zip"}},
        ParseCase{"flag before", {"P", "--compress", "/photos"}, LaunchRequest{C, "/photos"}},
        ParseCase{"flag after", {"P", "/photos", "--compress"}, LaunchRequest{C, "/photos"}},
        ParseCase{"flag alone", {"P", "--compress"}, std::nullopt},
        ParseCase{
            "flags skipped", {"P", "-x", "--verbose", "a.zip", "b.zip"}, LaunchRequest{O, "a.zip"}},
        ParseCase{"empty argument is the path", {"P", "", "a.zip"}, LaunchRequest{O, ""}},
        ParseCase{
            "flag is case-sensitive", {"P", "--Compress", "a.zip"}, LaunchRequest{O, "a.zip"}},
        ParseCase{"flag as program name", {"--compress", "a.zip"}, LaunchRequest{C, "a.zip"}},
        ParseCase{"flag with value does not count",
                  {"P", "--compress=x", "a.zip"},
                  LaunchRequest{O, "a.zip"}},
        ParseCase{"lone dash skipped", {"P", "-", "a.zip"}, LaunchRequest{O, "a.zip"}},
        ParseCase{"dash path never requested", {"P", "-a.zip"}, std::nullopt},
        ParseCase{"bar and backslash kept", {"P", "a|b\\c.zip"}, LaunchRequest{O, "a|b\\c.zip"}},
        ParseCase{"spaces kept", {"P", " a.zip "}, LaunchRequest{O, " a.zip "}}),
    [](const auto& info) {
        // gtest names allow only letters, digits and '_', so every other character becomes '_'.
        // The unsigned char cast keeps isalnum defined for bytes above 0x7f.
        std::string name = info.param.title;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Absolute paths pass unchanged and ".." is not collapsed. A trailing slash on the directory is
// not doubled. An empty path stays empty, and an empty directory leaves the path as it is.
TEST(ResolveAgainst, RelativePathsJoinTheLaunchDirectory) {
    struct Case {
        std::string path, cwd, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"a.zip", "/home/u/dl", "/home/u/dl/a.zip"},
             {"sub/a.zip", "/home/u/", "/home/u/sub/a.zip"},
             {"../a.zip", "/home/u", "/home/u/../a.zip"},
             {"/abs/a.zip", "/home/u", "/abs/a.zip"},
             {"", "/home/u", ""},
             {"a.zip", "", "a.zip"},
         }) {
        EXPECT_EQ(resolve_against(c.path, c.cwd), c.expected) << c.path << " in " << c.cwd;
    }
}

}  // namespace
}  // namespace veskar::shell
