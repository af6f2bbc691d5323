// Voicetag through the loaded library: the value drawn per voice start (random range or the
// fixed 0.1), the generator every instance on one thread shares, switching off, and sleep.
#include <thread>

#include "gen3_rig.h"
#include "voicetag/pins.h"

using namespace voicetag;
using Kind = gen3rig::HostCall::Kind;

namespace {

// The generator as specified: one state per thread starting at 1.
struct Generator {
    uint32_t state = 1;
    int32_t next() {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
};

float randomValue(int32_t r, float range, float offset) {
    return static_cast<float>(r) * 3.0518509e-5f * range + offset;
}

struct Tag : gen3rig::Rig {
    explicit Tag(int32_t random = 1, float range = 0.2f, float offset = 0.5f) : Rig("Voicetag") {
        initial(RANDOM, random);
        initialFloat(RANDOM_RANGE, range);
        initialFloat(RANDOM_OFFSET, offset);
        initialFloat(VOICE_ACTIVE, 0.0f);
        auto signal = instance().audioBuffer(SIGNAL);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.25f + 0.01f * static_cast<float>(i);
        instance().setInitialStreaming(SIGNAL, true);
        run();
    }
    // Voice Active takes `value` at sample `time` of the next block; returns its output.
    std::vector<float> voice(float value, int32_t time = 0) {
        atFloat(time, VOICE_ACTIVE, value);
        run();
        auto out = instance().audioBuffer(TAGGED_OUT);
        return {out.begin(), out.end()};
    }
    float signal(int32_t i) { return instance().audioBuffer(SIGNAL)[static_cast<size_t>(i)]; }
};

} // namespace

TEST(VoicetagDescription, PinsMatchTheModule) {
    Tag tag;
    ASSERT_EQ(tag.description().pins.size(), static_cast<size_t>(PIN_COUNT));
    EXPECT_EQ(tag.description().pins[RANDOM_OFFSET].name, "Random Offset");
}

// Every instance on a thread draws from the thread's one sequence, in the order of the voice
// starts, from the generator's first value on a fresh thread; a fixed voice draws too.
TEST(VoicetagGenerator, InstancesOnOneThreadShareTheSequence) {
    std::vector<float> got, want;
    std::thread player([&] {
        Tag a(1, 0.2f, 0.5f), b(1, 0.4f, -0.1f), fixed(0);
        got.push_back(a.voice(1.0f)[0] / a.signal(0));
        got.push_back(b.voice(1.0f)[0] / b.signal(0));
        got.push_back(fixed.voice(1.0f)[0] / fixed.signal(0));
        got.push_back(a.voice(0.7f)[0] / a.signal(0)); // still above 0: a new voice
        got.push_back(b.voice(0.3f)[0] / b.signal(0));
    });
    player.join();
    Generator g;
    want.push_back(randomValue(g.next(), 0.2f, 0.5f));
    want.push_back(randomValue(g.next(), 0.4f, -0.1f));
    g.next();
    want.push_back(0.1f);
    want.push_back(randomValue(g.next(), 0.2f, 0.5f));
    want.push_back(randomValue(g.next(), 0.4f, -0.1f));
    EXPECT_EQ(Generator().next(), 41);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_FLOAT_EQ(got[i], want[i]) << "voice start " << i;
}

// The output is the voice's value times the signal, exactly, from the voice start's sample
// until the end's; 0 in between.
TEST(VoicetagOutput, SignalTimesTheVoiceValue) {
    float value = 0.0f;
    std::vector<float> out;
    std::thread player([&] {
        Tag tag(1, 0.2f, 0.5f);
        out = tag.voice(1.0f, 9);
        for (float& x : tag.voice(0.0f, 20))
            out.push_back(x);
        Generator g;
        value = randomValue(g.next(), 0.2f, 0.5f);
        for (int32_t i = 0; i < tag.blockSize(); ++i)
            out.push_back(tag.signal(i));
    });
    player.join();
    const size_t block = out.size() / 3;
    const float* signal = out.data() + 2 * block;
    for (size_t i = 9; i < block; ++i)
        ASSERT_EQ(out[i], value * signal[i]) << "sample " << i;
    for (size_t i = 0; i < 20; ++i)
        ASSERT_EQ(out[block + i], value * signal[i]) << "sample " << block + i;
    for (size_t i = 20; i < block; ++i)
        ASSERT_EQ(out[block + i], 0.0f) << "sample " << block + i;
}

TEST(VoicetagOutput, RandomValuesStayInTheirRange) {
    Tag tag(1, 0.2f, 0.5f);
    for (int i = 0; i < 300; ++i) {
        const float v = tag.voice(i % 2 ? 0.5f : 0.8f)[0] / tag.signal(0);
        ASSERT_GE(v, 0.5f - 1e-6f);
        ASSERT_LE(v, 0.7f + 1e-6f);
    }
}

TEST(VoicetagOutput, FixedValueIsOneTenth) {
    Tag tag(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tag.voice(i % 2 ? 0.5f : 0.8f)[3], 0.1f * tag.signal(3));
    Tag two(2); // any value other than 1 is fixed
    EXPECT_EQ(two.voice(1.0f)[0], 0.1f * two.signal(0));
}

// Switched off, the output is a static 0 whatever Voice Active does.
TEST(VoicetagOutput, DisabledGivesStaticZero) {
    for (int32_t enable : {0, 2, -1}) {
        Tag tag;
        tag.at(0, ENABLE, enable);
        tag.run();
        tag.instance().clearCalls();
        const auto out = tag.voice(1.0f, 5);
        EXPECT_FALSE(tag.instance().outputStreaming(TAGGED_OUT));
        for (float x : out)
            ASSERT_EQ(x, 0.0f);
    }
}

// Between voices the module sleeps even while its signal streams; during a voice it never
// does, even with every input static.
TEST(VoicetagSleep, SleepsOnlyBetweenVoices) {
    Tag tag;
    tag.run(2);
    EXPECT_TRUE(tag.instance().sleeping()) << "no voice";
    tag.voice(1.0f);
    tag.atFloat(0, RANDOM_RANGE, 0.3f);
    tag.instance().queueStreaming(0, SIGNAL, false);
    tag.run(4);
    EXPECT_FALSE(tag.instance().sleeping()) << "a voice sounds";
    EXPECT_TRUE(tag.instance().outputStreaming(TAGGED_OUT));
    tag.voice(0.0f);
    tag.run(2);
    EXPECT_TRUE(tag.instance().sleeping()) << "the voice ended";
    EXPECT_FALSE(tag.instance().outputStreaming(TAGGED_OUT));
}
