/*
 * Tests HeldEvents, which keeps named events that arrive before anything listens for them.
 * take_listened removes and returns, in the order held, those whose name the predicate accepts,
 * and keeps the rest. The store holds at most kLimit events and discards the oldest once full.
 */
#include "platform/held_events.hpp"

#include <gtest/gtest.h>

#include <set>

namespace veskar::platform {
namespace {

// Flattens each event to "name=payload" so one comparison checks both fields and their order.
std::vector<std::string> payloads(const std::vector<HeldEvent>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(e.name + "=" + e.payload);
    return out;
}

TEST(HeldEvents, HandsOutOnlyListenedNamesInTheOrderHeld) {
    HeldEvents held;
    held.hold({"open-file", "\"a.zip\""});
    held.hold({"compress-files", "[]"});
    held.hold({"open-file", "\"b.zip\""});
    std::set<std::string> listening;
    // With no listeners nothing is taken, and all three events stay held.
    EXPECT_TRUE(
        held.take_listened([&](const std::string& n) { return listening.contains(n); }).empty());
    EXPECT_EQ(held.size(), 3u);
    EXPECT_TRUE(held.holds("open-file"));

    listening.insert("open-file");
    auto first = held.take_listened([&](const std::string& n) { return listening.contains(n); });
    EXPECT_EQ(payloads(first),
              (std::vector<std::string>{"open-file=\"a.zip\"", "open-file=\"b.zip\""}));
    EXPECT_FALSE(held.holds("open-file"));
    EXPECT_TRUE(held.holds("compress-files"));

    listening.insert("compress-files");
    auto second = held.take_listened([&](const std::string& n) { return listening.contains(n); });
    EXPECT_EQ(payloads(second), (std::vector<std::string>{"compress-files=[]"}));
    EXPECT_EQ(held.size(), 0u);
}

TEST(HeldEvents, DropsTheOldestBeyondTheLimit) {
    HeldEvents held;
    // kLimit + 2 events are held, so payloads "0" and "1" are dropped and "2" through kLimit + 1
    // remain.
    for (std::size_t i = 0; i < HeldEvents::kLimit + 2; ++i) held.hold({"e", std::to_string(i)});
    auto all = held.take_listened([](const std::string&) { return true; });
    ASSERT_EQ(all.size(), HeldEvents::kLimit);
    EXPECT_EQ(all.front().payload, "2");
    EXPECT_EQ(all.back().payload, std::to_string(HeldEvents::kLimit + 1));
}

}  // namespace
}  // namespace veskar::platform
