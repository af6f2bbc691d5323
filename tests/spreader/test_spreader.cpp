// Spreader through the loaded library: both routines against the pan law computed here, the
// gains the definition gives, and its status rules.
#include <gtest/gtest.h>

#include <limits>

#include "gen2_rig.h"
#include "quarter_wave_reference.h"
#include "spreader/pins.h"

using namespace spreader;
using rig::Control;
using rig::volts;

namespace {

// Fixes the module name, the outputs kOutL and kOutR, 44100 Hz and 256 as block size; left() and
// right() read outs in the order those outputs were passed.
struct PanPatch : rig::Patch {
    explicit PanPatch(host::SharedStore& s, host::Gen2Options options = {})
        : Patch(s, "Spreader", {kOutL, kOutR}, 44100.0, 256, options) {}
    const std::vector<float>& left() const { return outs[0]; }
    const std::vector<float>& right() const { return outs[1]; }
};

// The gains for one "Pan" value, from the definition: limited to 0..1 (NaN as 0), read at
// value·10000 and raised by 1e-7.
struct Gains {
    float cos, sin;
};
// Recomputes the definition's gains: x = value·10000 splits into index j and fraction x - j, and
// each gain interpolates the table between j and j + 1, with 1e-7 added to the lower entry. For
// 0.25, j is 2500 and the fraction 0, giving cos[2500] + 1e-7; at 1, j is 10000, so the table is
// read up to entry 10001.
Gains gainsOf(float pan) {
    static const QuarterWaveReference t;
    // NaN fails both comparisons and becomes 0; infinity becomes 1 and -1e30 becomes 0.
    float b = pan >= 1.0f ? 1.0f : pan >= 0.0f ? pan : 0.0f;
    float x = b * 10000.0f;
    int j = static_cast<int>(x);
    return {(t.cos[j + 1] - t.cos[j]) * (x - j) + (t.cos[j] + 0.0000001f),
            (t.sin[j + 1] - t.sin[j]) * (x - j) + (t.sin[j] + 0.0000001f)};
}

float left(int64_t n) {
    return rig::hashNoise(n, 7);
}
float right(int64_t n) {
    return 0.6f * static_cast<float>(std::sin(0.017 * static_cast<double>(n)));
}

struct Scenario {
    const char* name;
    Control pan;
    int32_t maxRun = 0;
};

// The moving pan runs from -0.25 to about 1.25 every 3000 samples, so both limits are hit; 29 goes
// to the host's maxRun.
const Scenario kScenarios[] = {
    {"pan 3 V", {3}},
    {"pan moving beyond both ends, host splits calls",
     {0, [](int64_t n) { return static_cast<float>(n % 3000) / 2000.0f - 0.25f; }},
     29},
    {"wild pan",
     {0,
      [](int64_t n) {
          static const float v[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), -1e30f, 0.7f};
          // Switches every 40 samples through NaN, infinity, -1e30 and 0.7, which gainsOf maps to
          // 0, 1, 0 and 0.7.
          return v[(n / 40) % 4];
      }}},
};

TEST(Spreader, BothRoutinesFollowThePanLaw) {
    host::SharedStore store;
    for (const Scenario& sc : kScenarios) {
        for (int stereo : {0, 1}) {
            SCOPED_TRACE(std::string(sc.name) + (stereo ? ", stereo" : ", mono"));
            host::Gen2Options options;
            options.maxRun = sc.maxRun;
            PanPatch p(store, options);
            p.set(kStereo, stereo);
            p.feed(kInL, left);
            p.feed(kInR, right);
            p.apply(kPan, sc.pan);
            p.run(4096);
            std::vector<float> wantL, wantR;
            for (int64_t n = 0; n < 4096; ++n) {
                // Gains are recomputed at each sample from the control's value there; the sums
                // below keep the routine's grouping, such as g.cos * (r + l) rather than two
                // products, because sameBits compares exact bits.
                Gains g = gainsOf(sc.pan.at(n));
                float l = left(n), r = right(n);
                if (stereo) {
                    wantL.push_back(g.cos * l + g.sin * r);
                    wantR.push_back(g.sin * l + r * g.cos);
                } else {
                    wantL.push_back(g.cos * (r + l));
                    wantR.push_back(g.sin * (r + l));
                }
            }
            EXPECT_TRUE(rig::sameBits(p.left(), wantL));
            EXPECT_TRUE(rig::sameBits(p.right(), wantR));
        }
    }
}

TEST(Spreader, GainsAtTheEnds) {
    struct Case {
        int stereo;
        double panVolts;
        float inL, inR, outL, outR;
        float tolerance;
    };
    // Pan volts reach the definition as tenths: at 5 V both gains are about 0.7071, and 0.5 ×
    // 0.7071 = 0.35355. Stereo at 10 V has cos near 0 and sin near 1, so the inputs swap.
    const Case cases[] = {
        // Mono at 0 V: left gets 1 + 1e-7 rounded, right 1e-7.
        {0, 0, 1.0f, 0.0f, 1.00000012f, 1e-7f, 0.0f},
        {0, -3, 1.0f, 0.0f, 1.00000012f, 1e-7f, 0.0f},
        {0, 5, 0.3f, 0.2f, 0.35355339f, 0.35355339f, 1e-6f},
        {0, 10, 0.3f, 0.2f, 0.0f, 0.5f, 1e-6f},
        {0, 25, 0.3f, 0.2f, 0.0f, 0.5f, 1e-6f},
        {1, 0, 0.3f, 0.2f, 0.3f, 0.2f, 1e-6f},
        {1, 10, 0.3f, 0.2f, 0.2f, 0.3f, 1e-6f}, // swapped
    };
    host::SharedStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stereo) + " at " + std::to_string(c.panVolts) + " V");
        PanPatch p(store);
        p.set(kStereo, c.stereo);
        p.feed(kInL, [&c](int64_t) { return c.inL; });
        p.feed(kInR, [&c](int64_t) { return c.inR; });
        p.set(kPan, c.panVolts);
        p.run(256);
        // The two mono rows at or below 0 V use tolerance 0, so they check the rounded 1 + 1e-7
        // exactly.
        EXPECT_NEAR(p.left()[100], c.outL, c.tolerance);
        EXPECT_NEAR(p.right()[100], c.outR, c.tolerance);
    }
}

// Both inputs held at -1 V count as silence: announced constant, zeros, sleep after a block.
// One of them streaming, or held above 0 V, keeps it running.
TEST(Spreader, HeldInputsAtOrBelowZeroAreSilence) {
    host::SharedStore store;
    {
        PanPatch p(store);
        p.set(kInL, -1);
        p.set(kInR, -1);
        p.set(kPan, 5);
        p.run(1024);
        EXPECT_EQ(p.instance().outputStatus(kOutL), STATUS_ONE_CHANGE);
        EXPECT_EQ(p.instance().outputStatus(kOutR), STATUS_ONE_CHANGE);
        EXPECT_EQ(p.instance().processCalls().size(), 1u);
        // A held silent pair gives one process call for all 1024 samples and a single sleep
        // request.
        EXPECT_EQ(p.count(HOST_SLEEP), 1);
        EXPECT_EQ(p.left(), std::vector<float>(1024, 0.0f));
        EXPECT_EQ(p.right(), std::vector<float>(1024, 0.0f));
    }
    {
        PanPatch p(store);
        p.set(kInL, -1);
        p.set(kInR, 2);
        p.set(kPan, 10);
        p.run(1024);
        EXPECT_EQ(p.instance().outputStatus(kOutL), STATUS_STREAMING);
        EXPECT_EQ(p.count(HOST_SLEEP), 0);
        // Held inputs above 0 V are not zeroed: in mono at 10 V, right = (0.2 - 0.1) × 1 = 0.1.
        EXPECT_NEAR(p.right()[1000], 0.1f, 1e-6f);
    }
}

// Switching "Stereo" while streaming changes the routine at its sample, with fresh gains.
TEST(Spreader, SwitchingStereoWhileStreaming) {
    host::SharedStore store;
    PanPatch p(store);
    p.feed(kInL, left);
    p.feed(kInR, right);
    p.set(kPan, 2);
    p.at(1000, kStereo, 1);
    p.at(2000, kStereo, 4); // outside the list: stays stereo
    p.run(3072);
    Gains g = gainsOf(volts(2));
    for (int64_t n = 0; n < 3072; ++n) {
        float l = left(n), r = right(n);
        // Mono before sample 1000; stereo from there on, including after the value 4 at 2000.
        if (n < 1000)
            ASSERT_EQ(p.left()[n], g.cos * (r + l)) << n;
        else
            ASSERT_EQ(p.left()[n], g.cos * l + g.sin * r) << n;
    }
}

} // namespace
