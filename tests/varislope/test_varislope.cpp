// Varislope through the loaded library and the host layer: its tables and every mode against the
// independent evaluation in reference.h, the "On" switch and the other status rules, the
// documented corners and pole radii, and the faults it mends (silent gains at the start,
// resonance beyond its range or not a number, an all-pass modulated at audio rate).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "filtrix/filtrix_patch.h"
#include "reference.h"
#include "varislope/pins.h"

using namespace filtrix_test;
using namespace varislope_test;

namespace {

constexpr int ON = varislope::ON;
constexpr int64_t SAMPLES = 6144;

struct Slope : Patch {
    explicit Slope(host::SharedStore& s, double rate = 44100.0, host::Gen2Options options = {})
        : Patch(s, rate, 256, options, "Varislope") {}
};

const char* const kTableNames[6] = {"ZEMO-SVF-volt",   "ZEMO-SVF-res",    "ZEMO-SE-p6",
                                    "ZEMO-SE-AP-COSA", "ZEMO-SE-AP-EXPA", "ZEMO-SE-AP-EXPB"};

TEST(Varislope, TablesFollowTheirDefinitions) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        host::SharedStore store;
        Slope p(store, rate);
        p.run(256);
        RefTables ref(static_cast<float>(rate));
        const std::vector<float>* want[6] = {&ref.volt, &ref.res,  &ref.p6,
                                             &ref.cosa, &ref.expa, &ref.expb};
        for (int t = 0; t < 6; ++t) {
            const std::vector<float>* got = store.findTable(kTableNames[t], float(rate));
            ASSERT_TRUE(got) << kTableNames[t];
            ASSERT_EQ(got->size(), 10002u);
            for (int i = 0; i < ENTRIES; ++i)
                ASSERT_EQ((*got)[i], (*want[t])[i]) << kTableNames[t] << "[" << i << "]";
        }
        // Lp6 at 0 V: exp(−2π·13.75/SR), a corner of 13.75 Hz.
        EXPECT_NEAR(store.findTable("ZEMO-SE-p6", float(rate))->at(0),
                    std::exp(-2.0 * M_PI * 13.75 / rate), 1e-7);
    }
    // Where 10 V passes half the rate the frequency coefficient is held at 2 instead of
    // turning back down below 0: the core stays stable.
    host::SharedStore store;
    Slope p(store, 8000.0);
    p.run(256);
    const std::vector<float>& volt = *store.findTable("ZEMO-SVF-volt", 8000.0f);
    for (int i = 1; i < ENTRIES; ++i)
        ASSERT_TRUE(volt[i] >= volt[i - 1] && volt[i] <= 2.0f) << i;
}

// Only the last request decides: when "ZEMO-SE-AP-EXPB" exists already, nothing is filled.
TEST(Varislope, TheLastTableRequestDecides) {
    host::SharedStore store;
    store.table("ZEMO-SE-AP-EXPB", 44100.0f, 10002);
    Slope p(store);
    p.run(256);
    const std::vector<float>& volt = *store.findTable("ZEMO-SVF-volt", 44100.0f);
    for (float v : volt)
        ASSERT_EQ(v, 0.0f);
}

// `mode` under the controls against the reference.
void expectModeFollowsReference(host::SharedStore& store, const Controls& ctl, int mode) {
    static const RefTables tables(44100.0f);
    expectFollows(store, "Varislope", ctl, mode, SAMPLES, [&] { return Reference(tables, mode); });
}

const char* const kModeNames[9] = {"None", "LP", "HP", "BP", "BR", "Lp6", "Hp6", "EQ", "Allp"};

TEST(Varislope, EveryModeFollowsItsRecurrence) {
    // clang-format off
    const Controls controls[] = {
        {"noise, mid controls", noise, {6.0}, {7.0}, {5.0}},
        {"noise, full resonance, low cutoff, four poles", noise, {1.5}, {10.0}, {10.0}},
        {"noise, two poles, resonance 0 from the start", noise, {4.0}, {0.0}, {0.0}},
        {"sine, everything moving", sine, {0, rampCutoff}, {0, rampRes}, {0, rampPoles}},
        {"square, cutoff moving, host splits calls", square, {0, rampCutoff}, {4.0}, {3.0}, 37},
        {"cutoff above its range", noise, {10.6}, {3.0}, {10.0}},
        {"cutoff below 0 V", noise, {-2.0}, {5.0}, {2.0}},
    };
    // clang-format on
    host::SharedStore store;
    for (const Controls& ctl : controls)
        for (int mode = 0; mode < 9; ++mode) {
            SCOPED_TRACE(std::string(ctl.name) + ", mode " + kModeNames[mode]);
            expectModeFollowsReference(store, ctl, mode);
        }
}

// The resonant modes' gains come from the table from the first sample: with "Res" at 0 V
// throughout they are 1, not 0, and the filter is heard.
TEST(Varislope, ResonantModesSoundWithResonanceAtZeroFromTheStart) {
    host::SharedStore store;
    for (int mode : {LP, HP, BP}) {
        SCOPED_TRACE(kModeNames[mode]);
        Slope p(store);
        p.set(MODE, mode);
        p.feed(IN, noise);
        p.run(4096);
        double energy = 0.0;
        for (float v : p.out)
            energy += double(v) * v;
        EXPECT_GT(energy / p.out.size(), 1e-4);
    }
}

// "Res" beyond 10 V plays as 10 V (the damping would turn negative and the filter run away);
// a resonance that is not a number damps fully instead of reaching a table index.
TEST(Varislope, ResonanceBeyondItsRangeOrNotANumberStaysInRange) {
    host::SharedStore store;
    for (int mode : {LP, HP, BP, ALLP}) {
        SCOPED_TRACE(kModeNames[mode]);
        auto run = [&](Signal res) {
            Slope p(store);
            p.set(MODE, mode);
            p.set(CUTOFF, 6.0);
            p.feed(IN, noise);
            p.feed(RES, res);
            p.run(8192);
            for (float v : p.out)
                EXPECT_TRUE(std::isfinite(v));
            return p.out;
        };
        if (mode != ALLP) {
            EXPECT_EQ(run([](int64_t) { return 1.5f; }), run([](int64_t) { return 1.0f; }));
        }
        run([](int64_t n) { return n % 3 ? std::numeric_limits<float>::quiet_NaN() : 0.5f; });
    }
    // A signal that is not a number reaches the registers, but never a table index: the cutoff
    // refreshes every sample and the amplitude term counts it as quiet (the sanitizer build
    // checks the conversions).
    Slope p(store);
    p.set(MODE, LP);
    p.feed(IN, [](int64_t n) { return n == 100 ? std::numeric_limits<float>::quiet_NaN() : 0.1f; });
    p.feed(CUTOFF, rampCutoff);
    p.run(2048);
    EXPECT_TRUE(std::isfinite(p.out[99]));
}

// Cutoff and resonance jumping every sample would pump the all-pass's direct form to infinity;
// its state is held, so the output stays finite.
TEST(Varislope, AllPassStaysFiniteUnderAudioRateModulation) {
    host::SharedStore store;
    Slope p(store);
    p.set(MODE, ALLP);
    p.feed(IN, noise);
    p.feed(CUTOFF, [](int64_t n) { return noise(n * 7 + 3); });
    p.feed(RES, [](int64_t n) { return noise(n * 13 + 5); });
    p.run(65536);
    for (size_t n = 0; n < p.out.size(); ++n)
        ASSERT_TRUE(std::isfinite(p.out[n])) << n;
}

// The first output of a unit step is 1 − a for a one-pole of coefficient a.
float stepResponse(int mode, double cutoff, int k, std::vector<float>* all = nullptr) {
    host::SharedStore store;
    Slope p(store);
    p.set(MODE, mode);
    p.set(CUTOFF, cutoff);
    p.feed(IN, [](int64_t n) { return n >= 10 ? 1.0f : 0.0f; });
    p.run(4096);
    if (all) *all = p.out;
    return p.out[10 + k];
}

TEST(Varislope, Lp6CornerAt0VoltsIs13p75Hz) {
    const float a = static_cast<float>(std::exp(double(13.75f * (1.0f / 44100.0f) * -6.2831855f)));
    EXPECT_EQ(stepResponse(LP6, 0.0, 0), ((0.0f - 1.0f) * a + 1.0f + 1e-18f) - 1e-18f);
    // A 13.75 Hz sine comes out 3 dB down.
    host::SharedStore store;
    Slope p(store);
    p.set(MODE, LP6);
    p.set(CUTOFF, 0.0);
    p.feed(IN, [](int64_t n) { return float(0.5 * std::sin(2.0 * M_PI * 13.75 * n / 44100.0)); });
    p.run(44100 * 2);
    float peak = 0.0f;
    for (size_t n = 44100; n < p.out.size(); ++n)
        peak = std::max(peak, std::fabs(p.out[n]));
    EXPECT_NEAR(20.0 * std::log10(peak / 0.5), -3.01, 0.05);
}

// EQ at 5 V: the first corner at the top of the table (entry 10000), the second at its bottom
// (entry 0).
TEST(Varislope, EqAt5VoltsUsesBothEndsOfTheTable) {
    RefTables t(44100.0f);
    const float a1 = t.p6[10000], a2 = t.p6[0];
    std::vector<float> out;
    stepResponse(EQ, 5.0, 0, &out);
    float y1 = 0.0f, y2 = 0.0f;
    for (int k = 0; k < 50; ++k) {
        y1 = ((y1 - 1.0f) * a1 + 1.0f + 1e-18f) - 1e-18f;
        y2 = ((y2 - y1) * a2 + y1 + 1e-18f) - 1e-18f;
        ASSERT_EQ(out[10 + k], y1 - y2) << k;
    }
}

// The all-pass passes every frequency at unit gain; its pole radius is exp(−π·f(w)/SR) with
// w = 0.5 × cutoff at "Res" 0 and 2 × cutoff (at most 10 V) at 10 V.
TEST(Varislope, AllPassPoleRadiusFollowsResonance) {
    struct Case {
        double res;
        double w; // volts of the pole's frequency
    };
    for (Case c : {Case{0.0, 2.5}, Case{10.0, 10.0}}) {
        SCOPED_TRACE(c.res);
        host::SharedStore store;
        Slope p(store);
        p.set(MODE, ALLP);
        p.set(CUTOFF, 5.0);
        p.set(RES, c.res);
        p.feed(IN, [](int64_t n) { return n == 0 ? 0.5f : 0.0f; });
        p.run(8192);
        double energy = 0.0;
        for (float v : p.out)
            energy += double(v) * v;
        EXPECT_NEAR(energy, 0.25, 0.25 * 1e-3); // unit gain: the impulse's energy
        // c2 = r², by the reference, and the radius against its definition.
        RefTables t(44100.0f);
        Reference ref(t, ALLP);
        ref(0.0f, 0.5f, volts(c.res), 0.0f);
        const double r = std::exp(-M_PI * 440.0 * std::exp2(c.w - 5.0) / 44100.0);
        EXPECT_NEAR(std::sqrt(ref.c2), r, 1e-5);
        EXPECT_NEAR(ref.c1, 2.0 * r * std::cos(2.0 * M_PI * 440.0 / 44100.0), 1e-5);
    }
}

// LP at "SVF Poles" 0 V is the first, resonant filter alone; at 10 V it is 0.98 × the second
// filter's low-pass and 0.02 × the first's, rolling off twice as steeply above the cutoff.
TEST(Varislope, LowPassPolesSetTheSlope) {
    host::SharedStore store;
    auto gainAt = [&](double poles, double hz) {
        Slope p(store);
        p.set(MODE, LP);
        p.set(CUTOFF, 5.0); // 440 Hz
        p.set(POLES, poles);
        p.feed(IN,
               [hz](int64_t n) { return float(0.1 * std::sin(2.0 * M_PI * hz * n / 44100.0)); });
        p.run(16384);
        float peak = 0.0f;
        for (size_t n = 8192; n < p.out.size(); ++n)
            peak = std::max(peak, std::fabs(p.out[n]));
        return 20.0 * std::log10(peak / 0.1);
    };
    const double two = gainAt(0.0, 3520.0) - gainAt(0.0, 1760.0);
    const double four = gainAt(10.0, 3520.0) - gainAt(10.0, 1760.0);
    EXPECT_NEAR(two, -12.0, 2.0);
    EXPECT_LT(four, -20.0);
    for (double poles : {0.0, 10.0})
        expectModeFollowsReference(store, {"poles", noise, {5.0}, {4.0}, {poles}}, LP);
}

// "On" off while "In" streams: a one-change "Out", one block of zeros, then sleep; back on:
// the filter restarts from zero and "Out" streams again.
TEST(Varislope, OnSwitchMutesAndRestarts) {
    host::SharedStore store;
    Slope p(store);
    p.set(MODE, LP);
    p.set(CUTOFF, 6.0);
    p.feed(IN, noise);
    p.at(1000, ON, 0.0);
    p.at(3000, ON, 1.0);
    p.run(SAMPLES);
    for (int64_t n = 1000; n < 3000; ++n)
        ASSERT_EQ(p.out[n], 0.0f) << n;
    int sleeps = 0;
    std::vector<std::pair<int32_t, int64_t>> statuses;
    for (const auto& c : p.instance().calls()) {
        if (c.opcode == HOST_SLEEP) {
            ++sleeps;
            EXPECT_EQ(c.clock, 1024); // in the call that completes a block of silence
        }
        if (c.opcode == HOST_SET_OUTPUT_STATUS && c.clock > 0)
            statuses.emplace_back(c.value, c.ptr);
    }
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(statuses, (std::vector<std::pair<int32_t, int64_t>>{{STATUS_ONE_CHANGE, 1000},
                                                                  {STATUS_STREAMING, 3000}}));
    RefTables t(44100.0f);
    Reference before(t, LP), after(t, LP);
    for (int64_t n = 0; n < SAMPLES; ++n) {
        if (n < 1000) {
            ASSERT_EQ(p.out[n], before(noise(n), 0.6f, 0.0f, 0.0f)) << n;
        } else if (n >= 3000) {
            ASSERT_EQ(p.out[n], after(noise(n), 0.6f, 0.0f, 0.0f)) << n;
        }
    }
}

// "In" at exactly 0 V sleeps after a block of zeros; held at another voltage the mode's filter
// runs on it (the low-pass settles at the held value's level); a rising "Voice" and a mode
// change restart the filter from zero.
TEST(Varislope, StatusRules) {
    host::SharedStore store;
    {
        Slope p(store);
        p.set(MODE, LP);
        p.run(1024);
        EXPECT_EQ(p.count(HOST_SLEEP), 1);
        EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_ONE_CHANGE);
    }
    {
        Slope p(store);
        p.set(MODE, LP6);
        p.set(IN, 2.0);
        p.run(1 << 16);
        EXPECT_NEAR(p.out.back(), 0.2f, 1e-4);
        EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_STREAMING);
    }
    Slope p(store);
    p.set(MODE, BP);
    p.set(CUTOFF, 4.0);
    p.set(RES, 6.0);
    p.feed(IN, noise);
    p.at(1500, VOICE, 5.0);
    p.at(2500, VOICE, 10.0); // no rise through 0 V: nothing
    p.at(3500, MODE, double(EQ));
    p.run(SAMPLES);
    RefTables t(44100.0f);
    Reference first(t, BP), second(t, BP), third(t, EQ);
    for (int64_t n = 0; n < SAMPLES; ++n) {
        Reference& r = n < 1500 ? first : n < 3500 ? second : third;
        ASSERT_EQ(p.out[n], r(noise(n), 0.4f, 0.6f, 0.0f)) << n;
    }
}

TEST(Varislope, DescribesItself) {
    host::SharedStore store;
    Slope p(store);
    const host::ModuleDescription& d = p.instance().description();
    EXPECT_EQ(d.name, "ZEMO-SVF");
    EXPECT_EQ(d.id, "ZEMO-SVF-02");
    ASSERT_EQ(d.pins.size(), 8u);
    const char* const names[8] = {"In", "Cutoff", "Res", "Out", "Mode", "Voice", "SVF Poles", "On"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.pins[i].name, names[i]) << i;
    EXPECT_EQ(d.pins[4].listText, "None=0,LP=1,HP=2,BP=3,BR=4,Lp6=5,Hp6=6,EQ=7,Allp=8");
    EXPECT_EQ(d.pins[7].defaultText, "1");
}

} // namespace
