// Blend through the host layer: the crossfade formula, routine choice, status and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "blend/pins.h"
#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/sources.h"
#include "plugin_paths.h"

using namespace host;

namespace {

using namespace blend; // the pin indices

// Deterministic in the sample index, so a test can recompute the exact input at any n; the period
// is 2π/0.01, about 628 samples.
float sine(int64_t n) {
    return 0.8f * static_cast<float>(std::sin(0.01 * static_cast<double>(n)));
}
// Integer hash of the sample index scaled by 2^31 and shifted down by 1, giving a repeatable value
// in [-1, 1) for every n. `*` binds tighter than `^`, so the index is multiplied first.
float noise(int64_t n) {
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u ^ 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

// One Blend instance in an engine at 48 kHz with 256-sample blocks. Sources wired by feed drive
// its pins, and run appends every block's output, so out[n] is the output at clock n.
struct BlendPatch {
    SharedStore store;
    Engine engine{store, 48000.0, 256};
    int32_t blend;
    std::vector<float> out;

    // recordCalls is forced on because count(), calls() and processCalls() read the recorded host
    // calls. The caller's other options, such as maxRun, are kept.
    explicit BlendPatch(Gen2Options options = {}) {
        options.recordCalls = true;
        blend = engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Blend")), engine.context(), options));
    }
    Gen2Instance& instance() { return engine.nodeAs<Gen2Instance>(blend); }

    // fill evaluates the signal at the absolute clock, so source sample n equals signal(n)
    // whatever the block. A non-streaming source stays static until setStreaming switches it.
    // Returns the source's node id.
    int32_t feed(int32_t pin, float (*signal)(int64_t), bool streaming = true) {
        auto fill = [signal](int64_t clock, float* o, int32_t frames) {
            for (int32_t i = 0; i < frames; ++i)
                o[i] = signal(clock + i);
        };
        int32_t id =
            engine.add(std::make_unique<FunctionSource>(engine.context(), fill, streaming));
        engine.connect(id, 0, blend, pin);
        return id;
    }
    void run(int32_t blocks) {
        for (int32_t b = 0; b < blocks; ++b) {
            engine.runBlock();
            // The buffer is read after every block, even while the instance sleeps, so held blocks
            // show up in out.
            const float* o = instance().outputBuffer(OUT);
            out.insert(out.end(), o, o + engine.context().blockSize);
        }
    }
    int count(int32_t opcode) {
        int n = 0;
        for (const auto& c : instance().calls())
            n += c.opcode == opcode;
        return n;
    }
};

// mix and mul are in volts/10. The factor (mix + 0.5) is 0 at -5 V (dry) and 1 at +5 V (in·mul).
// For example, in 0.2, mix 0.5, mul 0.5 gives (0.1 - 0.2)·1 + 0.2 = 0.1.
float blendOf(float in, float mix, float mul) {
    return (mul * in - in) * (mix + 0.5f) + in;
}

TEST(Blend, CrossfadeFormula) {
    struct Case {
        const char* name;
        float (*in)(int64_t);
        double mixVolts; // used when mix is not fed
        float (*mix)(int64_t);
        double mulVolts;
        float (*mul)(int64_t);
    };
    const Case cases[] = {
        {"dry at -5 V", sine, -5.0, nullptr, 3.0, nullptr},
        {"dry whatever mul does", sine, -5.0, nullptr, 0.0, noise},
        {"ring modulation at +5 V", sine, 5.0, nullptr, 0.0, noise},
        {"mul 10 V passes the input", noise, 5.0, nullptr, 10.0, nullptr},
        {"extrapolates beyond +5 V", sine, 15.0, nullptr, 0.0, nullptr},
        {"everything moving", noise, 0.0, sine, 0.0, noise},
    };
    // Exact equality holds only if the plugin evaluates the same float operations in the same
    // order as blendOf.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlendPatch p;
        p.feed(IN, c.in);
        if (c.mix)
            p.feed(MIX, c.mix);
        else
            p.engine.setValue(p.blend, MIX, c.mixVolts);
        if (c.mul)
            p.feed(MUL, c.mul);
        else
            p.engine.setValue(p.blend, MUL, c.mulVolts);
        p.run(4);
        // A value set with setValue reaches the plugin divided by 10, so these constants match
        // what it reads.
        float mixConst = static_cast<float>(c.mixVolts / 10.0);
        float mulConst = static_cast<float>(c.mulVolts / 10.0);
        for (int64_t n = 0; n < static_cast<int64_t>(p.out.size()); ++n) {
            float expected =
                blendOf(c.in(n), c.mix ? c.mix(n) : mixConst, c.mul ? c.mul(n) : mulConst);
            ASSERT_EQ(p.out[n], expected) << "sample " << n;
        }
    }
}

TEST(Blend, DryAndUnityAreExact) {
    // At -5 V the product term is multiplied by 0, so the output is the input whatever mul is. At
    // +5 V with mul 10 V it is (in - in)·1 + in, again exactly the input.
    for (double mix : {-5.0, 5.0}) {
        BlendPatch p;
        p.feed(IN, noise);
        p.engine.setValue(p.blend, MIX, mix);
        p.engine.setValue(p.blend, MUL, mix < 0 ? 7.0 : 10.0);
        p.run(2);
        for (int64_t n = 0; n < static_cast<int64_t>(p.out.size()); ++n)
            ASSERT_EQ(p.out[n], noise(n)) << "mix " << mix << " sample " << n;
    }
    BlendPatch p;
    p.feed(IN, sine);
    // Mix 15 V with mul 0 gives (-in)·2 + in = -in.
    p.engine.setValue(p.blend, MIX, 15.0);
    p.engine.setValue(p.blend, MUL, 0.0);
    p.run(2);
    for (int64_t n = 0; n < static_cast<int64_t>(p.out.size()); ++n)
        ASSERT_EQ(p.out[n], -sine(n));
}

// With nothing streaming, only the first block is computed (one call of 256 samples). The instance
// then sleeps, and all three blocks hold that block.
TEST(Blend, StaticInputsAnnounceOneChangeComputeOneBlockAndSleep) {
    BlendPatch p;
    p.engine.setValue(p.blend, IN, 2.0);
    p.engine.setValue(p.blend, MIX, 5.0);
    p.engine.setValue(p.blend, MUL, 5.0);
    p.run(3);
    auto& inst = p.instance();
    EXPECT_EQ(inst.outputStatus(OUT), STATUS_ONE_CHANGE);
    ASSERT_EQ(inst.processCalls().size(), 1u);
    EXPECT_EQ(inst.processCalls()[0].count, 256);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    EXPECT_TRUE(inst.sleeping());
    // The output holds the computed block while asleep: 0.2 · 0.5.
    for (float v : p.out)
        EXPECT_EQ(v, blendOf(0.2f, 0.5f, 0.5f));
}

// ON at 0 puts it to sleep after one block even though IN and MUL stream. The out[5] check assumes
// mix at -0.5, the value the unset pin gives here.
TEST(Blend, OffSleepsWhileInputsStream) {
    BlendPatch p;
    p.feed(IN, noise);
    p.feed(MUL, sine);
    p.engine.setValue(p.blend, ON, 0.0);
    p.run(3);
    auto& inst = p.instance();
    EXPECT_EQ(inst.outputStatus(OUT), STATUS_ONE_CHANGE);
    ASSERT_EQ(inst.processCalls().size(), 1u);
    EXPECT_EQ(p.count(HOST_SLEEP), 1);
    // The last computed block stays in the output.
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(p.out[512 + i], p.out[i]);
    EXPECT_EQ(p.out[5], blendOf(noise(5), -0.5f, sine(5)));
}

// The source turns streaming at 700, inside the third block (512–767). The woken call starts at
// 700 and covers 68 samples. With MIX at 5 V and MUL unset, the expected mul is 1.0, so the output
// is the sine.
TEST(Blend, StreamingStartsAtItsExactSample) {
    BlendPatch p;
    int32_t source = p.feed(IN, sine, false);
    p.engine.setValue(p.blend, MIX, 5.0);
    p.engine.nodeAs<FunctionSource>(source).setStreaming(true, 700);
    p.run(4);
    auto& inst = p.instance();
    EXPECT_EQ(inst.outputStatus(OUT), STATUS_STREAMING);
    // Asleep after the first block; woken at 700 and streaming from there without a gap.
    int64_t streamingAnnounced = -1;
    for (const auto& c : inst.calls())
        if (c.opcode == HOST_SET_OUTPUT_STATUS && c.value == STATUS_STREAMING)
            streamingAnnounced = c.ptr;
    EXPECT_EQ(streamingAnnounced, 700);
    const auto& calls = inst.processCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].clock, 0);
    EXPECT_EQ(calls[1].clock, 700);
    EXPECT_EQ(calls[1].count, 768 - 700);
    for (int64_t n = 700; n < 1024; ++n)
        ASSERT_EQ(p.out[n], blendOf(sine(n), 0.5f, 1.0f));
}

TEST(Blend, AutomationWakesItAtTheExactSample) {
    BlendPatch p;
    p.feed(IN, noise);
    p.engine.setValue(p.blend, MUL, 0.0);
    p.engine.setValue(p.blend, ON, 0.0);
    p.engine.schedule(p.blend, ON, 1.0, 1000);
    p.engine.schedule(p.blend, MIX, 5.0, 1000);
    p.run(5);
    EXPECT_EQ(p.instance().outputStatus(OUT), STATUS_STREAMING);
    // Sample 999 lies in the fourth block (768–1023) before the wake, so it repeats the held first
    // block's sample 231.
    EXPECT_EQ(p.out[999], p.out[999 - 768]); // held block
    for (int64_t n = 1000; n < 1280; ++n)
        ASSERT_EQ(p.out[n], 0.0f) << n; // in · 0
}

TEST(Blend, RoutineChangesOnlyWhenItDiffers) {
    BlendPatch p;
    p.run(1);
    // Open selects the computing routine; the first block's four status events choose the
    // sleeping one once, and the three repeats of that choice stay silent.
    EXPECT_EQ(p.count(HOST_ROUTINE_CHANGED), 2);
}

// With 256-sample blocks split at 128, the sleep comes at clock 128, in the second half of the
// first block. So it waits for a whole block of samples, and no third call follows.
TEST(Blend, SleepComesAfterABlockOfSamplesNotAfterACall) {
    Gen2Options options;
    options.maxRun = 128; // the host splits every call in two
    BlendPatch p(options);
    p.run(2);
    auto& inst = p.instance();
    ASSERT_EQ(inst.processCalls().size(), 2u);
    int sleeps = 0;
    for (const auto& c : inst.calls())
        if (c.opcode == HOST_SLEEP) {
            ++sleeps;
            EXPECT_EQ(c.clock, 128); // during the second call
        }
    EXPECT_EQ(sleeps, 1);
}

TEST(Blend, OutputDoesNotDependOnWhereTheHostSplits) {
    std::vector<float> reference;
    // maxRun 0 runs first and fills reference, and every other split must reproduce it sample for
    // sample.
    for (int32_t split : {0, 1, 7, 100}) {
        Gen2Options options;
        options.maxRun = split;
        BlendPatch p(options);
        p.feed(IN, noise);
        p.feed(MIX, sine);
        p.run(3);
        if (reference.empty())
            reference = p.out;
        else
            EXPECT_EQ(p.out, reference) << "split " << split;
    }
}

} // namespace
