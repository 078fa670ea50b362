/*
 * Tests how one launch is passed to an already running instance. encode_handover packs the working
 * directory and argument list into a byte frame that carries its own length, and decode_handover
 * rejects any frame whose lengths do not add up. claim_instance either takes the name, returning
 * First and a listening descriptor for InstanceServer, or sends the frame to the holder.
 * InstanceServer replies through the GLib main context, so the claiming side runs on a thread
 * while the test thread iterates the loop. canonical_display is checked to give one key for each
 * way of writing the same display.
 */
#include "platform/handover.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/single_instance.hpp"

namespace veskar::platform {
namespace {

// Each case must survive encoding unchanged, including a bar, empty strings, an embedded NUL,
// non-ASCII text and an empty argument list. handover_frame_size must read back the full frame
// length.
TEST(HandoverCodec, RoundTripsEveryCharacter) {
    for (const Handover& h : std::vector<Handover>{
             {"/home/u", {"/usr/bin/veskar", "a|b.zip", "--compress"}},
             {"", {"veskar", "", "x"}},
             {"/d|ir", {"veskar", std::string("nul\0inside", 10), "사진.zip"}},
             {"/", {}},
         }) {
        auto frame = encode_handover(h);
        EXPECT_EQ(handover_frame_size(frame), frame.size());
        EXPECT_EQ(decode_handover(frame), h);
    }
}

TEST(HandoverCodec, RefusesDamagedFrames) {
    auto good = encode_handover({"/home/u", {"veskar", "a.zip"}});
    auto truncated = good;
    truncated.resize(good.size() - 1);
    auto trailing = good;
    trailing.push_back(0);
    auto lying_length = good;
    lying_length[4 + 4 + 3] = 0xff;  // working directory length far past the end
    auto no_strings = std::vector<std::uint8_t>{0, 0, 0, 4, 0, 0, 0, 0};
    // Covers one byte short, one byte extra, an inflated length, a header without strings, an
    // empty buffer and a buffer too short for a length.
    for (const auto& frame : {truncated, trailing, lying_length, no_strings,
                              std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 0}}) {
        EXPECT_EQ(decode_handover(frame), std::nullopt);
    }
}

// A missing screen becomes .0 and leading zeros drop. "unix" or an empty host both mean local, and
// the host is lowercased. X11 is chosen over Wayland when both are set. Unparsable text is kept
// after "x11:", and no display at all gives the empty key.
TEST(SingleInstance, OneKeyPerDisplayServerHoweverItIsWritten) {
    struct Case {
        const char* x11;
        const char* wayland;
        const char* key;
    } cases[] = {
        {":99", nullptr, "x11:local:99.0"},
        {":99.0", nullptr, "x11:local:99.0"},
        {"unix:99.0", nullptr, "x11:local:99.0"},
        {"unix/:099", nullptr, "x11:local:99.0"},
        {":99.1", nullptr, "x11:local:99.1"},
        {"localhost:10.0", nullptr, "x11:localhost:10.0"},  // a forwarded display, not :10
        {"Box.example.test:0", "wayland-0", "x11:box.example.test:0.0"},
        {"[::1]:2", nullptr, "x11:[::1]:2.0"},
        {"odd", nullptr, "x11:odd"},
        {"", "wayland-1", "wayland:wayland-1"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_display(c.x11, c.wayland), c.key) << (c.x11 ? c.x11 : "(none)");
    }
}

TEST(SingleInstance, SecondClaimHandsOverAndIsAnsweredOnceReceived) {
    // The random suffix keeps parallel test runs from taking each other's name.
    std::string name = instance_socket_name("test.veskar." + std::to_string(g_random_int()));
    Claim first = claim_instance(name, {});
    ASSERT_EQ(first.result, ClaimResult::First);
    std::optional<Handover> received;
    // The callback runs on the default main context, which this thread drives below.
    auto server = InstanceServer::listen(first.listen_fd, [&](const Handover& h) { received = h; });

    Handover sent{"/work/dir", {"veskar", "rel|a.zip", ""}};
    std::atomic<bool> done{false};
    // Starts as First, so a claim that never finishes cannot pass as HandedOver.
    ClaimResult second_result = ClaimResult::First;
    // The claim waits for the server's reply, which only comes while this thread iterates the main
    // loop, so it must run elsewhere.
    std::thread second([&] {
        second_result = claim_instance(name, sent).result;
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    second.join();
    EXPECT_EQ(second_result, ClaimResult::HandedOver);
    EXPECT_EQ(received, sent);

    // Too long to take: said as such, so the sender neither starts a window of its own nor
    // takes the silence for a hand-over; the instance serves the next one as before.
    struct Later {
        Handover handover;
        ClaimResult expected;
    };
    for (const Later& c : std::vector<Later>{
             {{"/work/dir", std::vector<std::string>(9, std::string(120000, 'x'))},
              ClaimResult::Refused},
             {{"/work/dir", {"veskar", "after.zip"}}, ClaimResult::HandedOver},
         }) {
        received.reset();
        done = false;
        ClaimResult result = ClaimResult::First;
        std::thread later([&] {
            result = claim_instance(name, c.handover).result;
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, FALSE);
        later.join();
        EXPECT_EQ(result, c.expected);
        // The callback fires only for a hand-over, never for a refused frame.
        EXPECT_EQ(received.has_value(), c.expected == ClaimResult::HandedOver);
    }

    // Once the first instance is gone the name can be taken again.
    server.reset();
    Claim again = claim_instance(name, {});
    EXPECT_EQ(again.result, ClaimResult::First);
    if (again.listen_fd >= 0) close(again.listen_fd);
}

}  // namespace
}  // namespace veskar::platform
