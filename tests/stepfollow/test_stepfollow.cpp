// Stepfollow through the loaded library, on the sequencer's shared memory: loops, counted jumps,
// ties, accent glides, recording, what it tells the sequencer, and bounds for any control value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gen3_driver.h"
#include "host/catalog.h"
#include "host/gen3.h"
#include "pattern_lanes.h"
#include "stepfollow/pins.h"

using namespace stepfollow;
using namespace lanes;
using host::SharedStore;
using host::gen3::encodeInt;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kPeriod = 100; // step rate input 48: 100 samples per step

gen3drive::Signal square(int32_t period, float low = 0.0f) {
    return [period, low](int64_t t) { return t % period < period / 2 ? 1.0f : low; };
}

std::string pluginFile(const char* name) {
    return std::string(ZEMO_PLUGIN_DIR) + "/" + name + ".so";
}

std::shared_ptr<host::gen3::Library> library(const char* name) {
    return host::Catalog::shared().gen3(pluginFile(name));
}

struct Trace {
    std::vector<float> cv, gate, glide1, glide2, acc1;
};

// One follower on shared memory. Defaults: the sequencer's direction forward (entry 36), gate
// mode 1, threshold 0.5, a 100-sample step, a gate of half a step for DUR 1.
struct Rig : Memory {
    explicit Rig(SharedStore* memory = nullptr, int32_t block = 64)
        : Memory{memory ? memory : &own} {
        const auto pins = host::Catalog::shared().open(pluginFile("Stepfollow")).pinSpecs();
        host::gen3::Settings settings;
        settings.sampleRate = kRate;
        settings.blockSize = block;
        settings.sharedMemory = shared->gen3Provider();
        static auto lib = library("Stepfollow");
        instance =
            std::make_unique<host::gen3::Instance>(lib, u"ZEMO16-ZIZAZEV-DSP", pins, settings);
        driver = std::make_unique<gen3drive::Driver>(*instance);
        instance->open();
        setEntry(36, 2);
        for (auto [pin, value] : {std::pair{RUN, 1},
                                  {RESTART_STEP, 1},
                                  {PAGE_LOOP_FIRST, 1},
                                  {PAGE_LOOP_LAST, 16},
                                  {GATE_MODE, 1},
                                  {JUMP_COUNT, 16}})
            set(0, pin, value);
        driver->constant(THRESHOLD, 0.5f);
        driver->constant(GATE_LENGTH, 0.05f);
        driver->constant(STEP_RATE, 48.0f);
    }

    void set(int64_t at, int32_t pin, int32_t value) { driver->at(at, pin, encodeInt(value)); }

    Trace run(int64_t samples) {
        Trace t;
        driver->run(samples, [&](int32_t frames, bool) {
            auto take = [&](std::vector<float>& to, int32_t pin) {
                auto b = instance->audioBuffer(pin);
                to.insert(to.end(), b.begin(), b.begin() + frames);
            };
            take(t.cv, CV_OUT);
            take(t.gate, GATE_OUT);
            take(t.glide1, ACC1_GLIDE_OUT);
            take(t.glide2, ACC2_GLIDE_OUT);
            take(t.acc1, ACC1_OUT);
        });
        return t;
    }

    SharedStore own;
    std::unique_ptr<host::gen3::Instance> instance;
    std::unique_ptr<gen3drive::Driver> driver;
};

std::vector<int32_t> stepsPlayed(const Trace& trace, int32_t count, int32_t period = kPeriod) {
    std::vector<int32_t> steps;
    for (int32_t k = 0; k < count; ++k)
        steps.push_back(static_cast<int32_t>(
            std::lround(trace.cv[static_cast<size_t>(k * period + period / 10)] * 100.0f)));
    return steps;
}

} // namespace

// Page loop 1-4 over the pattern loop's pages 0 and 16, forwards and backwards; the position
// goes to the control block (entries 120 + p and 130 + p) after each step; the trace is the
// same at every block size.
TEST(StepfollowLoops, PageAndPatternLoops) {
    struct Case {
        int32_t direction;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {2, {1, 2, 3, 4, 17, 18, 19, 20, 1, 2, 3, 4, 17}},
        {0, {20, 19, 18, 17, 4, 3, 2, 1, 20, 19, 18, 17, 4}},
    };
    for (const Case& c : cases) {
        std::vector<float> first;
        for (int32_t block : {1, 64, 4096}) {
            Rig rig(nullptr, block);
            rig.fillPattern(2);
            rig.setEntry(36, c.direction);
            rig.set(0, PATTERN, 2);
            rig.set(0, CV_PATTERN, 2);
            rig.set(0, GATE_PATTERN, 2);
            rig.set(0, DURATION_PATTERN, 2);
            rig.set(0, PAGE_LOOP_LAST, 4);
            rig.set(0, PATTERN_LOOP_LAST, 16);
            rig.driver->signal(CLOCK, square(kPeriod));
            const Trace trace = rig.run(kPeriod * 13);
            const std::string what = "direction " + std::to_string(c.direction);
            EXPECT_EQ(stepsPlayed(trace, 13), c.steps) << what;
            EXPECT_EQ(rig.entry(122), c.steps.back() > 16 ? c.steps.back() - 16 : c.steps.back());
            EXPECT_EQ(rig.entry(132), c.steps.back() > 16 ? 16 : 0);
            EXPECT_EQ(rig.entry(52), 1);
            EXPECT_EQ(rig.entry(82), 4);
            if (block == 1)
                first = trace.cv;
            else
                EXPECT_EQ(trace.cv, first) << what << ", block " << block;
        }
    }
}

// Jump mode 3 with eight counted steps goes to the jump page's restart step every eight steps;
// mode 2 jumps on a new positive Restart value; the jump switch with the hold switch on rewinds
// the position, from which the steps go on once the hold is off.
TEST(StepfollowJumps, CountedAndRestartJumps) {
    {
        Rig rig;
        rig.fillPattern(0);
        rig.setEntry(49, 3);
        rig.set(0, JUMP_COUNT, 8);
        rig.set(0, JUMP_PAGE, 32);
        rig.set(0, RESTART_STEP, 5);
        rig.set(0, PATTERN_LOOP_LAST, 48);
        rig.driver->signal(CLOCK, square(kPeriod));
        const std::vector<int32_t> want = {1,  2,  3,  4,  5,  6,  7,  8,  9,  37,
                                           38, 39, 40, 41, 42, 43, 44, 37, 38, 39};
        EXPECT_EQ(stepsPlayed(rig.run(kPeriod * 20), 20), want);
    }
    {
        Rig rig;
        rig.fillPattern(0);
        rig.setEntry(49, 2);
        rig.set(0, JUMP_PAGE, 32);
        rig.set(0, RESTART_STEP, 5);
        rig.set(0, PATTERN_LOOP_LAST, 48);
        rig.driver->signal(CLOCK, square(kPeriod));
        rig.driver->signal(RESTART, [](int64_t t) { return t >= 250 && t < 260 ? 0.5f : 0.0f; });
        const Trace trace = rig.run(500);
        EXPECT_EQ(std::lround(trace.cv[240] * 100.0f), 3);
        EXPECT_EQ(std::lround(trace.cv[255] * 100.0f), 37);
        EXPECT_EQ(std::lround(trace.cv[310] * 100.0f), 38);
    }
    {
        Rig rig;
        rig.fillPattern(0);
        rig.set(0, JUMP_PAGE, 16);
        rig.set(0, RESTART_STEP, 3);
        rig.set(0, PATTERN_LOOP_LAST, 16);
        rig.driver->signal(CLOCK, square(kPeriod));
        rig.run(350); // steps 1 to 4
        rig.setEntry(46, 1);
        rig.setEntry(37, 1);
        const Trace held = rig.run(300); // no steps: the position rewinds, step 4 sounds on
        EXPECT_EQ(std::lround(held.cv.back() * 100.0f), 4);
        EXPECT_EQ(rig.entry(120), 3);
        EXPECT_EQ(rig.entry(130), 16);
        rig.setEntry(46, 0);
        rig.setEntry(37, 0);
        const Trace after = rig.run(200); // on from the rewound position: 20 at 700
        EXPECT_EQ(std::lround(after.cv[60] * 100.0f), 20);
    }
}

// A tied step keeps the gate on across its end; gate values below 1 set the level.
TEST(StepfollowGates, TiesAndLevels) {
    Rig rig;
    rig.fillPattern(0);
    rig.lane(GATE)[slotOf(0, 2)] = 2.0f;
    rig.lane(GATE)[slotOf(0, 4)] = 0.25f;
    rig.driver->signal(CLOCK, square(kPeriod));
    const Trace trace = rig.run(500);
    // Timed gate: trunc(1 x 0.05 x 10 x 100) = 50 samples from the start, the last one low.
    EXPECT_EQ(trace.gate[48], 1.0f);
    EXPECT_EQ(trace.gate[49], 0.0f);
    for (int t = 100; t < 249; ++t)
        ASSERT_EQ(trace.gate[static_cast<size_t>(t)], 1.0f) << "sample " << t;
    EXPECT_EQ(trace.gate[249], 0.0f);
    EXPECT_EQ(trace.gate[310], 0.25f);
}

// Accent glides: toward each step's ACC value over 2^(10x - 10) step lengths (glide mode 0) or
// seconds (modes 1 and 2), back to 0 at the gate's end in mode 2; an amount of 0 holds the glide
// output at 0 and resets it; Acc Out is the lane value itself.
TEST(StepfollowGlides, TowardEachStepAndBack) {
    struct Case {
        const char* what;
        int32_t mode;
        float amount;
        float rise;
        float fall;
    };
    const Case cases[] = {
        {"one step length", 0, 1.0f, 1.0f, 1.0f},
        {"seconds", 1, 0.5f, 0.5f, 0.5f},
        {"seconds and back", 2, 1.0f, 0.4f, 0.3f},
        {"off", 0, 0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillPattern(0);
        for (int32_t s = 1; s <= 16; ++s)
            rig.lane(ACC1)[slotOf(0, s)] = s % 2 ? 0.8f : -0.4f;
        rig.setEntry(38, c.mode);
        rig.driver->constant(ACC1_GLIDE_AMOUNT, c.amount);
        rig.driver->constant(ACC1_RISE, c.rise);
        rig.driver->constant(ACC1_FALL, c.fall);
        rig.driver->signal(CLOCK, square(kPeriod));
        const Trace trace = rig.run(kPeriod * 4);

        // The glide as defined: a length of 2^(10x - 10) units, at least 1 ms, a step of
        // d / length for trunc(length) samples, restarted at every step.
        const float minGlide = kRate * 0.001f;
        auto length = [&](float x, float unit) {
            const double units = std::exp2(static_cast<double>(10.0f * x - 10.0f));
            float samples = static_cast<float>(units * static_cast<double>(unit));
            return samples < minGlide ? minGlide : samples;
        };
        float accum = 0.0f, step = 0.0f;
        int32_t count = 0, todo = 0;
        for (int32_t t = 0; t < kPeriod * 4; ++t) {
            const int32_t s = t / kPeriod + 1;
            if (t % kPeriod == 0 && c.amount != 0.0f) {
                const float d = rig.lane(ACC1)[slotOf(0, s)] - accum;
                const float len = length(d >= 0.0f ? c.rise : c.fall, c.mode ? kRate : 100.0f);
                step = d / len;
                todo = static_cast<int32_t>(len);
                count = 0;
            }
            if (c.mode == 2 && t % kPeriod == 49 && c.amount != 0.0f) { // the gate's end
                const float len = length(c.fall, kRate);
                step = -accum / len;
                todo = static_cast<int32_t>(len);
                count = 0;
            }
            if (c.amount == 0.0f) {
                accum = 0.0f;
            } else if (count < todo) {
                accum += step;
                ++count;
            }
            ASSERT_EQ(trace.glide1[static_cast<size_t>(t)], accum * c.amount)
                << c.what << ", sample " << t;
            ASSERT_EQ(trace.acc1[static_cast<size_t>(t)], rig.lane(ACC1)[slotOf(0, s)]);
        }
    }
}

// While the sequencer records the follower's pattern, steps follow the clock's rising zero
// crossings, the gate lasts while the clock is not negative, and a step with record enable plays
// the live input.
TEST(StepfollowRecording, FollowsTheSequencersRecording) {
    Rig rig;
    rig.fillPattern(0);
    rig.setEntry(0, 1);  // record mode
    rig.setEntry(2, 1);  // record enable of step 2
    rig.setEntry(34, 0); // the sequencer's pattern
    rig.driver->signal(CLOCK, square(20, -1.0f));
    rig.driver->constant(LIVE_CV, 0.77f);
    const Trace trace = rig.run(100);
    // The first crossing comes at 20 (the clock starts high): step 1, then 2 at 40, 3 at 60.
    EXPECT_EQ(trace.cv[25], 0.01f);
    EXPECT_EQ(trace.cv[45], 0.77f);
    EXPECT_EQ(trace.cv[65], 0.03f);
    EXPECT_EQ(trace.gate[29], 1.0f);
    EXPECT_EQ(trace.gate[30], 0.0f);
}

// A follower playing a pattern keeps the sequencer's hands off its loop settings; Run 0 writes
// 0 into entry 50 + p, and the sequencer restores the pattern's defaults.
TEST(StepfollowSequencer, RunZeroHandsThePatternBack) {
    SharedStore memory;
    Rig follower(&memory);
    const auto pins = host::Catalog::shared().open(pluginFile("Gridstep")).pinSpecs();
    host::gen3::Settings settings;
    settings.sampleRate = kRate;
    settings.blockSize = 64;
    settings.sharedMemory = memory.gen3Provider();
    host::gen3::Instance sequencer(library("Gridstep"), u"ZEMO16-ZIZAZEV", pins, settings);
    sequencer.setInitialValue(49, encodeInt(1)); // run
    sequencer.setInitialValue(52, encodeInt(2)); // forward

    follower.set(0, PAGE_LOOP_LAST, 4);
    follower.run(64);
    sequencer.runBlock();
    EXPECT_EQ(follower.entry(50), 1);
    EXPECT_EQ(follower.entry(80), 4);
    sequencer.queueValue(0, 84, encodeInt(0)); // any change makes the sequencer look again
    sequencer.runBlock();
    EXPECT_EQ(follower.entry(80), 4);

    follower.set(follower.driver->clock, RUN, 0);
    follower.run(64);
    EXPECT_EQ(follower.entry(50), 0);
    sequencer.queueValue(0, 84, encodeInt(0));
    sequencer.runBlock();
    EXPECT_EQ(follower.entry(80), 16);
}

// No control value makes the follower read or write outside the pattern memory (checked by the
// sanitizer build): pattern pins are held to 0-5, loop entries and positions are limited before
// every read; step rates, gate lengths and glide times of any size leave the outputs finite.
TEST(StepfollowBounds, WildControlsStayInside) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    {
        Rig rig;
        rig.fillPattern(5);
        for (int32_t pin : {PATTERN, CV_PATTERN, GATE_PATTERN, ACC1_PATTERN, ACC2_PATTERN,
                            DURATION_PATTERN, SHUFFLE_PATTERN})
            rig.set(0, pin, 99);
        rig.driver->signal(CLOCK, square(kPeriod));
        const Trace trace = rig.run(250);
        EXPECT_EQ(std::lround(trace.cv[110] * 100.0f), 2);
        EXPECT_EQ(rig.entry(55), 1);
    }
    for (float wild : {inf, -inf, nan, 1e30f, -1e30f, 0.0f}) {
        Rig rig;
        rig.fillPattern(0);
        for (int32_t s = 1; s <= 16; ++s)
            rig.lane(ACC1)[slotOf(0, s)] = 0.5f;
        for (int32_t pin : {PAGE_LOOP_FIRST, PATTERN_LOOP_LAST, JUMP_PAGE, RESTART_STEP})
            rig.set(0, pin, big);
        for (int32_t pin : {PAGE_LOOP_LAST, PATTERN_LOOP_FIRST, JUMP_COUNT})
            rig.set(0, pin, small);
        rig.setEntry(49, 3);
        rig.setEntry(38, 2);
        rig.driver->signal(CLOCK, square(kPeriod));
        for (int32_t pin : {STEP_RATE, GATE_LENGTH, SHUFFLE_AMOUNT, RESTART, ACC1_RISE, ACC1_FALL})
            rig.driver->constant(pin, wild);
        rig.driver->constant(ACC1_GLIDE_AMOUNT, 1.0f);
        for (int32_t mode : {0, 1, 2, 3, 9}) {
            rig.set(rig.driver->clock + 1, GATE_MODE, mode);
            const Trace trace = rig.run(400);
            for (size_t k = 0; k < trace.cv.size(); ++k) {
                ASSERT_TRUE(std::isfinite(trace.cv[k]) && std::isfinite(trace.gate[k]) &&
                            std::isfinite(trace.glide1[k]))
                    << wild << ", mode " << mode << ", sample " << k;
            }
        }
    }
}
