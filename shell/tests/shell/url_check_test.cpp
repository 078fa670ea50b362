/*
 * Tests open_target_allowed with its default pattern table and with a pattern that cannot compile.
 */
#include "platform/url_check.hpp"

#include <gtest/gtest.h>

namespace veskar::platform {
namespace {

TEST(OpenTargetCheck, DefaultPatternTable) {
    struct Case {
        std::string target;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {"https://ab", true},
             {"https://a/", true},
             {"http://example.test/page", true},
             {"mailto:someone@example.test", true},
             {"tel:x1", true},
             {"https://a", false},
             {"mailto:", false},
             {"tel:+4912345", false},
             {"HTTPS://example.test", false},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {" https://example.test", false},
             {"https://\nexample", false},
             {"https://x\n", false},
             {"https://ü1", true},
             {"\xff", false},
             {"", false},
         }) {
        EXPECT_EQ(open_target_allowed(c.target), c.allowed) << c.target;
    }
}

TEST(OpenTargetCheck, BrokenPatternAcceptsNothing) {
    // A pattern that fails to compile rejects every target rather than letting all through.
    EXPECT_FALSE(open_target_allowed("https://example.test", "(("));
}

}  // namespace
}  // namespace veskar::platform
