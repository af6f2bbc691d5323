// Crunch through the loaded library: every mode against the definition evaluated in
// reference.h, the shaped values and filter gains the definition gives, and its status rules.
#include <gtest/gtest.h>

#include <limits>

#include "crunch/pins.h"
#include "gen2_rig.h"
#include "reference.h"

using namespace crunch;
using namespace crunch_test;
using rig::Control;
using rig::Signal;
using rig::volts;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const char* const kModeNames[6] = {"--", "S2", "H2", "S4", "H4", "R2"};

struct CrunchPatch : rig::Patch {
    explicit CrunchPatch(host::SharedStore& s, int32_t block = 256, host::Gen2Options options = {})
        : Patch(s, "Crunch", {kOut}, 44100.0, block, options) {}
    const std::vector<float>& out() const { return outs[0]; }
};

float noise(int64_t n) {
    return rig::hashNoise(n);
}
float sine(int64_t n) {
    return 0.9f * static_cast<float>(std::sin(0.021 * static_cast<double>(n)));
}

struct Scenario {
    const char* name;
    Control in, levelEg, modIn, mod, boost, distortion, boostDiv;
    int32_t maxRun = 0;
};

const Scenario kScenarios[] = {
    {"noise, mid settings", {0, noise}, {10}, {0, sine}, {5}, {3}, {7}, {2}},
    {"everything streaming, host splits calls",
     {0, sine},
     {0, [](int64_t n) { return 0.5f + 0.5f * rig::hashNoise(n, 2); }},
     {0, [](int64_t n) { return rig::hashNoise(n, 3); }},
     {0, [](int64_t n) { return static_cast<float>(n % 2000) / 2000.0f; }},
     {0, [](int64_t n) { return 0.3f + 0.2f * rig::hashNoise(n, 4); }},
     {0, [](int64_t n) { return rig::hashNoise(n, 5); }},
     // Through zero and back: the divisor is held at ±0.001 near it.
     {0, [](int64_t n) { return static_cast<float>(n % 1500 - 750) * 1e-5f; }},
     37},
    {"driven far beyond the tanh table", {0, noise}, {10}, {0}, {0}, {40}, {10}, {4}},
    {"Boost div at 0 V", {0, noise}, {10}, {0}, {0}, {5}, {10}, {0}},
    {"wild input",
     {0,
      [](int64_t n) {
          static const float v[] = {kNaN, kInf, -kInf, 1e30f, 0.5f, -0.25f};
          return v[(n / 97) % 6];
      }},
     {10},
     {0},
     {0},
     {5},
     {10},
     {2}},
};

TEST(Crunch, EveryModeFollowsItsDefinition) {
    host::SharedStore store;
    for (const Scenario& sc : kScenarios) {
        for (int mode = 0; mode < 6; ++mode) {
            SCOPED_TRACE(std::string(sc.name) + ", mode " + kModeNames[mode]);
            host::Gen2Options options;
            options.maxRun = sc.maxRun;
            CrunchPatch p(store, 256, options);
            p.set(kOver, mode);
            p.apply(kIn, sc.in);
            p.apply(kLevelEg, sc.levelEg);
            p.apply(kModIn, sc.modIn);
            p.apply(kMod, sc.mod);
            p.apply(kBoost, sc.boost);
            p.apply(kDistortion, sc.distortion);
            p.apply(kBoostDiv, sc.boostDiv);
            p.run(4096);
            Reference ref(mode);
            std::vector<float> want;
            for (int64_t n = 0; n < 4096; ++n)
                want.push_back(ref({sc.in.at(n), sc.levelEg.at(n), sc.modIn.at(n), sc.mod.at(n),
                                    sc.boost.at(n), sc.distortion.at(n), sc.boostDiv.at(n)}));
            EXPECT_TRUE(rig::sameBits(p.out(), want));
            if (sc.in.at(0) == sc.in.at(0) && std::isfinite(sc.in.at(0)))
                for (float v : p.out())
                    ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// The plain mode is a modulated amplifier: "Boost", "Boost div" and "Distortion" do nothing.
TEST(Crunch, PlainModeIsAModulatedAmplifier) {
    host::SharedStore store;
    CrunchPatch p(store);
    p.feed(kIn, noise);
    p.feed(kModIn, sine);
    p.set(kLevelEg, 8);
    p.set(kMod, 3);
    p.set(kBoost, 9);
    p.set(kDistortion, 10);
    p.set(kBoostDiv, 0);
    p.run(1024);
    for (int64_t n = 0; n < 1024; ++n)
        ASSERT_FLOAT_EQ(p.out()[n], noise(n) * 0.8f * (1.0000001f + 0.3f * (sine(n) - 1.0f)));
}

// Held input: the upsampling filter settles to DC gain · d, so the shaper sees a constant e and
// the output settles to shape(e) times the decimating filter's DC gain, over "Boost div".
double settledShape(host::SharedStore& store, int mode, double e, double distortionVolts) {
    const double gain = mode <= 2 ? dcGain(twice()) : dcGain(fourTimes());
    CrunchPatch p(store);
    p.set(kOver, mode);
    const float d = static_cast<float>(e / gain);
    p.feed(kIn, [d](int64_t) { return d; });
    p.set(kLevelEg, 10);
    p.set(kBoost, 10);
    p.set(kBoostDiv, 10);
    p.set(kDistortion, distortionVolts);
    p.run(4096);
    return p.out().back() / gain;
}

TEST(Crunch, ShapedValues) {
    host::SharedStore store;
    const double t05 = std::tanh(0.5), t1 = std::tanh(1.0);
    struct Case {
        int mode;
        double e, distortion, shaped;
    };
    const Case cases[] = {
        {kHard2, 0.5, 10, t05},  {kSoft2, 0.5, 10, 0.5 + 0.5 * (t05 - 0.5)}, // ≈ 0.4811
        {kHard2, 2.0, 10, t1},   {kSoft2, 2.0, 10, t1},
        {kHard4, 0.5, 10, t05},  {kSoft4, -0.5, 10, -(0.5 + 0.5 * (t05 - 0.5))},
        {kSoft4, -2.0, 10, -t1}, {kHard2, 0.3, 0, 0.3}, // no distortion: the two filters alone
        {kSoft4, 3.0, 0, 3.0},   {kHard2, 0.5, 5, 0.5 + 0.5 * (t05 - 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kModeNames[c.mode]) + " e=" + std::to_string(c.e));
        EXPECT_NEAR(settledShape(store, c.mode, c.e, c.distortion), c.shaped, 2e-5);
    }
    // The 2× filter passes DC at about 0.9906 · 0.98; the 4× one within its 1 dB ripple.
    EXPECT_NEAR(dcGain(twice()), 0.9906 * 0.98, 1e-4);
    EXPECT_NEAR(20.0 * std::log10(dcGain(fourTimes()) / 0.98), 0.0, 1.0);
}

TEST(Crunch, LevelInputChangesNothing) {
    host::SharedStore store;
    std::vector<float> first;
    for (int variant = 0; variant < 3; ++variant) {
        CrunchPatch p(store);
        p.set(kOver, kSoft2);
        p.feed(kIn, noise);
        p.set(kLevelEg, 10);
        p.set(kDistortion, 6);
        if (variant == 1) p.set(kLevelInput, 0);
        if (variant == 2) p.feed(kLevelInput, sine);
        p.run(2048);
        if (variant == 0)
            first = p.out();
        else
            EXPECT_EQ(p.out(), first) << variant;
    }
}

// A held "In" (or "Level_EG") at or below 0 V is silence: one block of zeros, announced as one
// change, then sleep; a streaming "In" keeps the module running whatever it holds.
TEST(Crunch, HeldSilenceSleeps) {
    host::SharedStore store;
    for (double in : {0.0, -2.0}) {
        CrunchPatch p(store);
        p.set(kOver, kHard2);
        p.set(kIn, in);
        p.set(kLevelEg, 10);
        p.run(1024);
        EXPECT_EQ(p.instance().outputStatus(kOut), STATUS_ONE_CHANGE);
        EXPECT_EQ(p.instance().processCalls().size(), 1u);
        EXPECT_EQ(p.count(HOST_SLEEP), 1);
        EXPECT_EQ(p.out(), std::vector<float>(1024, 0.0f));
    }
    CrunchPatch p(store);
    p.set(kOver, kHard2);
    p.feed(kIn, [](int64_t) { return 0.0f; });
    p.set(kLevelEg, 10);
    p.run(1024);
    EXPECT_EQ(p.instance().outputStatus(kOut), STATUS_STREAMING);
    EXPECT_EQ(p.instance().processCalls().size(), 4u);
    EXPECT_EQ(p.count(HOST_SLEEP), 0);
}

// Changing "over" while silent clears the filters and runs the mode's routine at once; the
// output stays announced as one change until the next status event.
TEST(Crunch, OverChangeWhileSilentSelectsTheMode) {
    host::SharedStore store;
    CrunchPatch p(store);
    p.set(kOver, kHard2);
    p.set(kIn, 3);
    p.set(kLevelEg, 0);
    p.at(100, kOver, kPlain);
    p.at(1100, kLevelEg, 10); // the status event that re-decides
    p.run(2048);
    EXPECT_EQ(p.count(HOST_SLEEP), 0);
    ASSERT_GE(p.instance().processCalls().size(), 6u);
    EXPECT_EQ(p.announcements(kOut), (std::vector<std::pair<int32_t, int64_t>>{
                                         {STATUS_ONE_CHANGE, 0}, {STATUS_STREAMING, 1100}}));
    EXPECT_EQ(p.out()[1099], 0.0f); // plain, with the envelope level at 0
    EXPECT_FLOAT_EQ(p.out()[1100], 0.3f * 1.0000001f);
}

// A rise of "Voice" through 0 V clears the filters at its sample; other moves do not.
TEST(Crunch, VoiceRiseClearsTheFilters) {
    host::SharedStore store;
    CrunchPatch p(store);
    p.set(kOver, kSoft4);
    p.feed(kIn, noise);
    p.set(kLevelEg, 10);
    p.set(kBoost, 6);
    p.set(kDistortion, 8);
    p.at(700, kVoice, 5);
    p.at(1300, kVoice, 10);
    p.at(1900, kVoice, 0);
    p.at(2500, kVoice, 2);
    p.run(3072);
    Reference ref(kSoft4);
    std::vector<float> want;
    for (int64_t n = 0; n < 3072; ++n) {
        if (n == 700 || n == 2500) ref.reset();
        want.push_back(ref({noise(n), 1.0f, 0.0f, 0.0f, volts(6), volts(8), volts(1)}));
    }
    EXPECT_TRUE(rig::sameBits(p.out(), want));
}

} // namespace
