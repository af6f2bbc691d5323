// Purewave through the host layer against an independent evaluation of its definition (the
// sine slot, inverted, with the uninterpolated restart crossfade), and beside Phasewave: the
// same reads negated, crossfade lengths, gate edges outside the Gate modes, silence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "purewave/pins.h"
#include "waves/phasewave_patch.h"
#include "waves/phasewave_reference.h"

namespace {

using namespace host;
namespace pu = purewave;
namespace pw = phasewave;
using rig::Signal;

// The Phasewave reference's pitch law, zones and restarts, with Purewave's read: the sine slot
// at the phase itself, the restarted voice read without interpolation and mixed into each zone
// before the zone crossfade, the output negated.
struct ReferencePure : waves::ReferenceOsc {
    using ReferenceOsc::ReferenceOsc;

    float pureStep(float v) {
        if (silent) return 0.0f;
        pitchAt(v);
        takeTrigger();
        phase = wrap(phase + increment);
        const float* T = sine;
        double x = static_cast<double>(phase + zoneBase);
        int j = static_cast<int>(x);
        float f = static_cast<float>(x - j);
        bool two = voltage >= 0.0f && voltage < 10.0f - zw;
        float lower = T[j] + (T[j + 1] - T[j]) * f;
        float upper = two ? T[j + 2048] + (T[j + 2049] - T[j + 2048]) * f : 0.0f;
        if (gateOn > 0 && fade != -1.0f) {
            fadePhase = wrap(fadePhase + increment);
            int r = static_cast<int>(fadePhase + zoneBase);
            lower = T[r] + (lower - T[r]) * fade;
            if (two) upper = T[r + 2048] + (upper - T[r + 2048]) * fade;
            if (fade > 0.0f && fade <= 1.0f) {
                fade -= fadeStep;
            } else {
                phase = fadePhase;
                fade = -1.0f;
            }
        }
        float value = two ? lower + (upper - lower) * zoneWeight : lower;
        return -(test1 * value);
    }
};

struct Scheduled {
    int32_t pin; // GATE, VOICE or LEVEL
    double volts;
    int64_t at;
};

// A Purewave in the Phasewave tests' patch (their noise tables), its "Out" collected.
struct PurePatch {
    waves::OscPatch p;
    int32_t node = -1;
    std::vector<float> out;

    explicit PurePatch(double rate = 44100.0, Gen2Options options = {}) : p(rate) {
        p.fillTables();
        options.recordCalls = true;
        node = p.engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Purewave")), p.engine.context(), options));
    }
    Gen2Instance& instance() { return p.engine.nodeAs<Gen2Instance>(node); }
    void set(int32_t pin, double v) { p.engine.setValue(node, pin, v); }
    void feed(int32_t pin, Signal s) { rig::feed(p.engine, node, pin, s); }
    void run(int32_t blocks) {
        for (int32_t b = 0; b < blocks; ++b) {
            p.engine.runBlock();
            const float* o = instance().outputBuffer(pu::OUT);
            out.insert(out.end(), o, o + p.engine.context().blockSize);
        }
    }
};

struct Case {
    const char* name;
    int gateOn;
    double rate;
    float test1;
    Signal volt;
    std::vector<Scheduled> events;
    int32_t maxRun = 0;
};

Signal sweep(float from, float to, int64_t length) {
    return [=](int64_t n) {
        return from + (to - from) * static_cast<float>(n % length) / static_cast<float>(length);
    };
}

TEST(Purewave, MatchesItsDefinitionSampleForSample) {
    auto constant = [](float v) { return Signal([v](int64_t) { return v; }); };
    const Scheduled up{pu::GATE, 5.0, 300}, down{pu::GATE, 0.0, 700}, again{pu::GATE, 5.0, 900};
    // clang-format off
    const std::vector<Case> cases = {
        {"free, pitch over every zone", -1, 44100, 1.0f, sweep(-0.2f, 1.2f, 1536), {}},
        {"gate S in two zones", 10, 44100, 1.0f, constant(0.52f), {up, down, again}},
        {"gate M below 0 V, one zone", 50, 48000, -1.0f, constant(-0.3f), {up, down, again}},
        {"gate L in the top zone", 150, 44100, 0.5f, constant(0.995f), {up, down, again}},
        {"gate M with a moving pitch, host splits", 50, 44100, 2.0f, sweep(0.0f, 1.0f, 999),
         {up, down, again}, 17},
        {"hard gate restarts", 1, 44100, 1.0f, constant(0.45f), {up, down, again}},
        {"voice edges in voice mode", 0, 44100, 1.0f, constant(0.6f),
         {{pu::VOICE, 5.0, 200}, {pu::VOICE, 0.0, 400}, {pu::VOICE, 2.0, 600}}},
        {"level off and on", -1, 44100, 1.0f, constant(0.57f),
         {{pu::LEVEL, 0.0, 300}, {pu::LEVEL, 10.0, 1100}}},
        {"top pitch at 8000 Hz, crossfading", 10, 8000, 1.0f, constant(1.2f), {up, down, again}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gen2Options options;
        options.maxRun = c.maxRun;
        PurePatch p(c.rate, options);
        p.set(pu::GATE_ON, c.gateOn);
        p.set(pu::TEST1, c.test1);
        p.feed(pu::VOLT_IN, c.volt);
        for (const Scheduled& e : c.events)
            p.p.engine.schedule(p.node, e.pin, e.volts, e.at);
        p.run(6);
        ReferencePure ref(static_cast<float>(c.rate), c.volt(0), 0.0f, 0.0f);
        ref.gateOn = c.gateOn;
        ref.test1 = c.test1;
        ref.sine = p.p.table(0);
        for (int64_t n = 0; n < static_cast<int64_t>(p.out.size()); ++n) {
            for (const Scheduled& e : c.events)
                if (e.at == n) {
                    float v = static_cast<float>(e.volts / 10.0);
                    if (e.pin == pu::GATE) ref.gate(v);
                    if (e.pin == pu::VOICE) ref.voice(v);
                    if (e.pin == pu::LEVEL) ref.level(v, c.volt(n), 0.0f, 0.0f);
                }
            ASSERT_EQ(p.out[n], ref.pureStep(c.volt(n))) << "sample " << n;
        }
    }
}

// With "Test1" 1 the output is the negated sine-slot read at the running phase, as Phasewave
// reads it with no phase offset ("Phase Mod" at 10 V); with "Test1" −1 it is the read itself.
TEST(Purewave, PlaysTheSineSlotInverted) {
    waves::OscPatch phasewave;
    phasewave.fillTables();
    phasewave.addOscillator();
    phasewave.engine.setValue(phasewave.osc, pw::WAVEFORM, 0.0);
    phasewave.engine.setValue(phasewave.osc, pw::PHASE_MOD, 10.0);
    phasewave.feed(pw::VOLT_IN, sweep(0.3f, 0.7f, 1000));
    phasewave.run(4);
    for (float test1 : {1.0f, -1.0f}) {
        PurePatch p;
        p.set(pu::TEST1, test1);
        p.feed(pu::VOLT_IN, sweep(0.3f, 0.7f, 1000));
        p.run(4);
        for (size_t n = 0; n < p.out.size(); ++n)
            ASSERT_EQ(p.out[n], test1 > 0.0f ? -phasewave.outs[0][n] : phasewave.outs[0][n]) << n;
    }
}

// Gate M at 48 kHz: 48 samples per millisecond, step 10 / 2400, so the crossfaded restart
// differs from a hard one at the same sample for 5 ms and plays the same afterwards.
TEST(Purewave, GateMCrossfadesFor5MsAt48kHz) {
    auto run = [](int gateOn) {
        PurePatch p(48000.0);
        p.set(pu::VOLT_IN, 4.3);
        p.set(pu::GATE_ON, gateOn);
        p.p.engine.schedule(p.node, pu::GATE, 5.0, 100);
        p.run(6);
        return p.out;
    };
    const std::vector<float> soft = run(50), hard = run(1);
    int last = -1;
    for (int n = 0; n < static_cast<int>(soft.size()); ++n)
        if (soft[n] != hard[n]) last = n;
    const float step = 10.0f / 2400.0f;
    int samples = 1; // the weight 1, 1 − step, ... down to the first at or below 0
    float fade = 1.0f;
    for (; fade > 0.0f; fade -= step)
        ++samples;
    EXPECT_EQ(last, 100 + samples - (fade == 0.0f ? 2 : 1));
    EXPECT_NEAR(samples, 241, 1);
}

// A rising "Gate" restarts nothing in Voice (0) and Free (−1) mode.
TEST(Purewave, GateEdgesDoNothingOutsideTheGateModes) {
    for (int gateOn : {0, -1}) {
        SCOPED_TRACE(gateOn);
        auto run = [&](bool edges) {
            PurePatch p;
            p.set(pu::VOLT_IN, 5.5);
            p.set(pu::GATE_ON, gateOn);
            if (edges)
                for (int64_t at : {100, 300, 500})
                    p.p.engine.schedule(p.node, pu::GATE, at == 300 ? 0.0 : 5.0, at);
            p.run(4);
            return p.out;
        };
        EXPECT_EQ(run(true), run(false));
    }
}

TEST(Purewave, LevelOffWritesOneBlockOfSilenceThenSleeps) {
    PurePatch p;
    p.p.engine.schedule(p.node, pu::LEVEL, 0.0, 300);
    p.run(4);
    EXPECT_NE(p.out[299], 0.0f);
    for (int n = 300; n < 1024; ++n)
        ASSERT_EQ(p.out[n], 0.0f) << n;
    int sleeps = 0;
    for (const auto& c : p.instance().calls())
        sleeps += c.opcode == HOST_SLEEP;
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(p.instance().outputStatus(pu::OUT), STATUS_ONE_CHANGE);
}

TEST(Purewave, DescribesItselfAndAsksOnlyForTheSineSlot) {
    PurePatch p;
    p.run(1);
    const ModuleDescription& d = p.instance().description();
    EXPECT_EQ(d.name, "ZEMO Osc SINE");
    ASSERT_EQ(d.pins.size(), 8u);
    const char* const names[8] = {"Volt in",     "Level",   "Gate",  "Out",
                                  "Update Wave", "Gate On", "Voice", "Test1"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.pins[i].name, names[i]) << i;
    std::vector<std::string> asked;
    for (const auto& c : p.instance().calls())
        if (c.opcode == HOST_SHARED_TABLE) asked.push_back(c.text);
    EXPECT_EQ(asked, std::vector<std::string>{waves::TABLE_NAMES[0]});
}

} // namespace
