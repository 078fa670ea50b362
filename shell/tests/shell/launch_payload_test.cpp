#include "launch_payload.hpp"

#include <gtest/gtest.h>

namespace veskar::shell {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
    struct Case {
        std::string text, json;
    };
    for (const auto& c : std::vector<Case>{
             {"", "\"\""},
             {"C:\\Temp\\a.zip", "\"C:\\\\Temp\\\\a.zip\""},
             {"say \"hi\"", "\"say \\\"hi\\\"\""},
             {"a/b", "\"a/b\""},
             {std::string("\b\t\n\f\r", 5), "\"\\b\\t\\n\\f\\r\""},
             {std::string("\x1b\x01", 2), "\"\\u001b\\u0001\""},
             {std::string("\0", 1), "\"\\u0000\""},
             {"\x7f", "\"\x7f\""},
             {"사진/a.jpg", "\"사진/a.jpg\""},
             {"bad\xff.zip", "\"bad\xef\xbf\xbd.zip\""},
         }) {
        EXPECT_EQ(json_string(c.text), c.json);
    }
}

TEST(Payloads, AreCompactJson) {
    EXPECT_EQ(open_file_payload("/tmp/a b.zip"), "\"/tmp/a b.zip\"");
    EXPECT_EQ(compress_files_payload({}), "[]");
    // Each entry becomes a two-element array of path then name.
    EXPECT_EQ(compress_files_payload({{"/d/사진/a.jpg", "사진/a.jpg"}, {"r\\p.pdf", "r\\p.pdf"}}),
              "[[\"/d/사진/a.jpg\",\"사진/a.jpg\"],[\"r\\\\p.pdf\",\"r\\\\p.pdf\"]]");
}

}  // namespace
}  // namespace veskar::shell
