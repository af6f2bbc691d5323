// Phasewave through the host layer against an independent evaluation of its definition, and
// the behaviours around it: restarts, crossfade lengths, silence and sleep, tables shared with
// Waveload.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "phasewave_patch.h"
#include "phasewave_reference.h"
#include "wavegen/wavegen.h"
#include "waveload/pins.h"

using namespace host;
using namespace waves;

namespace {

float noise(int64_t n, uint32_t seed) {
    return 2.0f * tableNoise(static_cast<uint32_t>(n), seed + 7u);
}
constexpr float INF = std::numeric_limits<float>::infinity();

struct Scheduled {
    int32_t pin; // GATE, VOICE or LEVEL
    double volts;
    int64_t at;
};

struct Case {
    const char* name;
    int waveform;
    int gateOn;
    double rate;
    Signal volt; // buffer units
    Signal pm;
    Signal pw;
    std::vector<Scheduled> events;
    int32_t blocks = 6;
};

// Runs the library and the reference side by side and compares all five outputs bit for bit.
void compareWithReference(const Case& c) {
    SCOPED_TRACE(c.name);
    OscPatch p(c.rate);
    p.fillTables();
    p.addOscillator();
    p.engine.setValue(p.osc, WAVEFORM, double(c.waveform));
    p.engine.setValue(p.osc, GATE_ON, double(c.gateOn));
    p.engine.setValue(p.osc, TEST1, 0.5);
    p.engine.setValue(p.osc, TEST2, -1.25);
    p.engine.setValue(p.osc, TEST3, 2.0);
    p.feed(VOLT_IN, c.volt);
    p.feed(PHASE_MOD, c.pm);
    p.feed(PW_MOD, c.pw);
    for (const Scheduled& e : c.events)
        p.engine.schedule(p.osc, e.pin, e.volts, e.at);
    p.run(c.blocks);

    ReferenceOsc ref(static_cast<float>(c.rate), c.volt(0), c.pm(0), c.pw(0));
    ref.waveform = c.waveform;
    ref.gateOn = c.gateOn;
    ref.test1 = 0.5f, ref.test2 = -1.25f, ref.test3 = 2.0f;
    ref.sine = p.table(0), ref.saw = p.table(1), ref.tri = p.table(2);
    for (int64_t n = 0; n < static_cast<int64_t>(p.outs[0].size()); ++n) {
        for (const Scheduled& e : c.events)
            if (e.at == n) {
                float v = static_cast<float>(e.volts / 10.0);
                if (e.pin == GATE) ref.gate(v);
                if (e.pin == VOICE) ref.voice(v);
                if (e.pin == LEVEL) ref.level(v, c.volt(n), c.pm(n), c.pw(n));
            }
        ReferenceOsc::Out r = ref.step(c.volt(n), c.pm(n), c.pw(n));
        const float expected[5] = {r.out, r.sync, r.delta, r.kw, r.vh};
        // TrSw scales by the raw "PW Mod", so a NaN there reaches the output as NaN.
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(p.outs[k][n] == expected[k] ||
                        (std::isnan(p.outs[k][n]) && std::isnan(expected[k])))
                << "output " << OUT + k << " sample " << n << ": " << p.outs[k][n] << " vs "
                << expected[k];
    }
}

TEST(Phasewave, MatchesItsDefinitionSampleForSample) {
    auto constant = [](float v) { return Signal([v](int64_t) { return v; }); };
    auto sweep = [](float from, float to, int64_t length) {
        return Signal([=](int64_t n) {
            return from + (to - from) * static_cast<float>(n % length) / length;
        });
    };
    Signal pmNoise = [](int64_t n) { return noise(n, 1); };
    Signal pwNoise = [](int64_t n) { return noise(n, 2); };
    // Pitch jumping over the whole range, including below −10 V (ignored) and above the top.
    Signal wildPitch = [](int64_t n) { return 1.3f * noise(n / 7, 3); };
    Signal nasty = [](int64_t n) {
        const float v[] = {NAN, INF, -INF, 3e38f, -3e38f, 0.3f, 1e-40f, -0.99999f};
        return v[n % 8];
    };
    const Scheduled gateUp{GATE, 5.0, 300}, gateDown{GATE, 0.0, 700}, gateAgain{GATE, 5.0, 900};
    const std::vector<Case> cases = {
        {"sine, pitch sweep over every zone",
         0,
         -1,
         44100,
         sweep(-0.2f, 1.2f, 1536),
         pmNoise,
         pwNoise,
         {}},
        {"saw, wild pitch and phase modulation", 2, 0, 44100, wildPitch, pmNoise, pwNoise, {}},
        {"tri, fixed pitch in the top zone",
         3,
         -1,
         48000,
         constant(0.99f),
         constant(0.3f),
         pwNoise,
         {}},
        {"pw, modulated width", 4, -1, 44100, sweep(0.2f, 0.8f, 777), pmNoise, pwNoise, {}},
        {"trsw, morph over its range",
         1,
         -1,
         44100,
         constant(0.45f),
         constant(-0.2f),
         sweep(-1.2f, 1.2f, 1000),
         {}},
        {"pw, non-finite modulation", 4, -1, 44100, constant(0.61f), nasty, nasty, {}},
        {"trsw, non-finite width", 1, -1, 44100, constant(0.5f), constant(0.0f), nasty, {}},
        {"saw, non-finite and huge pitch", 2, -1, 44100, nasty, pmNoise, pwNoise, {}},
        {"saw at 8000 Hz, top pitch", 2, -1, 8000, constant(1.2f), pmNoise, pwNoise, {}},
        {"pw at 8000 Hz, wild everything",
         4,
         10,
         8000,
         wildPitch,
         pmNoise,
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"saw, hard gate restarts",
         2,
         1,
         44100,
         constant(0.5f),
         constant(1.0f),
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"saw, gate S crossfade",
         2,
         10,
         44100,
         constant(0.52f),
         pmNoise,
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"sine, gate M crossfade",
         0,
         50,
         44100,
         sweep(0.0f, 1.0f, 999),
         constant(0.0f),
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"trsw, gate L crossfade",
         1,
         150,
         48000,
         constant(0.4f),
         pmNoise,
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"pw, gate held high retriggers nothing",
         4,
         10,
         44100,
         constant(0.4f),
         pmNoise,
         pwNoise,
         {gateUp, {GATE, 7.0, 350}}},
        {"tri, voice edges restart in voice mode",
         3,
         0,
         44100,
         constant(0.55f),
         pmNoise,
         pwNoise,
         {{VOICE, 5.0, 200}, {VOICE, 0.0, 400}, {VOICE, 2.0, 600}, {VOICE, 3.0, 800}}},
        {"tri, voice edges do nothing when free",
         3,
         -1,
         44100,
         constant(0.55f),
         pmNoise,
         pwNoise,
         {{VOICE, 5.0, 200}, {VOICE, 0.0, 400}, {VOICE, 2.0, 600}}},
        {"saw, gate edges do nothing in voice mode",
         2,
         0,
         44100,
         constant(0.55f),
         pmNoise,
         pwNoise,
         {gateUp, gateDown, gateAgain}},
        {"saw, level off and on restarts at phase 0",
         2,
         -1,
         44100,
         constant(0.57f),
         pmNoise,
         pwNoise,
         {{LEVEL, 0.0, 300}, {LEVEL, 10.0, 1100}}},
    };
    for (const Case& c : cases)
        compareWithReference(c);
}

TEST(Phasewave, PitchLaw) {
    struct Case {
        float volt;
        double hz; // 440 · 2^(V − 5)
    };
    const Case cases[] = {{0.5f, 440.0},   {0.0f, 13.75},
                          {1.0f, 14080.0}, {1.2f, 440.0 * std::exp2(10.333333 - 5.0)},
                          {0.3f, 110.0},   {-1.0f, 440.0 * std::exp2(-15.0)}};
    for (const Case& c : cases) {
        OscPatch p;
        p.fillTables();
        p.addOscillator();
        p.engine.setValue(p.osc, VOLT_IN, c.volt * 10.0);
        p.run(1);
        EXPECT_NEAR(p.outs[2][10], c.hz * 2048.0 / 44100.0, c.hz * 2048.0 / 44100.0 * 2e-5)
            << c.volt;
    }
    // 5 V: 20.43356 table samples per sample.
    OscPatch p;
    p.fillTables();
    p.addOscillator();
    p.feed(VOLT_IN, [](int64_t n) { return n < 300 ? 0.3f : -1.5f; });
    p.run(2);
    EXPECT_NEAR(p.outs[2][0], 110.0 * 2048.0 / 44100.0, 1e-4);
    EXPECT_EQ(p.outs[2][511], p.outs[2][0]); // below −10 V the 3 V pitch stays
}

TEST(Phasewave, ZoneChoice) {
    struct Case {
        double volts;
        float vh;
        float kw;
    };
    const Case cases[] = {
        {5.0, 4360 + 2048 * 30, 0.0f},
        {2.55, 4360 + 2048 * 15, 0.3f},
        {9.8, 4360 + 2048 * 58, 0.8f},
        {9.9, 4360 + 2048 * 59, 0.4f}, // zone 59 alone from 9.8333 V
        {10.2, 4360 + 2048 * 59, 0.2f},
        {-0.5, 4360, -0.0f}, // below 0 V zone 0 alone
    };
    for (const Case& c : cases) {
        OscPatch p;
        p.fillTables();
        p.addOscillator();
        p.engine.setValue(p.osc, VOLT_IN, c.volts);
        p.run(1);
        EXPECT_EQ(p.outs[4][5], c.vh) << c.volts;
        EXPECT_NEAR(p.outs[3][5], c.kw, 2e-5) << c.volts;
    }
}

TEST(Phasewave, PhaseModulationAndWidthAreCycleFractions) {
    // A pitch whose increment divides the cycle is not available exactly, so compare shapes:
    // with Phase Mod 0 V the output is the +10 V output half a cycle (1024 samples of table)
    // later. A saw table whose zone is a pure ramp makes the offset readable as a value.
    auto run = [](double pmVolts, int waveform, double pwVolts) {
        OscPatch p;
        p.fillTables();
        for (int slot = 0; slot < 3; ++slot) {
            float* t = p.store.table(TABLE_NAMES[slot], -1.0f, TABLE_SIZE).data;
            for (int32_t i = LEAD; i < TABLE_SIZE; ++i)
                t[i] = static_cast<float>((i - LEAD) % ZONE);
        }
        p.addOscillator();
        p.engine.setValue(p.osc, VOLT_IN, -2.0); // zone 0 alone
        p.engine.setValue(p.osc, PHASE_MOD, pmVolts);
        p.engine.setValue(p.osc, PW_MOD, pwVolts);
        p.engine.setValue(p.osc, WAVEFORM, double(waveform));
        p.run(1);
        return p.outs[0];
    };
    std::vector<float> plain = run(10.0, 2, 0.0), half = run(0.0, 2, 0.0),
                       none = run(-10.0, 2, 0.0);
    for (int n = 0; n < 200; ++n) {
        float expected = plain[n] >= 1024.0f ? plain[n] - 1024.0f : plain[n] + 1024.0f;
        EXPECT_NEAR(half[n], expected, 1e-3) << n;
        EXPECT_NEAR(none[n], plain[n], 1e-3) << n;
    }
    // Pw: saw at a minus saw at a − 1024 (PW Mod 0) or a − 10.24 (PW Mod 10 V).
    std::vector<float> pw0 = run(10.0, 4, 0.0), pw1 = run(10.0, 4, 10.0);
    for (int n = 0; n < 200; ++n) {
        float a = plain[n];
        EXPECT_NEAR(pw0[n], a >= 1024.0f ? 1024.0f : -1024.0f, 1e-2) << n;
        // Skip where b reads across the ramp's jump at the zone end.
        if (a > 9.0f && a < 10.5f) continue;
        EXPECT_NEAR(pw1[n], a >= 10.24f ? 10.24f : 10.24f - 2048.0f, 1e-2) << n;
    }
}

// How many samples a restart crossfade touches: the weight 1, 1 − step, ... down to the first
// value at or below 0, in single precision. `endsAtZero`: that last weight is exactly 0, so
// the last sample already plays the restarted voice alone.
int fadeSamples(int gateOn, float rate, bool* endsAtZero = nullptr) {
    float step = 10.0f / static_cast<float>(gateOn * static_cast<int>(rate * 0.001f));
    int n = 1;
    float f = 1.0f;
    for (; f > 0.0f; f -= step)
        ++n;
    if (endsAtZero) *endsAtZero = f == 0.0f;
    return n;
}

TEST(Phasewave, CrossfadeLengths) {
    EXPECT_EQ(fadeSamples(10, 44100.0f), 46);
    struct Case {
        int gateOn;
        double rate;
    };
    for (Case c : {Case{10, 44100}, Case{50, 44100}, Case{150, 44100}, Case{50, 48000}}) {
        SCOPED_TRACE(c.gateOn);
        // The crossfaded restart differs from a hard restart at the same sample only while the
        // fade runs; afterwards both play the restarted voice.
        auto run = [&](int gateOn) {
            OscPatch p(c.rate);
            p.fillTables();
            p.addOscillator();
            p.engine.setValue(p.osc, VOLT_IN, 4.3);
            p.engine.setValue(p.osc, GATE_ON, double(gateOn));
            p.engine.schedule(p.osc, GATE, 5.0, 100);
            p.run(6);
            return p.outs[0];
        };
        std::vector<float> soft = run(c.gateOn), hard = run(1);
        int last = -1;
        for (int n = 0; n < static_cast<int>(soft.size()); ++n)
            if (soft[n] != hard[n]) last = n;
        bool endsAtZero = false;
        int samples = fadeSamples(c.gateOn, static_cast<float>(c.rate), &endsAtZero);
        EXPECT_EQ(last, 100 + samples - (endsAtZero ? 2 : 1));
    }
}

TEST(Phasewave, SyncOutMarksWraps) {
    OscPatch p;
    p.fillTables();
    p.addOscillator();
    p.engine.setValue(p.osc, VOLT_IN, 7.0);
    p.run(2);
    const std::vector<float>& sync = p.outs[1];
    float inc = p.outs[2][0];
    float phase = 0.0f;
    int wraps = 0;
    for (size_t n = 0; n < sync.size(); ++n) {
        phase += inc;
        if (phase >= 2048.0f) {
            phase -= 2048.0f;
            ++wraps;
            ASSERT_EQ(sync[n], phase) << n;
        } else {
            ASSERT_EQ(sync[n], 0.0f) << n;
        }
    }
    EXPECT_GT(wraps, 10);
}

TEST(Phasewave, LevelOffWritesOneBlockOfSilenceThenSleeps) {
    OscPatch p;
    p.fillTables();
    p.addOscillator();
    p.engine.schedule(p.osc, LEVEL, 0.0, 300);
    p.run(4);
    auto& inst = p.instance();
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    EXPECT_TRUE(inst.sleeping());
    for (int32_t pin = OUT; pin <= VH_OUT; ++pin)
        EXPECT_EQ(inst.outputStatus(pin), STATUS_ONE_CHANGE);
    for (int k : {0, 2, 4})
        EXPECT_NE(p.outs[k][299], 0.0f) << k;
    for (int k = 0; k < 5; ++k) {
        for (int n = 300; n < 1024; ++n)
            ASSERT_EQ(p.outs[k][n], 0.0f) << k << " " << n;
    }
    // The sleep comes once a block of silence is out: 300 + 256 samples in.
    for (const auto& c : inst.calls()) {
        if (c.opcode == HOST_SLEEP) {
            EXPECT_EQ(c.clock, 512);
        }
    }
}

TEST(Phasewave, StreamingLevelIsLookedAtOnlyOnStatusEvents) {
    // "Level" streams and is 0 when its status arrives: the oscillator stays silent although
    // the samples after it are high.
    OscPatch p;
    p.fillTables();
    p.addOscillator();
    p.feed(LEVEL, [](int64_t n) { return n == 0 ? 0.0f : 1.0f; });
    p.run(2);
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ(p.outs[0][n], 0.0f);
    EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_ONE_CHANGE);
    EXPECT_TRUE(p.instance().sleeping());
}

TEST(Phasewave, IgnoresTheHostsSplits) {
    std::vector<float> reference;
    for (int32_t split : {0, 1, 13}) {
        Gen2Options options;
        options.maxRun = split;
        OscPatch p;
        p.fillTables();
        p.addOscillator(options);
        p.engine.setValue(p.osc, WAVEFORM, 4.0);
        p.engine.setValue(p.osc, GATE_ON, 10.0);
        p.feed(VOLT_IN, [](int64_t n) { return 0.4f + 0.01f * noise(n, 4); });
        p.feed(PW_MOD, [](int64_t n) { return noise(n, 5); });
        p.engine.schedule(p.osc, GATE, 5.0, 200);
        p.run(3);
        if (reference.empty()) {
            reference = p.outs[0];
        } else {
            EXPECT_EQ(p.outs[0], reference) << "split " << split;
        }
    }
}

TEST(Phasewave, DescribesItselfAndAsksForTheSharedTables) {
    OscPatch p;
    p.addOscillator();
    p.run(1);
    const ModuleDescription& d = p.instance().description();
    EXPECT_EQ(d.name, "Osc ZEMOPM");
    ASSERT_EQ(d.pins.size(), 17u);
    EXPECT_EQ(d.pins[12].listText, "Free=-1,Voice=0,Gate=1,Gate S=10,Gate M=50,Gate L=150");
    EXPECT_EQ(d.pins[16].name, "Test3");
    std::vector<std::string> asked;
    for (const auto& c : p.instance().calls())
        if (c.opcode == HOST_SHARED_TABLE) {
            asked.push_back(c.text);
            EXPECT_EQ(c.value, TABLE_SIZE);
            EXPECT_EQ(c.floatValue, -1.0f);
        }
    EXPECT_EQ(asked, (std::vector<std::string>{TABLE_NAMES[0], TABLE_NAMES[1], TABLE_NAMES[2]}));
}

TEST(Phasewave, PlaysWhatWaveloadLoadsFromTheNextSample) {
    ScratchDir dir("phasewave-load");
    wavegen::writeWaveFile(wavegen::referenceFile(dir.path), {0.0f});
    for (int n : {17, 18})
        wavegen::writeWaveFile(dir.path / wavegen::waveFileName(wavegen::WaveType::Saw, n),
                               wavegen::makeWave(wavegen::WaveType::Saw, n == 17 ? 0 : 31));
    OscPatch p;
    // Loader first, so the oscillator sees the table it filled in the same block.
    int32_t loader = p.engine.add(std::make_unique<Gen2Instance>(
        Catalog::shared().gen2(pluginPath("Waveload")), p.engine.context()));
    p.engine.setValue(loader, waveload::DATAS_PATH, wavegen::referenceFile(dir.path).string());
    // Tables change between blocks as far as the oscillator can tell: the loader's whole block
    // runs before the oscillator's.
    p.engine.schedule(loader, 5, 18.0, 512);
    p.addOscillator();
    p.engine.setValue(p.osc, VOLT_IN, 3.3);
    p.run(4);
    std::vector<float> saw17 = wavegen::makeWave(wavegen::WaveType::Saw, 0);
    std::vector<float> saw18 = wavegen::makeWave(wavegen::WaveType::Saw, 31);
    ReferenceOsc ref(44100.0f, 0.33f, 0.0f, 0.0f);
    for (int n = 0; n < 1024; ++n) {
        ref.saw = n < 512 ? saw17.data() : saw18.data();
        ASSERT_EQ(p.outs[0][n], ref.step(0.33f, 0.0f, 0.0f).out) << n;
    }
}

} // namespace
