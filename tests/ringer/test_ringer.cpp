// Ringer through the loaded library: both products against the definition evaluated in
// reference.h, DC removal by the band filters, the switches and the resets.
#include <gtest/gtest.h>

#include <limits>

#include "gen2_rig.h"
#include "reference.h"
#include "ringer/pins.h"

using namespace ringer;
using namespace ringer_test;
using rig::Control;
using rig::volts;

namespace {

struct RingPatch : rig::Patch {
    explicit RingPatch(host::SharedStore& s, host::Gen2Options options = {})
        : Patch(s, "Ringer", {kOut}, 44100.0, 256, options) {}
    const std::vector<float>& out() const { return outs[0]; }
};

float noiseA(int64_t n) {
    return rig::hashNoise(n, 1);
}
float noiseB(int64_t n) {
    return rig::hashNoise(n, 2);
}

struct Scenario {
    const char* name;
    Control eqA, eqB;
    int32_t maxRun = 0;
};

const Scenario kScenarios[] = {
    {"EQ at 5 V", {5}, {5}},
    {"narrow bands", {2}, {8}},
    {"EQ moving beyond both ends, host splits calls",
     {0, [](int64_t n) { return static_cast<float>(n % 3000) / 2500.0f - 0.1f; }},
     {0, [](int64_t n) { return 1.2f - static_cast<float>(n % 2000) / 1500.0f; }},
     37},
    {"wild EQ",
     {0,
      [](int64_t n) {
          static const float v[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), -1e30f, 0.3f};
          return v[(n / 50) % 4];
      }},
     {-20}},
};

TEST(Ringer, BothProductsFollowTheirDefinition) {
    host::SharedStore store;
    for (const Scenario& sc : kScenarios) {
        for (int twice : {0, 1}) {
            SCOPED_TRACE(std::string(sc.name) + (twice ? ", Ring*2" : ", Ring"));
            host::Gen2Options options;
            options.maxRun = sc.maxRun;
            RingPatch p(store, options);
            p.set(kOver, twice);
            p.feed(kInA, noiseA);
            p.feed(kInB, noiseB);
            p.apply(kEqA, sc.eqA);
            p.apply(kEqB, sc.eqB);
            p.run(4096);
            Reference ref(44100.0f, twice);
            ref.reset();
            std::vector<float> want;
            for (int64_t n = 0; n < 4096; ++n)
                want.push_back(ref(noiseA(n), noiseB(n), sc.eqA.at(n), sc.eqB.at(n)));
            EXPECT_TRUE(rig::sameBits(p.out(), want));
            for (float v : p.out())
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// Both inputs held at 10 V: the band filters take the constant away and the product dies out.
TEST(Ringer, BandFiltersRemoveDC) {
    host::SharedStore store;
    for (int twice : {0, 1}) {
        RingPatch p(store);
        p.set(kOver, twice);
        p.set(kInA, 10);
        p.set(kInB, 10);
        p.run(44100);
        EXPECT_GT(std::fabs(p.out()[100]), 0.1f);
        for (size_t n = 22050; n < p.out().size(); ++n)
            ASSERT_LT(std::fabs(p.out()[n]), 1e-6f) << n;
    }
}

// "EQ A" at 10 V puts both corners of input A at 14080 Hz: of a 440 Hz tone almost nothing
// passes (about 3 % of its amplitude, against all of it at 5 V).
TEST(Ringer, EqAtTheTopLetsAlmostNothingThrough) {
    host::SharedStore store;
    double rms[2] = {};
    for (int top : {0, 1}) {
        RingPatch p(store);
        p.feed(kInA, [](int64_t n) { return 0.5f * static_cast<float>(std::sin(0.0627 * n)); });
        p.feed(kInB, noiseB);
        p.set(kEqA, top ? 10 : 5);
        p.run(8192);
        for (size_t n = 2048; n < p.out().size(); ++n)
            rms[top] += static_cast<double>(p.out()[n]) * p.out()[n];
    }
    EXPECT_LT(std::sqrt(rms[1] / rms[0]), 0.05);
}

// A switch off: zeros, the output announced constant on every silent call, sleep after a
// block; on again: streaming from zeroed filters.
TEST(Ringer, SwitchesSilenceAndSleep) {
    host::SharedStore store;
    RingPatch p(store);
    p.feed(kInA, noiseA);
    p.feed(kInB, noiseB);
    p.at(1000, kOnA, 0);
    p.at(3000, kOnA, 1);
    p.run(4096);
    Reference ref(44100.0f, false);
    ref.reset();
    std::vector<float> want;
    for (int64_t n = 0; n < 4096; ++n) {
        if (n == 3000) ref.reset();
        float v = ref(noiseA(n), noiseB(n), volts(5), volts(5));
        want.push_back(n >= 1000 && n < 3000 ? 0.0f : v);
    }
    EXPECT_TRUE(rig::sameBits(p.out(), want));
    int silentCalls = 0, oneChange = 0;
    for (const auto& c : p.instance().processCalls())
        silentCalls += c.clock >= 1000 && c.clock < 3000;
    for (const auto& c : p.instance().calls())
        oneChange += c.opcode == HOST_SET_OUTPUT_STATUS && c.value == STATUS_ONE_CHANGE;
    EXPECT_EQ(silentCalls, 2); // the rest of the block at 1000, and one more
    EXPECT_EQ(oneChange, 2);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    EXPECT_EQ(p.announcements(kOut),
              (std::vector<std::pair<int32_t, int64_t>>{
                  {STATUS_STREAMING, 0}, {STATUS_ONE_CHANGE, 1000}, {STATUS_STREAMING, 3000}}));
}

// "Over" changed while running: the filters restart from zero in the other product, announced
// streaming again. A rise of "Voice" through 0 V also clears them.
TEST(Ringer, OverAndVoiceReset) {
    host::SharedStore store;
    RingPatch p(store);
    p.feed(kInA, noiseA);
    p.feed(kInB, noiseB);
    p.set(kEqA, 3);
    p.at(1500, kOver, kRing2);
    p.at(2500, kVoice, 5);
    p.at(3000, kVoice, -5);
    p.at(3500, kOver, 7); // outside the list: keeps Ring*2, still resets
    p.run(4096);
    Reference ref(44100.0f, false);
    ref.reset();
    std::vector<float> want;
    for (int64_t n = 0; n < 4096; ++n) {
        if (n == 1500) ref.setTwice(true);
        if (n == 1500 || n == 2500 || n == 3500) ref.reset();
        want.push_back(ref(noiseA(n), noiseB(n), volts(3), volts(5)));
    }
    EXPECT_TRUE(rig::sameBits(p.out(), want));
    int streaming = 0;
    for (const auto& c : p.instance().calls())
        streaming +=
            c.opcode == HOST_SET_OUTPUT_STATUS && c.value == STATUS_STREAMING && c.clock == 1500;
    EXPECT_EQ(streaming, 1);
}

} // namespace
