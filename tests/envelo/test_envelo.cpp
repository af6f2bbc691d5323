// Envelo through the loaded library: time law, curves, stage sequence, release, hold, ranges,
// gates, bounds and sleep. Expectations come from the envelope's formulas evaluated here.
#include <cfloat>
#include <climits>
#include <cstring>

#include "envelo_rig.h"

using namespace envelo_test;
using Kind = host::gen3::HostCall::Kind;

namespace {

// A linear attack from zero under law A: the level is the phase, one step per sample; the
// first output sample still shows the level before its update.
std::vector<float> linearRise(float step, size_t samples) {
    std::vector<float> out;
    float phase = 0.0f;
    for (size_t k = 0; k < samples; ++k) {
        out.push_back(phase < 1.0f ? phase : 1.0f);
        if (phase < 1.0f) phase += step;
    }
    return out;
}

// A law A release from `start` along a curve (7 and beyond: no lookup, the previous level
// stands in), as output samples beginning with the sample of the release.
std::vector<float> lawARelease(int32_t curve, float start, float step, size_t samples) {
    const std::vector<float> table = curveTable(curve);
    std::vector<float> out;
    float level = start;
    float phase = 1.0f;
    for (size_t k = 0; k < samples; ++k) {
        out.push_back(level);
        if (phase >= step) {
            phase -= step;
            const float value = curve > 6 ? level : curveAt(curve, table, phase);
            level = start * value;
        } else {
            level = 0.0f;
            phase = 0.0f;
        }
    }
    return out;
}

void expectSamples(const std::vector<float>& got, size_t from, const std::vector<float>& want,
                   const std::string& what) {
    ASSERT_GE(got.size(), from + want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(got[from + k], want[k]) << what << ", sample " << from + k;
}

} // namespace

// Attack times: 5 V is 31.25 ms in the normal range and about 315 ms in the long one; a range
// value other than 1 reads as normal at the gate start; 0 V and below give the 1 ms minimum.
TEST(EnveloTimeLaw, AttackFollowsTheExponentialLaw) {
    struct Case {
        const char* what;
        float input;
        int32_t range;
        float offset;
        double seconds;
    };
    const Case cases[] = {
        {"5 V normal", 0.5f, 0, kNormal, 0.03125},
        {"5 V long", 0.5f, 1, kLong, 0.31498},
        {"range 2 reads as normal at the gate", 0.5f, 2, kNormal, 0.03125},
        {"7 V normal", 0.7f, 0, kNormal, 0.125},
        {"0 V gives 1 ms", 0.0f, 0, kNormal, 0.001},
        {"negative reads as 0 V", -0.4f, 0, kNormal, 0.001},
        {"0 V long", 0.0f, 1, kLong, 0.00984},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.set(ATTACK, c.input);
        rig.initial(ATTACK_RANGE, c.range);
        rig.initial(GATE, 1);
        const auto samples = static_cast<size_t>(c.seconds * kRate) + 200;
        const auto got = rig.run(static_cast<int32_t>(samples / kBlock + 1));
        const auto want = linearRise(attackStepFor(c.input, c.offset), samples);
        expectSamples(got, 0, want, c.what);
        // The attack lasts its time to within a sample.
        const auto top = std::find(got.begin(), got.end(), 1.0f) - got.begin();
        EXPECT_NEAR(static_cast<double>(top), c.seconds * kRate, 2.0) << c.what;
    }
}

// Release times (law A, linear): 5 V in both ranges; at or below 0.0001 the 1 ms minimum.
TEST(EnveloTimeLaw, ReleaseFollowsTheExponentialLaw) {
    struct Case {
        const char* what;
        float input;
        int32_t range;
        float offset;
    };
    const Case cases[] = {
        {"5 V normal", 0.5f, 0, kNormal},
        {"5 V long", 0.5f, 1, kLong},
        {"range 3 reads as normal at the release", 0.5f, 3, kNormal},
        {"0.0001 gives 1 ms", 0.0001f, 0, kNormal},
        {"negative gives 1 ms", -2.0f, 1, kLong},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.set(RELEASE, c.input);
        rig.initial(RELEASE_RANGE, c.range);
        rig.initial(GATE, 1);
        rig.run(2); // the 1 ms attack is over: level 1
        rig.at(0, GATE, 0);
        const auto got = rig.run(260);
        const float step = releaseStepFor(c.input, c.offset);
        expectSamples(got, 0, lawARelease(LINEAR, 1.0f, step, got.size()), c.what);
    }
}

// Every shared table at its sample points, the zero guard entry after them, and one fill per
// host: a second instance finds the blocks and leaves them alone.
TEST(EnveloCurves, SharedTablesHoldTheCurvesAndAreFilledOnce) {
    SharedMemory shared;
    Rig first(&shared);
    first.run(1);
    EXPECT_EQ(shared.blockCount(), 6u);
    for (int32_t curve : {0, 1, 3, 4, 5, 6}) {
        const std::vector<float>* found = shared.findBlock(host::gen3::toUtf8(tableName(curve)));
        ASSERT_NE(found, nullptr) << curve;
        const float* block = found->data();
        const auto elements = static_cast<int32_t>(found->size());
        EXPECT_GE(elements, 10002);
        const std::vector<float> want = curveTable(curve);
        for (int32_t i : {0, 1, 2, 17, 2500, 5000, 7071, 9998, 9999, 10000})
            EXPECT_EQ(block[i], want[static_cast<size_t>(i)])
                << "curve " << curve << " entry " << i;
        EXPECT_EQ(block[10001], 0.0f);
    }
    float* marked = shared.findBlock("Shaper_Exp")->data();
    marked[5000] = 123.0f;

    Rig second(&shared);
    second.run(1);
    EXPECT_EQ(marked[5000], 123.0f); // not filled again
    int32_t requests = 0;
    for (const auto& call : second.instance->calls()) {
        if (call.kind != Kind::SharedMemory) continue;
        ++requests;
        EXPECT_EQ(call.size, 10002);
        EXPECT_FALSE(call.streaming) << "a block was created again"; // the created flag
    }
    EXPECT_EQ(requests, 6);
}

// Release along every curve from a sustain of 0.8: the lookup (interpolation, curve 4 doubled,
// negatives read as 0, an unknown index standing on the previous level), with the host's
// shared tables and with private ones when the host gives no memory.
TEST(EnveloCurves, ReleaseReadsEachCurve) {
    for (bool withMemory : {true, false}) {
        for (int32_t curve : {0, 1, 2, 3, 4, 5, 6, 7, -3}) {
            Rig rig(nullptr, withMemory);
            rig.set(SUSTAIN, 0.8f);
            rig.set(RELEASE, 0.5f);
            rig.initial(RELEASE_SHAPE, curve);
            rig.initial(GATE, 1);
            rig.run(4); // 1 ms attack and decay: sustain 0.8
            rig.at(0, GATE, 0);
            const auto got = rig.run(26);
            const auto want =
                lawARelease(curve < 0 ? 7 : curve, 0.8f, releaseStepFor(0.5f, kNormal), got.size());
            expectSamples(got, 0, want,
                          "curve " + std::to_string(curve) + (withMemory ? "" : " private"));
        }
    }
}

// Decay along a curve to the sustain level under law A, after a 1 ms linear attack.
TEST(EnveloCurves, DecayReadsEachCurveDownToSustain) {
    for (int32_t curve = 0; curve < 7; ++curve) {
        Rig rig;
        rig.set(SUSTAIN, 0.25f);
        rig.set(DECAY, 0.3f);
        rig.initial(DECAY_SHAPE, curve);
        rig.initial(GATE, 1);
        const auto got = rig.run(60);

        const std::vector<float> table = curveTable(curve);
        const float attackStep = maxStep();
        const float decayStep = attackStepFor(0.3f, kNormal);
        std::vector<float> want;
        float level = 0.0f, phase = 0.0f;
        int stage = 3;
        for (size_t k = 0; k < got.size(); ++k) {
            want.push_back(level);
            if (stage == 3) {
                phase += attackStep;
                level = std::min(phase, 1.0f);
                if (level < 1.0f) continue;
                level = 1.0f;
                phase = 1.0f;
                stage = 4;
            }
            if (stage == 4) {
                if (phase >= decayStep) {
                    phase -= decayStep;
                    level = 0.25f + 0.75f * curveAt(curve, table, phase);
                    continue;
                }
                stage = 5;
            }
            level = 0.25f;
        }
        expectSamples(got, 0, want, "curve " + std::to_string(curve));
        EXPECT_EQ(got.back(), 0.25f);
    }
}

// A gate start runs fade, delay and the first attack step within one sample when nothing
// holds them up; a delay of 0.0001 (1 mV) holds the attack for 48 samples.
TEST(EnveloStages, GateStartReachesTheAttackInTheSameSample) {
    struct Case {
        int32_t restart;
        float delay;
    };
    for (const Case& c : {Case{1, 0.0f}, Case{0, 0.0f}, Case{1, 0.0001f}, Case{0, 0.0001f}}) {
        Rig rig;
        rig.set(ATTACK, 0.5f);
        rig.set(DELAY, c.delay);
        rig.initial(RESTART_FROM_ZERO, c.restart);
        rig.at(10, GATE, 1);
        const auto got = rig.run(4);
        const float limit = (10.0f * kRate) * c.delay;
        size_t held = 0;
        for (float count = 0.0f; limit > count; count += 1.0f)
            ++held;
        const std::string what =
            "restart " + std::to_string(c.restart) + " delay " + std::to_string(c.delay);
        for (size_t k = 0; k <= 10 + held; ++k)
            ASSERT_EQ(got[k], 0.0f) << what << " sample " << k;
        EXPECT_EQ(got[11 + held], attackStepFor(0.5f, kNormal)) << what;
    }
}

// A new gate with Restart From Zero first fades the current level out by one 1 ms step per
// sample; the sample in which it falls below a step already takes the first attack step.
TEST(EnveloStages, RestartFromZeroFadesThenRises) {
    Rig rig;
    rig.set(SUSTAIN, 0.5f);
    rig.initial(RESTART_FROM_ZERO, 1);
    rig.initial(GATE, 1);
    rig.run(3); // 1 ms attack and decay: sustain 0.5
    rig.at(5, GATE, 1);
    const auto got = rig.run(2);
    std::vector<float> want;
    float level = 0.5f;
    float phase = 0.0f;
    bool attacking = false;
    for (int k = 0; k < 60; ++k) {
        want.push_back(level);
        if (!attacking) {
            if (level >= maxStep()) {
                level -= maxStep();
                continue;
            }
            attacking = true;
        }
        phase += maxStep();
        level = std::min(phase, 1.0f);
    }
    expectSamples(got, 5, want, "restart fade");
}

// Law B releases end in silence except along curve 6, which ends at exp(-11.5) of the start;
// law A releases always end. A silent release makes the output static and the module sleeps.
TEST(EnveloRelease, EndsInSilenceExceptLawBOnCurve6) {
    for (int32_t law : {LAW_A, LAW_B}) {
        for (int32_t curve = 0; curve < 7; ++curve) {
            Rig rig;
            rig.initial(TIME_LAW, law);
            rig.initial(RELEASE_SHAPE, curve);
            rig.initial(GATE, 1);
            rig.run(3);
            rig.at(0, GATE, 0);
            const auto got = rig.run(20);
            const std::string what =
                "law " + std::to_string(law) + " curve " + std::to_string(curve);
            if (law == LAW_B && curve == 6) {
                EXPECT_TRUE(rig.instance->outputStreaming(OUTPUT)) << what;
                EXPECT_FALSE(rig.instance->sleeping()) << what;
                EXPECT_EQ(got.back(), curveTable(6)[0]) << what;
                EXPECT_GT(got.back(), 0.0f) << what;
            } else {
                EXPECT_FALSE(rig.instance->outputStreaming(OUTPUT)) << what;
                EXPECT_TRUE(rig.instance->sleeping()) << what;
                EXPECT_EQ(got.back(), 0.0f) << what;
            }
        }
    }
}

// Hold Release freezes the release at start x curve(1.0) (entries 10000 and 10001 with weight
// 0); the next restart fades over Release/100 seconds from full scale.
TEST(EnveloRelease, HoldFreezesAndSetsTheRestartFade) {
    for (int32_t curve : {0, 2, 4, 6}) {
        Rig rig;
        rig.set(SUSTAIN, 0.6f);
        rig.set(RELEASE, 0.5f);
        rig.initial(HOLD_RELEASE, 1);
        rig.initial(RELEASE_SHAPE, curve);
        rig.initial(RESTART_FROM_ZERO, 1);
        rig.initial(GATE, 1);
        rig.run(3);
        rig.at(0, GATE, 0);
        const auto held = rig.run(8);
        const float hold = 0.6f * curveAt(curve, curveTable(curve), 1.0f);
        const std::string what = "curve " + std::to_string(curve);
        EXPECT_EQ(held[0], 0.6f) << what;
        for (size_t k = 1; k < held.size(); ++k)
            ASSERT_EQ(held[k], hold) << what << " sample " << k;

        rig.at(0, GATE, 1);
        const auto fade = rig.run(1);
        const float step = (0.1f * maxStep()) / 0.5f;
        float level = hold;
        for (int k = 0; k < 20; ++k) {
            ASSERT_EQ(fade[static_cast<size_t>(k)], level) << what << " fade " << k;
            level -= step;
        }
    }
}

// Gate values other than 0 and 1 change nothing, in the attack and when idle.
TEST(EnveloGates, OtherGateValuesAreIgnored) {
    Rig reference;
    reference.set(ATTACK, 0.5f);
    reference.initial(GATE, 1);
    const auto want = reference.run(6);
    for (int32_t value : {2, -1, 255, INT_MIN}) {
        Rig rig;
        rig.set(ATTACK, 0.5f);
        rig.initial(GATE, 1);
        rig.at(20, GATE, value);
        rig.at(40, GATE, value);
        EXPECT_EQ(rig.run(6), want) << value;

        // Idle stays silent (the output keeps the streaming state the graph start gave it).
        Rig idle;
        idle.initial(GATE, value);
        const auto silent = idle.run(3);
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0f; }));
    }
}

// A rising Voice Gate restarts the running stage from zero; a falling one releases from the
// level reached.
TEST(EnveloGates, VoiceGateRestartsAndReleases) {
    Rig rig;
    rig.set(ATTACK, 0.5f);
    rig.set(RELEASE, 0.5f);
    rig.initial(GATE, 1);
    rig.atFloat(30, VOICE_GATE, 5.0f);
    rig.atFloat(50, VOICE_GATE, 0.0f);
    const auto got = rig.run(3);
    const float attackStep = attackStepFor(0.5f, kNormal);
    const auto rise = linearRise(attackStep, 40);
    expectSamples(got, 0, std::vector<float>(rise.begin(), rise.begin() + 30), "before");
    expectSamples(got, 30, std::vector<float>(rise.begin(), rise.begin() + 21), "restarted");
    const float reached = rise[20];
    expectSamples(got, 50, lawARelease(LINEAR, reached, releaseStepFor(0.5f, kNormal), 100),
                  "released");
}

// Enable at or below 0, or Level 0, silences the module at once and lets it sleep; a
// sustaining envelope keeps streaming and never sleeps.
TEST(EnveloSleep, SilentModulesSleepAndSustainingOnesDoNot) {
    Rig fresh;
    fresh.run(1);
    EXPECT_TRUE(fresh.instance->sleeping());
    EXPECT_FALSE(fresh.instance->outputStreaming(OUTPUT));

    Rig sustaining;
    sustaining.initial(GATE, 1);
    sustaining.run(10);
    EXPECT_FALSE(sustaining.instance->sleeping());
    EXPECT_TRUE(sustaining.instance->outputStreaming(OUTPUT));

    for (int32_t pin : {ENABLE, LEVEL}) {
        Rig rig;
        rig.initial(GATE, 1);
        rig.run(2);
        auto buffer = rig.instance->audioBuffer(pin);
        std::fill(buffer.begin() + 7, buffer.end(), pin == ENABLE ? -0.1f : 0.0f);
        rig.instance->queueStreaming(7, pin, false); // a static source stepping at sample 7
        auto got = rig.run(1);
        std::fill(buffer.begin(), buffer.end(), pin == ENABLE ? -0.1f : 0.0f);
        const auto later = rig.run(2);
        got.insert(got.end(), later.begin(), later.end());
        EXPECT_EQ(got[6], 1.0f) << pin;
        for (size_t k = 7; k < got.size(); ++k)
            ASSERT_EQ(got[k], 0.0f) << pin << " sample " << k;
        EXPECT_TRUE(rig.instance->sleeping()) << pin;
        EXPECT_FALSE(rig.instance->runBlock()); // no processBlock while asleep
    }
}

// Non-finite and huge inputs never read outside a table (checked by the sanitizer build) and
// never drive the level outside 0..1 or to NaN.
TEST(EnveloBounds, ExtremeInputsKeepTheLevelInRange) {
    const float extremes[] = {NAN, INFINITY, -INFINITY, 3.0e38f, -3.0e38f, 1.0e-30f};
    const int32_t shapes[] = {INT_MIN, INT_MAX, -1, 7, 65538, 32767};
    for (int32_t law : {LAW_A, LAW_B}) {
        auto check = [&](Rig& rig, const std::string& what) {
            rig.initial(TIME_LAW, law);
            rig.initial(GATE, 1);
            std::vector<float> got = rig.run(20);
            rig.at(3, GATE, 0);
            auto more = rig.run(20);
            got.insert(got.end(), more.begin(), more.end());
            rig.at(0, HOLD_RELEASE, 1);
            rig.at(1, GATE, 1);
            rig.at(40, GATE, 0);
            more = rig.run(10);
            got.insert(got.end(), more.begin(), more.end());
            rig.at(0, RESTART_FROM_ZERO, 1);
            rig.at(1, GATE, 1);
            more = rig.run(10);
            got.insert(got.end(), more.begin(), more.end());
            for (size_t k = 0; k < got.size(); ++k)
                ASSERT_TRUE(got[k] >= 0.0f && got[k] <= 1.01f)
                    << what << " law " << law << " sample " << k << " = " << got[k];
        };
        for (int32_t pin : {ATTACK, DECAY, SUSTAIN, RELEASE, DELAY}) {
            for (float x : extremes) {
                Rig rig;
                rig.set(SUSTAIN, 0.5f);
                rig.set(pin, x);
                rig.initial(ATTACK_SHAPE, 0);
                rig.initial(DECAY_SHAPE, 4);
                rig.initial(RELEASE_SHAPE, 6);
                check(rig, "pin " + std::to_string(pin) + " = " + std::to_string(x));
            }
        }
        for (int32_t pin : {ATTACK_SHAPE, DECAY_SHAPE, RELEASE_SHAPE}) {
            for (int32_t shape : shapes) {
                Rig rig;
                rig.set(SUSTAIN, 0.5f);
                rig.initial(pin, shape);
                check(rig, "shape pin " + std::to_string(pin) + " = " + std::to_string(shape));
            }
        }
        for (float v : extremes) {
            Rig rig;
            rig.instance->setInitialValue(VOICE_GATE, encodeFloat(v));
            check(rig, "voice gate " + std::to_string(v));
        }
    }
}

// A NaN Sustain reads as 0 rather than reaching the level, the next attack span and (law B)
// the phase.
TEST(EnveloBounds, NanSustainReadsAsZero) {
    for (int32_t law : {LAW_A, LAW_B}) {
        std::vector<float> runs[2];
        for (int which = 0; which < 2; ++which) {
            Rig rig;
            rig.set(SUSTAIN, which == 0 ? NAN : 0.0f);
            rig.set(DECAY, 0.5f);
            rig.initial(TIME_LAW, law);
            rig.initial(DECAY_SHAPE, 3);
            rig.initial(GATE, 1);
            rig.at(32, GATE, 1); // a restart from the decaying level: attack span 1 - level
            runs[which] = rig.run(40);
        }
        EXPECT_EQ(runs[0], runs[1]) << "law " << law;
    }
}
