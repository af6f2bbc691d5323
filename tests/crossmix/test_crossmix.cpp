// Crossmix through the loaded library: twelve products of one common input, the announcements
// of all twelve outputs, counting and muting.
#include <gtest/gtest.h>

#include "crossmix/pins.h"
#include "gen2_rig.h"

using namespace crossmix;

namespace {

std::vector<int32_t> allOutputs() {
    std::vector<int32_t> o;
    for (int32_t k = 0; k < kChannels; ++k)
        o.push_back(kOut1 + k);
    return o;
}

struct MixPatch : rig::Patch {
    explicit MixPatch(host::SharedStore& s, host::Gen2Options options = {})
        : Patch(s, "Crossmix", allOutputs(), 44100.0, 256, options) {}
    // The outputs announced with `status`, in the order of the calls.
    std::vector<int32_t> announcedOrder(int32_t status) {
        std::vector<int32_t> pins;
        for (const auto& c : instance().calls())
            if (c.opcode == HOST_SET_OUTPUT_STATUS && c.value == status)
                pins.push_back(static_cast<int32_t>(c.index));
        return pins;
    }
    // The first `n` of them.
    std::vector<int32_t> firstAnnounced(int32_t status, size_t n = kChannels) {
        std::vector<int32_t> pins = announcedOrder(status);
        pins.resize(std::min(pins.size(), n));
        return pins;
    }
};

float channel(int32_t k, int64_t n) {
    return rig::hashNoise(n, static_cast<uint64_t>(k) + 10);
}

TEST(Crossmix, DescribesTwelveOutputsOneOfThemOtu2) {
    auto d = rig::library("Crossmix")->describe();
    ASSERT_EQ(d.pins.size(), 26u);
    EXPECT_EQ(d.pins[kCommon].name, "In");
    EXPECT_EQ(d.pins[kIn1 + 11].name, "In12");
    EXPECT_EQ(d.pins[kOut1].name, "OUT1");
    EXPECT_EQ(d.pins[kOut1 + 1].name, "OTU2");
    EXPECT_EQ(d.pins[kOut1 + 2].name, "OUT3");
    EXPECT_EQ(d.pins[kOut1 + 11].name, "OUT12");
    EXPECT_EQ(d.pins[kOn].name, "On");
}

TEST(Crossmix, EachOutputIsItsInputTimesTheCommonInput) {
    host::SharedStore store;
    for (int32_t split : {0, 13}) {
        host::Gen2Options options;
        options.maxRun = split;
        MixPatch p(store, options);
        p.feed(kCommon, [](int64_t n) { return channel(-1, n); });
        for (int32_t k = 0; k < kChannels; ++k)
            p.feed(kIn1 + k, [k](int64_t n) { return channel(k, n); });
        p.run(2048);
        for (int32_t k = 0; k < kChannels; ++k)
            for (int64_t n = 0; n < 2048; ++n)
                ASSERT_EQ(p.outs[k][n], channel(k, n) * channel(-1, n)) << k << " " << n;
        EXPECT_EQ(p.firstAnnounced(STATUS_STREAMING), allOutputs()); // in pin order
    }
}

// "In" held at 0 V with "In3" streaming: all twelve outputs stream, and all carry 0.
TEST(Crossmix, OneStreamingInputMakesAllOutputsStream) {
    host::SharedStore store;
    MixPatch p(store);
    p.feed(kIn1 + 2, [](int64_t n) { return channel(2, n); });
    p.run(1024);
    for (int32_t k = 0; k < kChannels; ++k) {
        EXPECT_EQ(p.instance().outputStatus(kOut1 + k), STATUS_STREAMING);
        for (float v : p.outs[k])
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(p.count(HOST_SLEEP), 0);
}

// Everything held, "In" at 10 V: the outputs are announced constant in pin order, each carries
// its input for a block, then the module sleeps. A later stream on any input wakes all twelve.
TEST(Crossmix, HeldInputsCountOneBlockAndSleep) {
    host::SharedStore store;
    MixPatch p(store);
    p.set(kCommon, 10);
    for (int32_t k = 0; k < kChannels; ++k)
        p.set(kIn1 + k, k - 5.5);
    auto& late = p.feed(
        kIn1 + 6, [](int64_t n) { return channel(6, n); }, false);
    late.setStreaming(true, 2000);
    p.run(3072);
    EXPECT_EQ(p.instance().processCalls().front().count, 256);
    int64_t sleepAt = -1;
    for (const auto& c : p.instance().calls())
        if (c.opcode == HOST_SLEEP) sleepAt = c.clock;
    EXPECT_EQ(sleepAt, 0);
    for (int32_t k = 0; k < kChannels; ++k) {
        if (k == 6) continue;
        for (int64_t n = 0; n < 2000; ++n)
            ASSERT_EQ(p.outs[k][n], rig::volts(k - 5.5)) << k << " " << n;
    }
    EXPECT_EQ(p.firstAnnounced(STATUS_ONE_CHANGE), allOutputs());
    EXPECT_EQ(p.announcedOrder(STATUS_STREAMING), allOutputs()); // once, at 2000
    for (int32_t k = 0; k < kChannels; ++k)
        EXPECT_EQ(p.instance().outputStatus(kOut1 + k), STATUS_STREAMING);
    EXPECT_EQ(p.outs[3][2500], rig::volts(-2.5));
    EXPECT_EQ(p.outs[6][2500], channel(6, 2500));
}

// "On" off: zeros on all twelve, all twelve announced constant on every call until the counter
// runs out.
TEST(Crossmix, OffMutesAndAnnouncesOnEveryCall) {
    host::SharedStore store;
    host::Gen2Options options;
    options.maxRun = 64; // four calls per block
    MixPatch p(store, options);
    p.feed(kCommon, [](int64_t n) { return channel(-1, n); });
    p.feed(kIn1, [](int64_t n) { return channel(0, n); });
    p.set(kOn, 0);
    p.run(1024);
    EXPECT_EQ(p.instance().processCalls().size(), 4u);
    EXPECT_EQ(p.announcedOrder(STATUS_ONE_CHANGE).size(), 4u * kChannels);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    for (int32_t k = 0; k < kChannels; ++k)
        for (float v : p.outs[k])
            ASSERT_EQ(v, 0.0f);
}

} // namespace
