// Syncwave through the host layer, wired to a real Phasewave master, against an independent
// evaluation of its definition; the sync cases one by one (reset phase, crossfade steps, blend
// weights, no master, a pending gate edge); how events without a defined reset phase and zone
// bases that are none are treated; silence and the description.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sync_patch.h"
#include "syncwave_reference.h"

using namespace syncwave_test;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

float noise(int64_t n, uint32_t seed) {
    return 2.0f * waves::tableNoise(static_cast<uint32_t>(n), seed + 7u);
}
Signal sweep(float from, float to, int64_t length) {
    return [=](int64_t n) {
        return from + (to - from) * static_cast<float>(n % length) / static_cast<float>(length);
    };
}

struct Scheduled {
    int32_t pin; // GATE, VOICE, LEVEL or SYNC_ON of the slave
    double value;
    int64_t at;
};

// The master's four outputs, as a real Phasewave (masterVolt set) or as given signals.
struct Master {
    Signal volt; // real master: its "Volt in"
    Signal sync, delta, kw, vh;
};

struct Case {
    const char* name;
    int waveform;
    int gateOn;
    int syncOn;
    int blt;
    double rate;
    Signal volt, pm, pw, rp;
    Master master;
    std::vector<Scheduled> events;
    int32_t blocks = 8;
    int32_t maxRun = 0;
};

void compareWithReference(const Case& c) {
    SCOPED_TRACE(c.name);
    SyncPatch p(c.rate);
    p.fillTables();
    const bool real = static_cast<bool>(c.master.volt);
    if (real) p.addMaster();
    Gen2Options options;
    options.maxRun = c.maxRun;
    p.addSlave(options);
    if (real) {
        p.feed(p.master, pw::VOLT_IN, c.master.volt);
        p.wire();
    } else {
        p.feed(p.slave, sw::SYNC, c.master.sync);
        p.feed(p.slave, sw::DELTA_SYNC, c.master.delta);
        p.feed(p.slave, sw::KW_IN, c.master.kw);
        p.feed(p.slave, sw::VH_IN, c.master.vh);
    }
    p.engine.setValue(p.slave, sw::WAVEFORM, double(c.waveform));
    p.engine.setValue(p.slave, sw::GATE_ON, double(c.gateOn));
    p.engine.setValue(p.slave, sw::SYNC_ON, double(c.syncOn));
    p.engine.setValue(p.slave, sw::SYNC_BLT, double(c.blt));
    p.engine.setValue(p.slave, sw::TEST1, 0.5);
    p.engine.setValue(p.slave, sw::TEST2, -1.25);
    p.engine.setValue(p.slave, sw::TEST3, 2.0);
    p.feed(p.slave, sw::VOLT_IN, c.volt);
    p.feed(p.slave, sw::PHASE_MOD, c.pm);
    p.feed(p.slave, sw::PW_MOD, c.pw);
    p.feed(p.slave, sw::SYNC_RP, c.rp);
    for (const Scheduled& e : c.events)
        p.engine.schedule(p.slave, e.pin, e.value, e.at);
    p.run(c.blocks);

    // The master: Saw, voice mode, no modulation, by the Phasewave reference.
    const float rate = static_cast<float>(c.rate);
    waves::ReferenceOsc master(rate, real ? c.master.volt(0) : 0.0f, 0.0f, 0.0f);
    master.saw = p.table(1);
    ReferenceSync ref(rate, c.volt(0), c.pm(0), c.pw(0));
    ref.waveform = c.waveform;
    ref.gateOn = c.gateOn;
    ref.blt = c.blt;
    ref.test1 = 0.5f, ref.test2 = -1.25f, ref.test3 = 2.0f;
    ref.sine = p.table(0), ref.saw = p.table(1), ref.tri = p.table(2);
    int syncOn = c.syncOn;
    for (int64_t n = 0; n < static_cast<int64_t>(p.out.size()); ++n) {
        for (const Scheduled& e : c.events)
            if (e.at == n) {
                float v = static_cast<float>(e.value / 10.0);
                if (e.pin == sw::GATE) ref.gate(v);
                if (e.pin == sw::VOICE) ref.voice(v);
                if (e.pin == sw::LEVEL) ref.level(v, c.volt(n), c.pm(n), c.pw(n));
                if (e.pin == sw::SYNC_ON) syncOn = static_cast<int>(e.value);
            }
        MasterOut m;
        if (real) {
            waves::ReferenceOsc::Out o = master.step(c.master.volt(n), 0.0f, 0.0f);
            m = {o.sync, o.delta, o.kw, o.vh};
        } else {
            m = {c.master.sync(n), c.master.delta(n), c.master.kw(n), c.master.vh(n)};
        }
        float expected = syncOn != 0 ? ref.syncStep(c.volt(n), c.pm(n), c.pw(n), c.rp(n), m)
                                     : ref.step(c.volt(n), c.pm(n), c.pw(n)).out;
        ASSERT_TRUE(p.out[n] == expected || (std::isnan(p.out[n]) && std::isnan(expected)))
            << "sample " << n << ": " << p.out[n] << " vs " << expected;
    }
}

TEST(Syncwave, MatchesItsDefinitionWiredToARealMaster) {
    Signal none = constant(0.0f);
    Signal pmNoise = [](int64_t n) { return noise(n, 1); };
    Signal pwNoise = [](int64_t n) { return noise(n, 2); };
    Signal rpRamp = sweep(-0.1f, 1.2f, 2048);
    const Master sweepingMaster{sweep(0.15f, 0.45f, 1500), {}, {}, {}, {}};
    const Master steadyMaster{constant(0.3f), {}, {}, {}, {}};
    const Master topMaster{constant(1.2f), {}, {}, {}, {}};
    // name, waveform, Gate On, Sync On, Sync BLT, rate; Volt in, Phase Mod, PW Mod, Sync RP;
    // master; slave events; blocks, host split.
    // clang-format off
    const std::vector<Case> cases = {
        {"saw, slave sweeping over the master, fastest crossfade", 2, -1, 1, 0, 44100,
         sweep(0.35f, 0.8f, 1999), none, none, constant(0.8f), sweepingMaster, {}},
        {"sine, slowest crossfade, phase modulation", 0, -1, 1, 0, 44100,
         constant(0.55f), pmNoise, none, constant(0.0f), steadyMaster, {}},
        {"tri, crossfade step 0.15", 3, 0, 1, 0, 48000,
         constant(0.62f), none, none, constant(0.7f), sweepingMaster, {}},
        {"pw, modulated width, moving Sync RP", 4, -1, 1, 0, 44100,
         sweep(0.4f, 0.7f, 777), pmNoise, pwNoise, rpRamp, sweepingMaster, {}},
        {"trsw, morph", 1, -1, 1, 0, 44100,
         constant(0.5f), constant(0.2f), sweep(-1.2f, 1.2f, 1000), constant(0.65f), steadyMaster,
         {}},
        {"saw, follower Fade 4 over the whole Sync RP range", 2, -1, 1, 1, 44100,
         sweep(0.4f, 0.9f, 3000), none, none, rpRamp, sweepingMaster, {}},
        {"pw, follower Fade 1", 4, -1, 1, 4, 44100,
         constant(0.71f), pmNoise, pwNoise, rpRamp, sweepingMaster, {}},
        {"trsw, follower Fade 2, host splits calls", 1, -1, 1, 3, 44100,
         constant(0.66f), pmNoise, pwNoise, rpRamp, sweepingMaster, {}, 8, 13},
        {"sine, follower Fade 3, master in the top zone", 0, -1, 1, 2, 44100,
         constant(1.1f), none, none, constant(0.8f), topMaster, {}},
        {"saw at 8000 Hz, top pitches", 2, -1, 1, 1, 8000,
         constant(1.2f), pmNoise, none, rpRamp, topMaster, {}},
        {"saw, sync switched on and off while playing", 2, -1, 0, 1, 44100,
         constant(0.6f), none, none, constant(0.75f), sweepingMaster,
         {{sw::SYNC_ON, 1, 300}, {sw::SYNC_ON, 0, 900}, {sw::SYNC_ON, 1, 1400}}},
        {"saw, gate edge left pending while syncing, consumed after", 2, 10, 1, 0, 44100,
         constant(0.6f), none, none, constant(0.6f), sweepingMaster,
         {{sw::GATE, 5.0, 300}, {sw::SYNC_ON, 0, 700}}},
        {"tri, gated restarts of the free family", 3, 50, 0, 0, 44100,
         constant(0.52f), pmNoise, none, constant(0.0f), sweepingMaster,
         {{sw::GATE, 5.0, 100}, {sw::GATE, 0.0, 500}, {sw::GATE, 5.0, 900}}},
        {"sine, voice edges and level off and on while syncing", 0, 0, 1, 1, 44100,
         constant(0.58f), none, none, constant(0.6f), sweepingMaster,
         {{sw::VOICE, 5.0, 200}, {sw::LEVEL, 0.0, 500}, {sw::LEVEL, 10.0, 1300}}},
    };
    // clang-format on
    for (const Case& c : cases)
        compareWithReference(c);
}

// Master signals given directly: events without a positive "Delta sync", reset phases far
// outside the cycle, zone bases that are none, and non-finite values everywhere.
TEST(Syncwave, TreatsEventsAndZonesAMasterCannotSendSafely) {
    Signal none = constant(0.0f);
    auto every = [](int64_t period, float value) {
        return Signal([=](int64_t n) { return n % period == period - 1 ? value : 0.0f; });
    };
    Signal cycling = [](int64_t n) {
        const float v[] = {10.0f, 0.0f, -3.0f, NaN, 1e-30f, INF, 25.0f, 3e38f};
        return v[(n / 61) % 8];
    };
    Signal vhOdd = [](int64_t n) {
        const float v[] = {4360.0f, 5000.0f, 1e9f, NaN, -5.0f, 125192.0f, 127000.0f, 6408.0f};
        return v[(n / 97) % 8];
    };
    Signal kwOdd = [](int64_t n) {
        const float v[] = {0.3f, -0.3f, 1.5f, NaN, 1.0f, 0.0f, INF, 0.99f};
        return v[(n / 53) % 8];
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no restart without a positive master increment", 2, -1, 1, 0, 44100,
         constant(0.6f), none, none, constant(0.7f),
         {{}, every(41, 4.0f), cycling, constant(0.2f), constant(4360.0f + 2048.0f * 20)}, {}},
        {"reset phases far beyond the cycle wrap into it", 4, -1, 1, 0, 44100,
         constant(0.6f), none, constant(0.3f), constant(0.9f),
         {{}, every(29, 1000.0f), constant(1e-3f), constant(0.5f), constant(4360.0f)}, {}},
        {"zone bases that are none, odd zone weights", 1, -1, 1, 1, 44100,
         constant(0.55f), none, constant(-0.4f), constant(0.62f),
         {{}, every(37, 3.0f), constant(12.0f), kwOdd, vhOdd}, {}},
        {"non-finite everything", 2, -1, 1, 4, 44100,
         constant(0.5f), cycling, cycling, cycling, {{}, cycling, cycling, cycling, vhOdd}, {}},
    };
    // clang-format on
    for (const Case& c : cases)
        compareWithReference(c);
}

// A slave on a ramp table (zone 0 alone below 0 V, value = phase) with crafted master events.
struct RampSlave {
    SyncPatch p;
    std::vector<float> out;
    float increment = 0.0f;

    RampSlave(float volt, float rp, float delta, float sync, int64_t at, int blt = 0) {
        for (int slot = 0; slot < 3; ++slot) {
            float* t = p.store.table(waves::TABLE_NAMES[slot], -1.0f, waves::TABLE_SIZE).data;
            for (int32_t i = waves::LEAD; i < waves::TABLE_SIZE; ++i)
                t[i] = static_cast<float>((i - waves::LEAD) % waves::ZONE);
        }
        p.addSlave();
        p.engine.setValue(p.slave, sw::VOLT_IN, volt * 10.0);
        p.engine.setValue(p.slave, sw::PHASE_MOD, 10.0); // no offset
        p.engine.setValue(p.slave, sw::SYNC_RP, rp * 10.0);
        p.engine.setValue(p.slave, sw::SYNC_ON, 1.0);
        p.engine.setValue(p.slave, sw::SYNC_BLT, double(blt));
        p.engine.setValue(p.slave, sw::VH_IN, 43600.0); // zone 0: a master below 1/6 V
        p.feed(p.slave, sw::SYNC, [=](int64_t n) { return n == at ? sync : 0.0f; });
        p.engine.setValue(p.slave, sw::DELTA_SYNC, delta * 10.0);
        p.run(4);
        out = p.out;
        waves::ReferenceOsc pitch(44100.0f, volt, 1.0f, 0.0f);
        pitch.pitchAt(volt);
        increment = pitch.increment;
    }
};

// What the ramp table holds at phase q of zone 0, read as the oscillator reads it.
float rampRead(float q) {
    const float x = q + 4360.0f;
    const int32_t j = static_cast<int32_t>(x);
    return static_cast<float>(j - 4360) + (x - static_cast<float>(j));
}

// The reset phase is the slave's increment / "Delta sync" × "Sync"; the restarted voice reads
// one increment later; after the crossfade it plays alone.
TEST(Syncwave, RestartsAtThePhaseTheMasterImplies) {
    const int64_t at = 300;
    // Delta sync 10, Sync 4: the master wrapped 0.4 of a sample ago.
    RampSlave s(-0.02f, 1.0f, 10.0f, 4.0f, at);
    // Before the event the old voice ran from phase 0.
    float old = 0.0f;
    for (int64_t n = 0; n < at; ++n)
        old += s.increment;
    EXPECT_EQ(s.out[at - 1], rampRead(old));
    const float reset = s.increment / 10.0f * 4.0f;
    float q = reset + s.increment; // its first read
    // Sync RP 10 V: weights 1, 0.75, 0.5, 0.25, 0; the fifth sample is the new voice alone.
    for (int k = 1; k <= 4; ++k)
        q += s.increment;
    EXPECT_EQ(s.out[at + 4], rampRead(q)) << "reset phase " << reset;
    EXPECT_EQ(s.out[at + 5], rampRead(q + s.increment));
}

// Crossfade weights from "Sync RP": step 0.05 at 0 V (21 samples), 0.15 at 7 V (8 samples),
// 0.25 from about 7.52 V (5 samples); the last crossfaded sample has the first weight at or
// below 0.
TEST(Syncwave, CrossfadeStepFollowsSyncRp) {
    struct Case {
        float rp, step;
        int samples;
    };
    for (Case c : {Case{0.0f, 0.05f, 21}, Case{0.7f, 0.15f, 8}, Case{0.8f, 0.25f, 5}}) {
        SCOPED_TRACE(c.rp);
        const int64_t at = 300;
        RampSlave s(-0.02f, c.rp, 10.0f, 4.0f, at);
        RampSlave plain(-0.02f, c.rp, 10.0f, 0.0f, at); // no event: the old voice
        float restarted = s.increment / 10.0f * 4.0f;
        float fade = 1.0f;
        int samples = 0;
        for (bool last = false; !last; ++samples) {
            last = !(fade > 0.0f);
            restarted += s.increment;
            const float n = rampRead(restarted), m = plain.out[at + samples];
            EXPECT_EQ(s.out[at + samples], n + (m - n) * fade) << "sample " << samples;
            fade -= c.step;
        }
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(s.out[at + samples], rampRead(restarted + s.increment));
    }
}

// The follower's weight: Fade 4 (1 V) halves the mix at 6 V and takes over from 6.5 V; Fade 1
// (4 V) spreads the same from 5.5 V to 9.5 V.
TEST(Syncwave, FollowerBlendWeights) {
    auto run = [](int blt, double rpVolts) {
        SyncPatch p;
        p.fillTables();
        p.addMaster();
        p.addSlave();
        p.wire();
        p.engine.setValue(p.master, pw::VOLT_IN, 3.1);
        p.engine.setValue(p.slave, sw::VOLT_IN, 5.3);
        p.engine.setValue(p.slave, sw::SYNC_ON, 1.0);
        p.engine.setValue(p.slave, sw::SYNC_BLT, double(blt));
        p.engine.setValue(p.slave, sw::SYNC_RP, rpVolts);
        p.run(4);
        return p.out;
    };
    struct Case {
        int blt;
        double half, full; // volts: own voice at half weight, follower alone
    };
    // "Sync RP" also sets the crossfade step, so each weight is checked against the own voice
    // at the same voltage (Fade 0: no follower).
    for (Case c : {Case{1, 6.0, 6.5}, Case{4, 7.5, 9.5}}) {
        SCOPED_TRACE(c.blt);
        const std::vector<float> own = run(0, c.half), follower = run(c.blt, c.full);
        const std::vector<float> half = run(c.blt, c.half), above = run(c.blt, 10.0);
        const std::vector<float> below = run(c.blt, 5.5), ownBelow = run(0, 5.5);
        int differ = 0;
        for (size_t n = 0; n < own.size(); ++n) {
            ASSERT_EQ(half[n], follower[n] + (own[n] - follower[n]) * 0.5f) << n;
            ASSERT_EQ(above[n], follower[n]) << n;
            ASSERT_EQ(below[n], ownBelow[n]) << n;
            differ += follower[n] != own[n];
        }
        EXPECT_GT(differ, 900);
    }
}

// "Sync On" without a master plays exactly what the free routine and Phasewave play.
TEST(Syncwave, WithoutAMasterSyncPlaysTheFreeRoutine) {
    for (int waveform = 0; waveform < 5; ++waveform) {
        SCOPED_TRACE(waveform);
        auto slave = [&](int syncOn) {
            SyncPatch p;
            p.fillTables();
            p.addSlave();
            p.engine.setValue(p.slave, sw::WAVEFORM, double(waveform));
            p.engine.setValue(p.slave, sw::SYNC_ON, double(syncOn));
            p.engine.setValue(p.slave, sw::SYNC_BLT, 1.0);
            p.engine.setValue(p.slave, sw::SYNC_RP, 8.0);
            p.feed(p.slave, sw::VOLT_IN, sweep(0.2f, 0.9f, 1000));
            p.feed(p.slave, sw::PHASE_MOD, [](int64_t n) { return noise(n, 1); });
            p.feed(p.slave, sw::PW_MOD, [](int64_t n) { return noise(n, 2); });
            p.run(4);
            return p.out;
        };
        waves::OscPatch phasewave;
        phasewave.fillTables();
        phasewave.addOscillator();
        phasewave.engine.setValue(phasewave.osc, pw::WAVEFORM, double(waveform));
        phasewave.engine.setValue(phasewave.osc, pw::GATE_ON, -1.0);
        phasewave.feed(pw::VOLT_IN, sweep(0.2f, 0.9f, 1000));
        phasewave.feed(pw::PHASE_MOD, [](int64_t n) { return noise(n, 1); });
        phasewave.feed(pw::PW_MOD, [](int64_t n) { return noise(n, 2); });
        phasewave.run(4);
        EXPECT_EQ(slave(1), slave(0));
        EXPECT_EQ(slave(1), phasewave.outs[0]);
    }
}

TEST(Syncwave, LevelOffWritesOneBlockOfSilenceThenSleeps) {
    SyncPatch p;
    p.fillTables();
    p.addMaster();
    p.addSlave();
    p.wire();
    p.engine.setValue(p.slave, sw::SYNC_ON, 1.0);
    p.engine.schedule(p.slave, sw::LEVEL, 0.0, 300);
    p.run(4);
    EXPECT_NE(p.out[299], 0.0f);
    for (int n = 300; n < 1024; ++n)
        ASSERT_EQ(p.out[n], 0.0f) << n;
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    EXPECT_TRUE(p.instance().sleeping());
    EXPECT_EQ(p.instance().outputStatus(sw::OUT), STATUS_ONE_CHANGE);
}

TEST(Syncwave, DescribesItselfAndAsksForTheSharedTables) {
    SyncPatch p;
    p.addSlave();
    p.run(1);
    const ModuleDescription& d = p.instance().description();
    EXPECT_EQ(d.name, "Osc ZEMOPM Sync");
    EXPECT_EQ(d.id, "Osc ZEMOPM Sync");
    ASSERT_EQ(d.pins.size(), 20u);
    const char* const names[20] = {
        "Volt in",    "Phase Mod", "PW Mod", "Level", "Gate",    "Sync RP",  "Sync",
        "Delta sync", "kw in",     "vh in",  "Out",   "Sync On", "Sync BLT", "Update Waveform",
        "Waveform",   "Gate On",   "Voice",  "Test1", "Test2",   "Test3"};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(d.pins[i].name, names[i]) << i;
    EXPECT_EQ(d.pins[12].listText, "Fade 0=0,Fade 1=4,Fade 2=3,Fade 3=2,Fade 4=1");
    EXPECT_EQ(d.pins[10].direction, Direction::Out);
    std::vector<std::string> asked;
    for (const auto& c : p.instance().calls())
        if (c.opcode == HOST_SHARED_TABLE) asked.push_back(c.text);
    EXPECT_EQ(asked, (std::vector<std::string>{waves::TABLE_NAMES[0], waves::TABLE_NAMES[1],
                                               waves::TABLE_NAMES[2]}));
}

} // namespace
