/*
 * LaunchQueue keeps launch events in arrival order while folder walks finish in any order. reserve
 * takes a place for a walk still running, push returns whatever can be delivered now, and fill
 * completes a reserved place and returns every event that this releases.
 */
#include "launch_queue.hpp"

#include <gtest/gtest.h>

namespace veskar::shell {
namespace {

LaunchEvent open(const char* path) { return {"open-file", path}; }
LaunchEvent compress(const char* list) { return {"compress-files", list}; }

TEST(LaunchQueue, LaterLaunchesWaitForAFolderStillBeingWalked) {
    LaunchQueue queue;
    // With nothing reserved, a pushed event comes straight back for delivery.
    EXPECT_EQ(queue.push(open("\"a.zip\"")), std::vector{open("\"a.zip\"")});
    auto first = queue.reserve();
    auto second = queue.reserve();
    EXPECT_TRUE(queue.push(open("\"b.zip\"")).empty());
    // The second walk ends first: it still waits behind the first.
    EXPECT_TRUE(queue.fill(second, compress("[2]")).empty());
    // Filling the first place releases [1], then the already filled [2], then b.zip, which was
    // held behind both.
    EXPECT_EQ(queue.fill(first, compress("[1]")),
              (std::vector{compress("[1]"), compress("[2]"), open("\"b.zip\"")}));
    // Once every place is filled the queue is empty, so pushes pass through again.
    EXPECT_EQ(queue.push(open("\"c.zip\"")), std::vector{open("\"c.zip\"")});
}

}  // namespace
}  // namespace veskar::shell
