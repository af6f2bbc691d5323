// Gridstep playing through the loaded library: one step per clock edge from the loop start,
// loops and jumps, gate modes and ties, timing randomisation, the page view, gate buttons,
// recording, copies, and bounds that hold for any control value.
#include <cmath>
#include <limits>

#include "gridstep_rig.h"

using namespace gridstep_test;

namespace {

// Samples a timed gate (modes 1 and 3) stays high: it ends at the sample where the samples
// since the step start reach trunc(DUR x gate length x 10 x period).
int64_t timedGateSamples(float dur, float gateScale, float period) {
    const float factor = dur * gateScale * 10.0f;
    return static_cast<int64_t>(factor * period) - 1;
}

void expectSteps(const Trace& trace, const std::vector<std::pair<int64_t, int32_t>>& want,
                 const std::string& what) {
    for (const auto& [sample, step] : want)
        EXPECT_EQ(std::lround(trace.cv[static_cast<size_t>(sample)] * 100.0f), step)
            << what << ", sample " << sample;
}

} // namespace

// The first rising edge plays the loop's first step without moving, each later edge the next;
// forward wraps from 16 to 1, backward starts at 16, any other direction holds. The gate lasts
// DUR x length of each step, and the trace is the same at every block size.
TEST(GridstepStepping, OneStepPerClockEdgeFromTheLoopStart) {
    struct Case {
        int32_t direction;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2}},
        {0, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 16, 15}},
        {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Trace first;
        for (int32_t block : {1, 64, 4096}) {
            Options options;
            options.blockSize = block;
            Rig rig(options);
            rig.fillPattern(0);
            rig.initial(DIRECTION, c.direction);
            rig.signal(CLOCK_IN, square(kPeriod));
            const Trace trace = rig.run(kPeriod * 18);
            const std::string what =
                "direction " + std::to_string(c.direction) + ", block " + std::to_string(block);
            EXPECT_EQ(stepsPlayed(trace, kPeriod, 18), c.steps) << what;
            if (block == 1) {
                first = trace;
                const int64_t high = timedGateSamples(1.0f, 0.05f, 100.0f);
                for (int64_t t = 0; t < kPeriod * 18; ++t)
                    ASSERT_EQ(trace.gate[static_cast<size_t>(t)], t % kPeriod < high ? 1.0f : 0.0f)
                        << what << ", sample " << t;
            } else {
                EXPECT_EQ(trace.cv, first.cv) << what;
                EXPECT_EQ(trace.gate, first.gate) << what;
            }
        }
    }
}

// Loop settings a follower wrote: page loop 1-4 over the pattern loop's pages 0 and 16.
TEST(GridstepStepping, PageAndPatternLoopsInBothDirections) {
    struct Case {
        int32_t direction;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {2, {1, 2, 3, 4, 17, 18, 19, 20, 1, 2, 3, 4, 17}},
        {0, {20, 19, 18, 17, 4, 3, 2, 1, 20, 19, 18, 17, 4}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillPattern(0);
        rig.follow(0, 1, 4, 0, 16);
        rig.initial(DIRECTION, c.direction);
        rig.signal(CLOCK_IN, square(20));
        const Trace trace = rig.run(20 * 13);
        EXPECT_EQ(stepsPlayed(trace, 20, 13, 5), c.steps) << "direction " << c.direction;
    }
}

// Jumps go to the jump page's restart step: on the advance input (mode 2), after the counted
// steps (mode 3), on the advance input once counted (mode 4), and on every sample of reset.
TEST(GridstepStepping, JumpsByEachJumpMode) {
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<int64_t> advanceAt; // 10-sample pulses of 0.5
        int64_t resetFrom, resetTo;
        std::vector<std::pair<int64_t, int32_t>> steps;
    };
    // Jump page 32, restart step 5 (step 37), three counted steps.
    const Case cases[] = {
        {"mode 3 counts",
         3,
         {},
         -1,
         -1,
         {{10, 1}, {110, 2}, {210, 3}, {310, 4}, {410, 37}, {510, 38}, {610, 39}, {710, 37}}},
        {"mode 2 on advance", 2, {250}, -1, -1, {{210, 3}, {255, 37}, {310, 38}, {410, 39}}},
        {"mode 4 once counted",
         4,
         {250, 450},
         -1,
         -1,
         {{255, 4}, {310, 5}, {410, 6}, {455, 37}, {510, 38}}},
        {"reset", 0, {}, 350, 360, {{310, 4}, {351, 37}, {359, 37}, {380, 37}, {410, 38}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillPattern(0);
        rig.follow(0, 1, 16, 0, 48);
        rig.setEntry(60, 5);
        rig.setEntry(140, 32);
        rig.setEntry(150, 3);
        rig.initial(JUMP_MODE, c.mode);
        rig.signal(CLOCK_IN, square(kPeriod));
        const std::vector<int64_t> pulses = c.advanceAt;
        rig.signal(ADVANCE_IN, [pulses](int64_t t) {
            for (int64_t p : pulses)
                if (t >= p && t < p + 10) return 0.5f;
            return 0.0f;
        });
        if (c.resetFrom >= 0) {
            rig.at(c.resetFrom, RESET_SWITCH, 1);
            rig.at(c.resetTo, RESET_SWITCH, 0);
        }
        expectSteps(rig.run(800), c.steps, c.what);
    }
}

// Gate modes 2 and 3 let no clock edge start a step while the gate is on; 0 and 1 do.
TEST(GridstepGates, ModesTwoAndThreeIgnoreEdgesWhileTheGateIsOn) {
    struct Case {
        int32_t mode;
        int32_t clockPeriod;
        float dur;
        std::vector<std::pair<int64_t, int32_t>> steps;
    };
    const Case cases[] = {
        // Timed: 1.25 periods of gate.
        {3, 100, 2.5f, {{10, 1}, {150, 1}, {210, 2}, {310, 2}, {410, 3}}},
        {1, 100, 2.5f, {{10, 1}, {110, 2}, {210, 3}, {310, 4}}},
        // Ending in the clock's low half: the gate ends just before the step period is over.
        {2, 50, 1.0f, {{10, 1}, {60, 1}, {110, 2}, {160, 2}, {210, 3}}},
        {0, 50, 1.0f, {{10, 1}, {60, 2}, {110, 3}, {160, 4}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillPattern(0);
        for (int32_t s = 1; s <= 16; ++s)
            rig.lane(DUR)[slotOf(0, s)] = c.dur;
        rig.initial(GATE_MODE, c.mode);
        rig.signal(CLOCK_IN, square(c.clockPeriod));
        const Trace trace = rig.run(500);
        expectSteps(trace, c.steps, "mode " + std::to_string(c.mode));
        if (c.mode == 2) {
            // (100 - samples) x 0.5 falls under one sample when 99 samples have passed.
            EXPECT_EQ(trace.gate[97], 1.0f);
            EXPECT_EQ(trace.gate[98], 0.0f);
            EXPECT_EQ(trace.gate[100], 1.0f);
        }
    }
}

// A tied step keeps the gate on into the next step; a GATE value below 1 is the gate's level.
TEST(GridstepGates, TiesHoldTheGateAndValuesSetItsLevel) {
    Rig rig;
    rig.fillPattern(0);
    rig.lane(GATE)[slotOf(0, 2)] = 2.0f;
    rig.lane(GATE)[slotOf(0, 4)] = 0.5f;
    rig.lane(GATE)[slotOf(0, 5)] = 0.0f;
    rig.signal(CLOCK_IN, square(kPeriod));
    const Trace trace = rig.run(600);
    const int64_t high = timedGateSamples(1.0f, 0.05f, 100.0f);
    for (int64_t t = 100; t < 200 + high; ++t)
        ASSERT_EQ(trace.gate[static_cast<size_t>(t)], 1.0f) << "sample " << t;
    EXPECT_EQ(trace.gate[static_cast<size_t>(200 + high)], 0.0f);
    EXPECT_EQ(trace.gate[310], 0.5f);
    EXPECT_EQ(trace.gate[410], 0.0f);
}

// A step rate of 0 is an endless step period: a timed gate stays on until the next step.
TEST(GridstepGates, StepRateZeroKeepsTheGateOnUntilTheNextStep) {
    Rig rig;
    rig.fillPattern(0);
    rig.constant(RATE_IN, 0.0f);
    rig.signal(CLOCK_IN, square(kPeriod));
    const Trace trace = rig.run(1000);
    for (int64_t t = 0; t < 1000; ++t)
        ASSERT_EQ(trace.gate[static_cast<size_t>(t)], 1.0f) << "sample " << t;
    expectSteps(trace, {{10, 1}, {510, 6}}, "rate 0");
}

// Amount 0 starts steps on the clock; amount 1 with RND 1 on the late clock, here 10 samples
// behind; half way, the mix reaches the threshold when the clock alone rises.
TEST(GridstepTiming, RandomisationBlendsTowardTheLateClock) {
    struct Case {
        float amount;
        float rnd;
        int64_t stepTwoAt;
    };
    for (const Case& c : {Case{0.0f, 1.0f, 100}, Case{1.0f, 1.0f, 110}, Case{1.0f, 0.0f, 100}}) {
        Rig rig;
        rig.fillPattern(0);
        for (int32_t s = 1; s <= 16; ++s)
            rig.lane(RND)[slotOf(0, s)] = c.rnd;
        rig.constant(RANDOM_AMOUNT_IN, c.amount);
        rig.signal(CLOCK_IN, square(kPeriod));
        rig.signal(ALT_CLOCK_IN, [](int64_t t) { return t < 10 ? 0.0f : square(kPeriod)(t - 10); });
        const Trace trace = rig.run(300);
        const std::string what = "amount " + std::to_string(c.amount);
        expectSteps(trace, {{c.stepTwoAt - 1, 1}, {c.stepTwoAt, 2}}, what);
    }
}

// The page view thirty times a second: page number, brightness by gate (a tie 2.5, the "on" step
// it ties into 2), the note, the step values; after the first view the brightness is dimmed by
// the step lights. Switched off, the fixed view goes out at once.
TEST(GridstepPageView, ShowsGatesTiesAndStepValues) {
    for (int32_t direction : {2, 0}) {
        Rig rig;
        rig.fillPattern(0);
        const float gates[] = {1, 2, 1, 0, 2, 0, 1, 2, 2, 1, 0, 0, 0, 0, 0, 0};
        for (int32_t s = 1; s <= 16; ++s) {
            rig.lane(GATE)[slotOf(0, s)] = gates[s - 1];
            rig.lane(ACC1)[slotOf(0, s)] = 0.1f * static_cast<float>(s);
            rig.lane(RND)[slotOf(0, s)] = -0.01f * static_cast<float>(s);
        }
        rig.initial(DIRECTION, direction);
        rig.signal(CLOCK_IN, square(kPeriod));
        rig.run(kDisplayInterval + 10);
        ASSERT_EQ(rig.views.size(), 2u); // the start value, then the first view
        std::vector<float> view = rig.lastView();
        // Brightness g x 0.2 + 0.1: ties show 2.5 and pull the "on" step they tie into up to 2,
        // the next one forward, the previous one backward.
        std::vector<float> g(gates, gates + 16);
        for (int32_t k = 0; k < 16; ++k) {
            if (gates[k] != 2.0f) continue;
            g[static_cast<size_t>(k)] = 2.5f;
            const int32_t other = direction == 2 ? std::min(k + 1, 15) : std::max(k - 1, 0);
            if (gates[other] == 1.0f) g[static_cast<size_t>(other)] = 2.0f;
        }
        EXPECT_EQ(view[0], 1.0f);
        for (int32_t k = 0; k < 16; ++k) {
            EXPECT_EQ(view[static_cast<size_t>(1 + k)], g[static_cast<size_t>(k)] * 0.2f + 0.1f)
                << "direction " << direction << ", step " << k + 1;
            EXPECT_EQ(view[static_cast<size_t>(18 + k)], 0.1f * static_cast<float>(k + 1));
            EXPECT_EQ(view[static_cast<size_t>(34 + k)], 0.0f);
            EXPECT_EQ(view[static_cast<size_t>(50 + k)], 1.0f);
            EXPECT_EQ(view[static_cast<size_t>(66 + k)], -0.01f * static_cast<float>(k + 1));
        }
        // No follower on the pattern: no note, every step light at 0.6.
        EXPECT_EQ(view[17], -1.0f * 10.0f * 12.000481f + 9.0f);
        rig.run(kDisplayInterval + 64);
        ASSERT_EQ(rig.views.size(), 3u);
        view = rig.lastView();
        for (int32_t k = 0; k < 16; ++k)
            EXPECT_EQ(view[static_cast<size_t>(1 + k)],
                      (g[static_cast<size_t>(k)] * 0.2f + 0.1f) * 0.6f);

        rig.at(rig.clock() + 5, RUN_SWITCH, 0);
        const Trace off = rig.run(64 * 4);
        view = rig.lastView();
        EXPECT_EQ(view[0], 1.0f);
        for (int32_t k = 1; k <= 16; ++k)
            EXPECT_EQ(view[static_cast<size_t>(k)], 0.8f);
        EXPECT_EQ(view[17], -1.0f);
        EXPECT_TRUE(rig.instance->sleeping());
        EXPECT_EQ(off.cv.back(), 0.0f);
        EXPECT_EQ(off.gate.back(), 0.0f);
    }
}

// Each change of a gate button to 1 cycles its step: off, on, tied, off.
TEST(GridstepEditing, GateButtonsCycleTheGate) {
    Rig rig;
    rig.signal(CLOCK_IN, square(kPeriod));
    const int32_t button = GATE_BUTTON_1 + 2; // step 3
    std::vector<float> seen;
    for (int32_t press = 0; press < 3; ++press) {
        rig.at(rig.clock() + 1, button, 1);
        rig.run(64);
        seen.push_back(rig.lane(GATE)[slotOf(0, 3)]);
        rig.at(rig.clock() + 1, button, 0);
        rig.run(64);
    }
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 2.0f, 0.0f}));
    EXPECT_EQ(rig.lane(GATE)[slotOf(0, 4)], 0.0f);
}

// Record mode writes the step that ends at each rising zero crossing: the record input, or the
// snapshot taken when recording began plus the transposition (so passes do not add up); the
// restore switch brings the snapshot back. The gate lasts while the clock is not negative.
TEST(GridstepRecording, RecordsEitherSourceAndRestores) {
    for (int32_t source : {0, 1}) {
        Rig rig;
        rig.fillPattern(0);
        rig.initial(RECORD_SWITCH, 1);
        rig.initial(RECORD_SOURCE, source);
        for (int32_t k : {0, 1, 3})
            rig.initial(RECORD_STEP_1 + k, 1);
        rig.constant(RECORD_CV_IN, 0.3f);
        rig.constant(TRANSPOSE_IN, 0.25f);
        rig.signal(CLOCK_IN, square(20, -1.0f));
        const Trace trace = rig.run(20 * 33); // two passes over the page
        const std::string what = "source " + std::to_string(source);
        for (int32_t s = 1; s <= 16; ++s) {
            const float original = static_cast<float>(s) * 0.01f;
            const bool enabled = s == 1 || s == 2 || s == 4;
            const float want = !enabled ? original : source == 0 ? 0.3f : original + 0.25f;
            EXPECT_EQ(rig.lane(CV)[slotOf(0, s)], want) << what << ", step " << s;
        }
        // The first step starts at the first rising zero crossing, at sample 20.
        EXPECT_EQ(trace.gate[19], 0.0f);
        EXPECT_EQ(trace.gate[29], 1.0f);
        EXPECT_EQ(trace.gate[30], 0.0f);
        // While a step with record enable plays (step 1 from sample 340), the output is the
        // value recorded last (at the end of step 4).
        EXPECT_EQ(trace.cv[20 * 17 + 5], source == 0 ? 0.3f : 4.0f * 0.01f + 0.25f);

        rig.at(rig.clock() + 1, RECORD_SWITCH, 0);
        rig.at(rig.clock() + 1, RESTORE_SWITCH, 1);
        rig.run(64);
        for (int32_t s = 1; s <= 16; ++s)
            EXPECT_EQ(rig.lane(CV)[slotOf(0, s)], static_cast<float>(s) * 0.01f) << what;
    }
}

// A copy takes the step range from the source pattern (plus its offset) to the destination
// pattern (plus its offset) in the lanes the lane selection picks.
TEST(GridstepEditing, CopiesAStepRangeBetweenPatterns) {
    struct Case {
        int32_t select;
        std::vector<int32_t> lanes;
    };
    for (const Case& c : {Case{0, {CV, GATE, ACC1, ACC2, DUR, RND}}, Case{1, {CV}},
                          Case{5, {ACC1, ACC2}}, Case{9, {}}}) {
        Rig rig;
        for (int32_t l = 0; l < 6; ++l)
            for (int32_t s = 1; s <= 256; ++s)
                rig.lane(l)[slotOf(1, s)] = static_cast<float>(l * 1000 + s);
        rig.initial(LANE_SELECT, c.select);
        rig.initial(SOURCE_PATTERN, 1);
        rig.initial(DEST_PATTERN, 3);
        rig.initial(SOURCE_OFFSET, 4);
        rig.initial(DEST_OFFSET, 250);
        rig.initial(RANGE_FIRST, 1);
        rig.initial(RANGE_LAST, 10); // only steps 251-256 exist on the destination side
        rig.at(10, COPY_TRIGGER, 1);
        rig.run(64);
        for (int32_t l = 0; l < 6; ++l) {
            const bool chosen = std::find(c.lanes.begin(), c.lanes.end(), l) != c.lanes.end();
            for (int32_t s = 1; s <= 259; ++s) {
                const bool copied = chosen && s >= 251 && s <= 256;
                const float want = copied ? static_cast<float>(l * 1000 + s - 250 + 4) : 0.0f;
                ASSERT_EQ(rig.lane(l)[slotOf(3, s)], want)
                    << "select " << c.select << ", lane " << l << ", step " << s;
            }
            EXPECT_EQ(rig.lane(l)[slotOf(4, 0)], 0.0f);
        }
    }
}

// No control value makes the sequencer touch memory outside its lanes (the sanitizer build
// checks every access): pattern numbers are held to 0-5, copies are cut to the steps that exist
// on both sides, page offsets written by followers are held to the last page; wild audio
// inputs never reach an out-of-range conversion.
TEST(GridstepBounds, WildControlsStayInsideThePatternMemory) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    Rig rig;
    rig.fillPattern(5);
    rig.initial(PATTERN, 99);
    rig.signal(CLOCK_IN, square(kPeriod));
    Trace trace = rig.run(250);
    expectSteps(trace, {{10, 1}, {110, 2}, {210, 3}}, "pattern 99 plays pattern 5");
    EXPECT_EQ(rig.entry(34), 5);

    std::vector<std::vector<float>> before;
    for (int32_t l = 0; l < 6; ++l)
        before.emplace_back(rig.lane(l), rig.lane(l) + 1560);
    struct Copy {
        int32_t first, last, from, to, source, dest;
    };
    const Copy copies[] = {{small, big, 0, 0, 0, 0},    {small, big, big, small, 5, 5},
                           {1, 16, 0, 0, 6, 0},         {1, 16, 0, 0, 0, -1},
                           {300, 400, 0, 0, 5, 4},      {-5, 0, 0, 0, 5, 4},
                           {1, 16, -20000, 20000, 5, 4}};
    int64_t t = rig.clock();
    for (const Copy& c : copies) {
        rig.at(t, RANGE_FIRST, c.first);
        rig.at(t, RANGE_LAST, c.last);
        rig.at(t, SOURCE_OFFSET, c.from);
        rig.at(t, DEST_OFFSET, c.to);
        rig.at(t, SOURCE_PATTERN, c.source);
        rig.at(t, DEST_PATTERN, c.dest);
        rig.at(t, COPY_TRIGGER, 1);
        rig.at(t + 1, COPY_TRIGGER, 0);
        t += 10;
    }
    rig.run(t - rig.clock() + 10);
    for (int32_t l = 0; l < 6; ++l)
        EXPECT_EQ(std::vector<float>(rig.lane(l), rig.lane(l) + 1560), before[l]) << "lane " << l;

    // A follower's wild position and loop entries; once the sequencer shows that position, a
    // page edit and the gate buttons.
    rig.follow(5, big, small, 32767, -32768);
    rig.setEntry(135, 32767);
    rig.setEntry(125, -32768);
    rig.setEntry(145, 32767);
    rig.run(kDisplayInterval + 64);
    std::vector<uint8_t> edit(512);
    for (size_t i = 0; i < 128; ++i) {
        const float v = 7.0f;
        std::memcpy(edit.data() + 4 * i, &v, 4);
    }
    rig.atBytes(rig.clock() + 1, PAGE_EDIT_IN, edit);
    rig.at(rig.clock() + 2, GATE_BUTTON_1 + 15, 1);
    for (int32_t mode : {0, 1, 2, 3, 4, -7})
        rig.at(rig.clock() + 3 + mode + 7, JUMP_MODE, mode);
    rig.run(kDisplayInterval * 3);
    EXPECT_EQ(rig.lane(ACC1)[slotOf(5, 256)], 7.0f); // page offset held to 240
    EXPECT_EQ(rig.lane(ACC1)[slotOf(5, 240)], 0.0f);

    // Non-finite and huge inputs: no out-of-range conversion, and finite lanes play finite.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float wild : {inf, -inf, nan, 1e30f, -1e30f, 0.0f}) {
        for (int32_t mode : {0, 1, 2, 3}) {
            Rig r;
            r.fillPattern(0);
            r.initial(GATE_MODE, mode);
            r.signal(CLOCK_IN, square(kPeriod));
            r.constant(RATE_IN, wild);
            r.constant(GATE_SCALE_IN, wild == 0.0f ? 1e30f : wild);
            r.constant(RANDOM_AMOUNT_IN, wild);
            r.constant(ADVANCE_IN, wild);
            const Trace w = r.run(500);
            for (size_t k = 0; k < w.cv.size(); ++k) {
                ASSERT_TRUE(std::isfinite(w.cv[k])) << wild << " mode " << mode;
                ASSERT_TRUE(std::isfinite(w.gate[k])) << wild << " mode " << mode;
            }
        }
    }
}
