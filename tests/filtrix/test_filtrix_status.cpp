// Status handling through the host: silence and sleep, resets on stream start and "Voice"
// rises, mode changes, and "In" held at a non-zero voltage.
#include <gtest/gtest.h>

#include "filtrix_patch.h"
#include "reference.h"

using namespace filtrix_test;

namespace {

// Expected output of `mode` restarted from zeroed registers at each of `restarts` (the first
// one at or after the stream start), with static controls.
std::vector<float> expected(const host::SharedStore& store, int mode, const Signal& in,
                            float cutoff, float res, std::vector<int64_t> restarts, int64_t samples,
                            std::vector<std::pair<int64_t, int>> modeAt = {}) {
    std::vector<float> out(static_cast<size_t>(samples), 0.0f);
    std::unique_ptr<Reference> ref;
    size_t next = 0, nextMode = 0;
    for (int64_t n = 0; n < samples; ++n) {
        while (nextMode < modeAt.size() && modeAt[nextMode].first == n)
            mode = modeAt[nextMode++].second;
        if (next < restarts.size() && restarts[next] == n) {
            ref = std::make_unique<Reference>(store, 44100.0f, mode);
            ++next;
        }
        if (ref) out[static_cast<size_t>(n)] = (*ref)(in(n), cutoff, res, 0.0f);
    }
    return out;
}

std::vector<float> slice(const std::vector<float>& v, int64_t from, int64_t to) {
    return {v.begin() + from, v.begin() + to};
}

// "Out" status changes (repeats of the status in force collapsed: every status event of the
// first block re-announces it) and the sample each took effect at.
std::vector<std::pair<int32_t, int64_t>> announcements(Patch& p) {
    std::vector<std::pair<int32_t, int64_t>> a;
    for (const auto& c : p.instance().calls())
        if (c.opcode == HOST_SET_OUTPUT_STATUS && (a.empty() || a.back().first != c.value))
            a.emplace_back(c.value, c.ptr);
    return a;
}

TEST(FiltrixStatus, SilentInputWritesOneBlockOfZerosAndSleeps) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 4);
    p.run(1024);
    EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_ONE_CHANGE);
    ASSERT_EQ(p.instance().processCalls().size(), 1u);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(p.out[i], 0.0f);
}

// Streaming resets the filter at its first sample, each time it starts; a stop at 0 V silences
// at once and sleeps after a block.
TEST(FiltrixStatus, EachStreamStartsFromAZeroedFilter) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 7); // LP18*: oversampler histories are part of the reset
    p.set(CUTOFF, 6.0);
    p.set(RES, 8.0);
    auto in = [](int64_t n) { return (n >= 700 && n < 3000) || n >= 5000 ? noise(n) : 0.0f; };
    auto& src = p.feed(IN, in, false);
    src.setStreaming(true, 700);
    src.setStreaming(false, 3000);
    src.setStreaming(true, 5000);
    p.run(6144);
    auto want = expected(store, 7, in, volts(6), volts(8), {700, 5000}, 6144);
    EXPECT_EQ(slice(p.out, 700, 3000), slice(want, 700, 3000));
    EXPECT_EQ(slice(p.out, 5000, 6144), slice(want, 5000, 6144));
    for (int64_t n = 3000; n < 3000 + 256; ++n)
        ASSERT_EQ(p.out[n], 0.0f) << n;
    const std::vector<std::pair<int32_t, int64_t>> want_status = {{STATUS_ONE_CHANGE, 0},
                                                                  {STATUS_STREAMING, 700},
                                                                  {STATUS_ONE_CHANGE, 3000},
                                                                  {STATUS_STREAMING, 5000}};
    EXPECT_EQ(announcements(p), want_status);
}

// Only a rise through 0 V at a "Voice" status event resets: 0 → 5 V does, 5 → 10 V and
// -1 → 0 V do not, 0 → 3 V does again.
TEST(FiltrixStatus, VoiceRiseResetsTheFilter) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 5); // Mg*
    p.set(CUTOFF, 5.0);
    p.set(RES, 9.0);
    p.feed(IN, noise);
    p.at(1000, VOICE, 5.0);
    p.at(2000, VOICE, 10.0);
    p.at(2500, VOICE, -1.0);
    p.at(3000, VOICE, 0.0);
    p.at(3500, VOICE, 3.0);
    p.run(4096);
    EXPECT_EQ(p.out, expected(store, 5, noise, volts(5), volts(9), {0, 1000, 3500}, 4096));
}

// While streaming a mode change resets and switches at its sample; mode 40 resets but keeps
// the kernel in force.
TEST(FiltrixStatus, ModeChangesWhileStreaming) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 1);
    p.set(CUTOFF, 7.0);
    p.set(RES, 6.0);
    p.feed(IN, noise);
    p.at(1500, MODE, 2);
    p.at(2500, MODE, 40);
    p.run(4096);
    EXPECT_EQ(p.out,
              expected(store, 1, noise, volts(7), volts(6), {0, 1500, 2500}, 4096, {{1500, 2}}));
}

// While "In" is silent a mode change waits for the next stream.
TEST(FiltrixStatus, ModeChangeWhileSilentWaitsForTheStream) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 1);
    p.set(CUTOFF, 5.0);
    auto in = [](int64_t n) { return n >= 1000 ? noise(n) : 0.0f; };
    p.feed(IN, in, false).setStreaming(true, 1000);
    p.at(500, MODE, 3);
    p.run(2048);
    EXPECT_EQ(slice(p.out, 0, 1000), std::vector<float>(1000, 0.0f));
    EXPECT_EQ(slice(p.out, 1000, 2048),
              slice(expected(store, 3, in, volts(5), 0.0f, {1000}, 2048), 1000, 2048));
}

TEST(FiltrixStatus, BypassIsSampleExact) {
    host::SharedStore store;
    Patch p(store);
    p.set(MODE, 1);
    p.feed(IN, noise);
    p.at(777, MODE, 0);
    p.run(2048);
    EXPECT_NE(p.out[776], noise(776));
    for (int64_t n = 777; n < 2048; ++n)
        ASSERT_EQ(p.out[n], noise(n)) << n;
}

// "In" held at a non-zero voltage: from silence (or at open) the kernel starts from a zeroed
// filter and "Out" streams its step response; a running kernel just keeps running; back at
// 0 V it goes silent.
TEST(FiltrixStatus, HeldNonZeroInputRunsTheKernel) {
    host::SharedStore store;
    {
        Patch p(store);
        p.set(MODE, 1);
        p.set(IN, 3.0);
        p.at(3000, IN, 0.0);
        p.at(4000, IN, -2.0);
        p.run(6144);
        auto in = [](int64_t n) { return n < 3000 ? volts(3) : n < 4000 ? 0.0f : volts(-2); };
        auto want = expected(store, 1, in, volts(5), 0.0f, {0, 4000}, 6144);
        EXPECT_EQ(slice(p.out, 0, 3000), slice(want, 0, 3000));
        EXPECT_NEAR(p.out[2999], 0.3f, 1e-6f);
        EXPECT_EQ(slice(p.out, 3000, 3256), std::vector<float>(256, 0.0f));
        EXPECT_EQ(slice(p.out, 4000, 6144), slice(want, 4000, 6144));
        const std::vector<std::pair<int32_t, int64_t>> status = {
            {STATUS_STREAMING, 0}, {STATUS_ONE_CHANGE, 3000}, {STATUS_STREAMING, 4000}};
        EXPECT_EQ(announcements(p), status);
    }
    {
        Patch p(store);
        p.set(MODE, 4);
        auto in = [](int64_t n) { return n < 1000 ? noise(n) : 0.25f; };
        p.feed(IN, in).setStreaming(false, 1000);
        p.run(3072);
        EXPECT_EQ(p.out, expected(store, 4, in, volts(5), 0.0f, {0}, 3072));
        EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_STREAMING);
    }
}

} // namespace
