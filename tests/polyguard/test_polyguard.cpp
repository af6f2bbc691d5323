// Polyguard through the loaded library (the older framework build): the output's streaming
// state follows the input's at the same sample, every update is reported, the signal is copied
// unchanged, and the older build's sleep rule holds.
#include <cstring>

#include "gen3_rig.h"
#include "polyguard/pins.h"

using namespace polyguard;
using Kind = gen3rig::HostCall::Kind;

namespace {

constexpr float kMarker = -77.0f;

struct Guard : gen3rig::Rig {
    explicit Guard(bool streaming) : Rig("Polyguard") {
        auto in = instance().audioBuffer(VOICE_IN);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f + static_cast<float>(i);
        instance().setInitialStreaming(VOICE_IN, streaming);
    }
    std::span<float> out() { return instance().audioBuffer(VOICE_OUT); }
    void mark() {
        for (float& x : out())
            x = kMarker;
    }
    // The streaming states reported for the output since the last take: (time, state).
    std::vector<std::pair<int64_t, bool>> states() {
        std::vector<std::pair<int64_t, bool>> got;
        for (const auto& s : takeAll())
            if (s.kind == gen3rig::RecordedOutput::Kind::Streaming && s.pin == VOICE_OUT)
                got.emplace_back(s.at, s.streaming);
        return got;
    }
    using State = std::vector<std::pair<int64_t, bool>>;
};

} // namespace

TEST(PolyguardDescription, PinsMatchTheModuleAndTheOlderBuild) {
    Guard guard(true);
    ASSERT_EQ(guard.description().pins.size(), static_cast<size_t>(PIN_COUNT));
    int32_t version = 0;
    gen3rig::library("Polyguard")->describeSdk(&version, nullptr);
    EXPECT_EQ(version, 30000);
}

// Stream on and off reach the output at the input event's sample; the samples are copied.
TEST(PolyguardStreaming, OutputFollowsTheInputAtTheSameSample) {
    Guard guard(true);
    guard.run();
    EXPECT_EQ(guard.states(), (Guard::State{{0, true}, {0, true}})); // graph start, pinsUpdated
    for (int32_t i = 0; i < guard.blockSize(); ++i)
        ASSERT_EQ(guard.out()[i], 0.5f + static_cast<float>(i));

    guard.instance().queueStreaming(17, VOICE_IN, false);
    guard.instance().queueStreaming(40, VOICE_IN, true);
    guard.mark();
    guard.run();
    EXPECT_EQ(guard.states(), (Guard::State{{64 + 17, false}, {64 + 40, true}}));
    for (int32_t i = 0; i < guard.blockSize(); ++i)
        ASSERT_EQ(guard.out()[i], 0.5f + static_cast<float>(i)) << "sample " << i;
}

// Every pinsUpdated reports the state, changed or not.
TEST(PolyguardStreaming, EveryUpdateIsReported) {
    Guard guard(true);
    guard.run();
    guard.states();
    guard.instance().queueStreaming(5, VOICE_IN, true);
    guard.instance().queueStreaming(9, VOICE_IN, true);
    guard.run();
    EXPECT_EQ(guard.states(), (Guard::State{{64 + 5, true}, {64 + 9, true}}));
}

// After the input turns static the module copies one block's worth of samples from the change,
// then nothing more, and asks to sleep only where a call ends the block.
TEST(PolyguardSleep, OlderRuleCopiesOneBlockThenSleepsAtABlockEnd) {
    Guard guard(true);
    guard.run();
    guard.instance().queueStreaming(17, VOICE_IN, false);
    guard.run();
    guard.mark();
    guard.instance().clearCalls();
    guard.run(1, 54); // a shorter block: the countdown ends inside it, no block end reached
    for (int32_t i = 0; i < 17; ++i)
        ASSERT_EQ(guard.out()[i], 0.5f + static_cast<float>(i)) << "sample " << i;
    for (int32_t i = 17; i < guard.blockSize(); ++i)
        ASSERT_EQ(guard.out()[i], kMarker) << "sample " << i;
    EXPECT_EQ(guard.count(Kind::Sleep), 0u);
    EXPECT_FALSE(guard.instance().sleeping());
    guard.run();
    EXPECT_EQ(guard.count(Kind::Sleep), 1u);
    EXPECT_TRUE(guard.instance().sleeping());
    for (int32_t i = 0; i < guard.blockSize(); ++i)
        ASSERT_EQ(guard.out()[i], i < 17 ? 0.5f + static_cast<float>(i) : kMarker);
}

// A static input at start gives a static output that holds the input's value, and a static
// input that steps to a new value hands the new value on.
TEST(PolyguardStreaming, StaticInputIsCopiedAndDeclaredStatic) {
    Guard guard(false);
    guard.fill(VOICE_IN, 0.3f);
    guard.mark();
    guard.run();
    EXPECT_EQ(guard.states(), (Guard::State{{0, false}}));
    EXPECT_FALSE(guard.instance().outputStreaming(VOICE_OUT));
    for (float x : guard.out())
        ASSERT_EQ(x, 0.3f);
    guard.run(2);
    EXPECT_TRUE(guard.instance().sleeping());

    // The host writes the new value from the step on and announces it as a stream-off.
    auto in = guard.instance().audioBuffer(VOICE_IN);
    std::fill(in.begin() + 30, in.end(), -0.6f);
    guard.instance().queueStreaming(30, VOICE_IN, false);
    guard.run();
    EXPECT_EQ(guard.states(), (Guard::State{{3 * 64 + 30, false}}));
    for (int32_t i = 0; i < guard.blockSize(); ++i)
        ASSERT_EQ(guard.out()[i], i < 30 ? 0.3f : -0.6f) << "sample " << i;
}
