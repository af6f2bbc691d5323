// Echoline through the loaded library: delay times, feedback, pan, reset and switching, each
// against the definition evaluated independently in reference.h.
#include <gtest/gtest.h>

#include <limits>

#include "echoline/pins.h"
#include "gen2_rig.h"
#include "reference.h"

using namespace echoline;
using namespace echoline_test;
using rig::Control;
using rig::Signal;
using rig::volts;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct EchoPatch : rig::Patch {
    explicit EchoPatch(host::SharedStore& s, double rate = 44100.0, int32_t block = 256,
                       host::Gen2Options options = {})
        : Patch(s, "Echoline", {kFxOutL, kFxOutR, kFxMono}, rate, block, options) {}
    const std::vector<float>& left() const { return outs[0]; }
    const std::vector<float>& right() const { return outs[1]; }
    const std::vector<float>& mono() const { return outs[2]; }
};

// An input or control: a stream, or a constant in volts.

struct Scenario {
    const char* name;
    double rate;
    Control input, feedback, delayMs, mod, fxGain, pan, stOut;
    int64_t samples = 6144;
    int32_t maxRun = 0;
    int32_t block = 256;
};

float noise(int64_t n) {
    return rig::hashNoise(n);
}
float sine(int64_t n) {
    return 0.7f * static_cast<float>(std::sin(0.031 * static_cast<double>(n)));
}
// Values the delay must survive, changing every 37 samples.
float wild(int64_t n) {
    static const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3.0f, -0.2f, 0.05f, 1e-40f};
    return values[(n / 37) % 9];
}

const Scenario kScenarios[] = {
    {"noise, 5 ms, feedback 6 V, pan 3 V", 44100, {0, noise}, {6}, {5}, {0}, {10}, {3}, {10}},
    {"sine, 30 ms moving by 5 ms, mod moving, host splits calls",
     44100,
     {0, sine},
     {-7},
     {0, [](int64_t n) { return 3.0f + 0.5f * static_cast<float>(std::sin(0.002 * n)); }},
     {0, [](int64_t n) { return 0.04f * rig::hashNoise(n, 9); }},
     {8},
     {6},
     {7},
     6144,
     37},
    {"noise, gain, level and pan streaming",
     44100,
     {0, noise},
     {9},
     {1.5},
     {-3},
     {0, [](int64_t n) { return 0.5f + 0.4f * rig::hashNoise(n, 3); }},
     {0, [](int64_t n) { return static_cast<float>(n % 3000) / 2000.0f - 0.25f; }},
     {0, [](int64_t n) { return rig::hashNoise(n, 5); }},
     6144,
     0,
     64},
    // At 1 kHz the line holds 10000 samples: a negative delay reads what was written almost
    // ten seconds before, one beyond the line is held at its longest.
    {"negative delay reads from the far end",
     1000,
     {0, noise},
     {3},
     {-4000},
     {0},
     {10},
     {5},
     {10},
     13000},
    {"delay beyond the line", 1000, {0, noise}, {5}, {1e7}, {4}, {10}, {5}, {10}, 12000},
    {"wild delay, mod, feedback and pan",
     1000,
     {0, noise},
     {0, wild},
     {0, wild},
     {0, wild},
     {10},
     {0, wild},
     {10},
     12000},
};

TEST(Echoline, FollowsItsDefinition) {
    host::SharedStore store;
    for (const Scenario& sc : kScenarios) {
        for (int hq : {0, 1}) {
            SCOPED_TRACE(std::string(sc.name) + (hq ? ", Hq" : ", Lin"));
            host::Gen2Options options;
            options.maxRun = sc.maxRun;
            EchoPatch p(store, sc.rate, sc.block, options);
            p.set(kSinc, hq);
            p.apply(kInput, sc.input);
            p.apply(kFeedback, sc.feedback);
            p.apply(kDelayMs, sc.delayMs);
            p.apply(kMod, sc.mod);
            p.apply(kFxGain, sc.fxGain);
            p.apply(kPan, sc.pan);
            p.apply(kStOut, sc.stOut);
            p.run(sc.samples);
            Reference ref(static_cast<float>(sc.rate));
            std::vector<float> left, right, mono;
            for (int64_t n = 0; n < static_cast<int64_t>(p.mono().size()); ++n) {
                Frame f = ref({sc.input.at(n), sc.feedback.at(n), sc.delayMs.at(n), sc.mod.at(n),
                               sc.fxGain.at(n), sc.pan.at(n), sc.stOut.at(n)},
                              hq);
                left.push_back(f.left), right.push_back(f.right), mono.push_back(f.mono);
            }
            EXPECT_TRUE(rig::sameBits(p.mono(), mono));
            EXPECT_TRUE(rig::sameBits(p.left(), left));
            EXPECT_TRUE(rig::sameBits(p.right(), right));
            for (float v : p.mono())
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// An impulse at sample 100 and the echo it leaves on "FX Mono" (linear read, "FX Gain" 10 V,
// the smallest feedback): the samples where it shows and their weights.
struct Echo {
    const char* name;
    double rate, delayVolts, modVolts;
    std::vector<std::pair<int64_t, float>> taps; // delay in samples, weight
};

TEST(Echoline, DelayTimes) {
    const Echo cases[] = {
        // 5 V = 5 ms: 220.5 + 2 samples, half on each neighbour.
        {"5 ms at 44.1 kHz", 44100, 5, 0, {{222, 0.5f}, {223, 0.5f}}},
        {"0 ms is two samples", 44100, 0, 0, {{2, 1.0f}}},
        // D = 100·0.99 + 2 = 101: "Mod" 2.5 V stretches it to 101·1.5 − 0.5.
        {"mod 0.25 with D = 101", 10000, 9.9, 2.5, {{151, 1.0f}}},
        // "Mod" 6 V acts as 0.499: 100·0.998 + 101 = 200.8.
        {"mod 0.6 acts as 0.499", 10000, 9.9, 6, {{200, 0.2f}, {201, 0.8f}}},
        {"mod -0.6 acts as -0.499", 10000, 9.9, -6, {{1, 0.8f}, {2, 0.2f}}},
    };
    host::SharedStore store;
    for (const Echo& c : cases) {
        SCOPED_TRACE(c.name);
        EchoPatch p(store, c.rate);
        p.feed(kInput, [](int64_t n) { return n == 100 ? 1.0f : 0.0f; });
        p.set(kFxGain, 10);
        p.set(kDelayMs, c.delayVolts);
        p.set(kMod, c.modVolts);
        p.run(1024);
        std::vector<float> want(p.mono().size(), 0.0f);
        for (auto [delay, weight] : c.taps)
            want[100 + delay] = weight;
        // Beside the taps only the repeats of the smallest feedback (0.0001) may show.
        for (size_t n = 0; n < 100 + 2 * 222; ++n)
            ASSERT_NEAR(p.mono()[n], want[n], 2e-4f) << "sample " << n;
    }
}

// With a 2-sample delay the echo comes back every 3 samples (the loop adds one), each time the
// previous one times the feedback gain, exactly.
TEST(Echoline, FeedbackLimits) {
    const std::pair<double, float> cases[] = {
        {0, 0.0001f}, {5, 0.5001f}, {15, 0.9901f}, {-15, -0.9901f}, {-3, -0.3001f}};
    host::SharedStore store;
    for (auto [feedbackVolts, gain] : cases) {
        SCOPED_TRACE(feedbackVolts);
        EchoPatch p(store);
        p.feed(kInput, [](int64_t n) { return n == 10 ? 1.0f : 0.0f; });
        p.set(kFxGain, 10);
        p.set(kFeedback, feedbackVolts);
        p.run(256);
        EXPECT_EQ(p.mono()[12], 1.0f);
        EXPECT_EQ(p.mono()[15], gain);
        EXPECT_EQ(p.mono()[18], gain * gain);
        EXPECT_EQ(p.mono()[13], 0.0f);
    }
}

TEST(Echoline, PanGains) {
    struct Case {
        double panVolts;
        float left, right;
    };
    const Case cases[] = {{0, 1.0f, 0.0f},
                          {-10, 1.0f, 0.0f},
                          {5, 0.70710677f, 0.70710677f},
                          {10, 0.0f, 1.0f},
                          {25, 0.0f, 1.0f}};
    host::SharedStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panVolts);
        EchoPatch p(store);
        p.feed(kInput, [](int64_t n) { return n == 10 ? 1.0f : 0.0f; });
        p.set(kFxGain, 10);
        p.set(kStOut, 5);
        p.set(kPan, c.panVolts);
        p.run(256);
        ASSERT_EQ(p.mono()[12], 1.0f);
        EXPECT_NEAR(p.left()[12], 0.5f * c.left, 1e-6f);
        EXPECT_NEAR(p.right()[12], 0.5f * c.right, 1e-6f);
    }
    // NaN is treated as 0 (left), not as an index.
    EchoPatch p(store);
    p.feed(kInput, [](int64_t n) { return n == 10 ? 1.0f : 0.0f; });
    p.set(kFxGain, 10);
    p.set(kStOut, 10);
    p.feed(kPan, [](int64_t) { return kNaN; });
    p.run(256);
    EXPECT_EQ(p.left()[12], 1.0f);
    EXPECT_EQ(p.right()[12], 0.0f);
}

// A 4.5 ms delay (200.45 samples) and the cubic read of a slow sine: the echo is the sine that
// much later, scaled by 0.95, plus its own echo through the smallest feedback (0.0001), to
// within the interpolation error: Catmull–Rom errs by about 2e-7 here, the linear read by
// ω²·f·(1 − f)/4 ≈ 1e-4 (ω = 0.043 rad per sample).
TEST(Echoline, CubicReadFollowsTheSignalBetweenSamples) {
    host::SharedStore store;
    const double w = 2.0 * M_PI * 300.0 / 44100.0;
    auto slow = [w](int64_t n) {
        return 0.5f * static_cast<float>(std::sin(w * static_cast<double>(n)));
    };
    double error[2] = {};
    for (int hq : {0, 1}) {
        EchoPatch p(store);
        p.set(kSinc, hq);
        p.feed(kInput, slow);
        p.set(kFxGain, 10);
        p.set(kDelayMs, 4.5);
        p.run(4096);
        const double delay = 441.0f * volts(4.5) + 2.0f;
        const double a = hq ? 0.95 : 1.0;
        for (int64_t n = 1000; n < 4096; ++n) {
            const double t = static_cast<double>(n);
            double want = a * 0.5 * std::sin(w * (t - delay)) +
                          a * a * 0.0001 * 0.5 * std::sin(w * (t - 2.0 * delay - 1.0));
            error[hq] = std::max(error[hq], std::fabs(p.mono()[n] - want));
        }
    }
    EXPECT_LT(error[1], 1e-6);
    EXPECT_GT(error[0], 5e-5);
}

// "Reset Memory" silences the echoes at once; what comes in afterwards is delayed as before.
TEST(Echoline, ResetMemoryClearsTheLine) {
    host::SharedStore store;
    EchoPatch p(store);
    p.feed(kInput, [](int64_t n) { return n == 10 || n == 3000 ? 1.0f : 0.0f; });
    p.set(kFxGain, 10);
    p.set(kFeedback, 9);
    p.set(kDelayMs, 10); // 443 samples; the loop repeats every 444
    p.at(2000, kResetMemory, 10);
    p.run(4096);
    EXPECT_NE(p.mono()[10 + 443 + 3 * 444], 0.0f);
    for (int64_t n = 2000; n < 3000 + 443; ++n)
        ASSERT_EQ(p.mono()[n], 0.0f) << n;
    EXPECT_EQ(p.mono()[3000 + 443], 1.0f);
    EXPECT_EQ(p.mono()[3000 + 443 + 444], 0.9001f);
}

// Off, then on again: one block of silence announced as one change, sleep, and a fresh start
// from an empty line with the write position at the line's start.
TEST(Echoline, SwitchingOnStartsFromAnEmptyLine) {
    host::SharedStore store;
    EchoPatch p(store);
    auto in = [](int64_t n) { return n < 600 ? noise(n) : 0.0f; };
    p.feed(kInput, in);
    p.set(kFxGain, 7);
    p.set(kFeedback, 9.5);
    p.set(kDelayMs, 5);
    p.set(kStOut, 10);
    p.at(1000, kOn, 0);
    p.at(3000, kOn, 1);
    p.run(6144);
    Reference ref(44100.0f);
    std::vector<float> want;
    for (int64_t n = 0; n < 6144; ++n) {
        if (n == 3000) ref.start();
        Inputs x{in(n), volts(9.5), volts(5), 0.0f, volts(7), 0.0f, 1.0f};
        float m = ref(x, false).mono;
        want.push_back(n >= 1000 && n < 3000 ? 0.0f : m);
    }
    EXPECT_TRUE(rig::sameBits(p.mono(), want));
    EXPECT_NE(p.mono()[999], 0.0f);
    for (int64_t n = 3000; n < 6144; ++n)
        ASSERT_EQ(p.mono()[n], 0.0f) << n; // nothing left of the first run
    const std::vector<std::pair<int32_t, int64_t>> status = {
        {STATUS_STREAMING, 0}, {STATUS_ONE_CHANGE, 1000}, {STATUS_STREAMING, 3000}};
    for (int32_t out : {kFxOutL, kFxOutR, kFxMono})
        EXPECT_EQ(p.announcements(out), status);
    // Silent from 1000: the rest of that block and one more, then asleep until 3000.
    int64_t lastSilentCall = -1;
    for (const auto& c : p.instance().processCalls())
        if (c.clock >= 1000 && c.clock < 3000) lastSilentCall = c.clock;
    EXPECT_EQ(lastSilentCall, 1024);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
}

// "FX Gain" at or below 0 at a status event silences the module with "On" still on; like "On"
// it is looked at only when some input's status changes.
TEST(Echoline, GainAtZeroSilences) {
    host::SharedStore store;
    {
        EchoPatch p(store);
        p.feed(kInput, noise);
        p.run(1024);
        EXPECT_EQ(p.instance().outputStatus(kFxMono), STATUS_ONE_CHANGE);
        EXPECT_EQ(p.count(HOST_SLEEP), 1);
        for (float v : p.mono())
            ASSERT_EQ(v, 0.0f);
    }
    {
        // Streaming through zero changes nothing: the value at the first status event counts.
        EchoPatch p(store);
        p.feed(kInput, noise);
        p.feed(kFxGain, [](int64_t n) { return n < 500 ? 0.8f : -0.5f; });
        p.run(1024);
        EXPECT_EQ(p.instance().outputStatus(kFxMono), STATUS_STREAMING);
        EXPECT_NE(p.mono()[700], 0.0f);
    }
}

} // namespace
