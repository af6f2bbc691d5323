// Every mode through the loaded library against the independent evaluation in reference.h.
#include <gtest/gtest.h>

#include <cmath>

#include "filtrix_patch.h"
#include "reference.h"

using namespace filtrix_test;

namespace {

// Noise scaled by 1.6, so the input exceeds the range of the plain noise signal.
float loud(int64_t n) {
    return 1.6f * noise(n);
}

// Each entry gives a name, an input signal, and cutoff, resonance and poles in volts, either
// constant or, after a leading 0, as a function of the sample. Two entries drive cutoff outside
// the reference's clamps. The last switches resonance at sample 3000 from above its top to below
// zero.
const Controls kControls[] = {
    {"noise, mid controls", noise, {6.0}, {7.0}, {5.0}},
    {"noise, full resonance, low cutoff", noise, {1.5}, {10.0}, {10.0}},
    {"loud noise, no resonance", loud, {3.0}, {0.0}, {0.0}},
    {"sine, everything moving", sine, {0, rampCutoff}, {0, rampRes}, {0, rampPoles}},
    {"square, cutoff moving, host splits calls", square, {0, rampCutoff}, {4.0}, {3.0}, 37},
    {"cutoff above every range, res at 10 V", noise, {10.6}, {10.0}, {10.0}},
    {"cutoff below 0 V", noise, {-2.0}, {5.0}, {2.0}},
    {"resonance beyond both ends",
     noise,
     {7.0},
     {0, [](int64_t n) { return n < 3000 ? 1.15f : -0.4f; }},
     {4.0}},
};

// Indexed by mode number. The starred names are exactly the modes that take the reference's
// oversampled path: 5 to 8, 30 and 31.
const char* const kModeNames[32] = {
    "--",     "NoRes", "Hq",    "HqM",   "LoM",   "Mg*",   "Mgd*",    "LP18*",
    "LP18d*", "LP18",  "BP18a", "BP18b", "LP12",  "BP12a", "BP12b",   "LP6",
    "BP6a",   "BP6b",  "HP",    "SvLp",  "SvHp",  "SvBp",  "SvBr",    "LpCS",
    "HpCS",   "BpCS",  "RsvLp", "RsvHp", "RsvBp", "RsvBr", "Synthi*", "Vcs3*"};

// Runs all 32 modes under every control set, building a fresh reference at 44.1 kHz each time so
// no state carries across runs.
TEST(FiltrixModes, EveryModeFollowsItsRecurrence) {
    constexpr int64_t kSamples = 6144;
    host::SharedStore store;
    for (const Controls& ctl : kControls) {
        for (int mode = 0; mode < 32; ++mode) {
            SCOPED_TRACE(std::string(ctl.name) + ", mode " + kModeNames[mode]);
            expectFollows(store, "Filtrix", ctl, mode, kSamples,
                          [&] { return Reference(store, 44100.0f, mode); });
        }
    }
}

// Clamps seen from outside: a control past the end of a mode's range acts as its end.
TEST(FiltrixModes, CutoffClampsAtTheEndOfEachRange) {
    // With 1.0 standing for 10 V, each end is the reference's clamp for its mode: 0.99 → 9.9 V for
    // NoRes and LoM, 1.039 → 10.39 V for the three-stage and HP modes, 1.0 → 10 V for SvLp, 0.9 →
    // 9 V for LpCS, 0.93 → 9.3 V for RsvBr.
    struct Case {
        int mode;
        double beyond, end; // volts
    };
    const Case cases[] = {
        {1, 10.0, 9.9},   {4, 12.0, 9.9},  {9, 10.8, 10.39}, {13, 10.5, 10.39}, {18, 10.5, 10.39},
        {19, 10.5, 10.0}, {23, 10.0, 9.0}, {29, 10.0, 9.3},  {7, 11.0, 10.39},  {1, -3.0, 0.0},
    };
    host::SharedStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kModeNames[c.mode]) + " at " + std::to_string(c.beyond) + " V");
        std::vector<float> outs[2];
        for (int i = 0; i < 2; ++i) {
            Patch p(store);
            p.set(MODE, c.mode);
            p.set(RES, 4.0);
            p.set(CUTOFF, i == 0 ? c.beyond : c.end);
            p.feed(IN, noise);
            p.run(2048);
            outs[i] = p.out;
        }
        // Exact equality: beyond the clamp, both runs must match sample for sample.
        EXPECT_EQ(outs[0], outs[1]);
    }
}

// Hq without resonance is exactly the plain ladder; with it the resonant path adds 15 %.
TEST(FiltrixModes, HqWithoutResonanceIsTheLadder) {
    host::SharedStore store;
    std::vector<float> outs[2];
    for (int i = 0; i < 2; ++i) {
        Patch p(store);
        // Mode 2 with resonance left at its default is compared with mode 1. In the reference, Hq
        // returns its clean ladder when res ≤ 0, and that ladder uses the same p and g as NoRes.
        p.set(MODE, i == 0 ? 2 : 1);
        p.set(CUTOFF, 4.0);
        p.feed(IN, noise);
        p.run(2048);
        outs[i] = p.out;
    }
    EXPECT_EQ(outs[0], outs[1]);
}

} // namespace
