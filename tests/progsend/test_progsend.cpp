// Progsend's processor through the loaded library: the one-shot window after start and at
// program changes, the gate held open until the next note, the start rule, and Init Time's
// bounds.
#include <cmath>
#include <limits>

#include "gen3_rig.h"
#include "progsend/pins.h"

using namespace progsend;

namespace {

constexpr float kRate = 48000.0f;

float signalAt(int64_t clock) {
    return 0.01f + static_cast<float>(clock % 997) * 0.001f;
}

// Window samples for an Init Time (buffer units): truncation of time x samples per 10 ms.
int32_t windowFor(float initTime) {
    return static_cast<int32_t>(initTime * (kRate * 0.01f));
}

struct Gate : gen3rig::Rig {
    Gate(int32_t mode, float initTime) : Rig("Progsend", 64, kRate) {
        initial(INIT_MODE, mode);
        fill(INIT_TIME, initTime);
    }
    // Runs blocks with the signal following the sample clock; returns the output samples.
    std::vector<float> play(int32_t blocks = 1) {
        std::vector<float> got;
        for (int32_t b = 0; b < blocks; ++b) {
            auto in = instance().audioBuffer(INIT_SIGNAL);
            for (int32_t i = 0; i < blockSize(); ++i)
                in[static_cast<size_t>(i)] = signalAt(clock() + i);
            run();
            auto out = instance().audioBuffer(INIT_OUT);
            got.insert(got.end(), out.begin(), out.begin() + blockSize());
        }
        return got;
    }
    // Streaming states the output reported since the last take: (sample clock, state).
    std::vector<std::pair<int64_t, bool>> states() {
        std::vector<std::pair<int64_t, bool>> got;
        for (const auto& s : takeAll())
            if (s.kind == gen3rig::RecordedOutput::Kind::Streaming)
                got.emplace_back(s.at, s.streaming);
        return got;
    }
    using States = std::vector<std::pair<int64_t, bool>>;
};

// The expected output from `from` (the clock of got[0]): the signal for `window` samples from
// the latest opening, else 0.
void expectWindows(const std::vector<float>& got, int64_t from, std::vector<int64_t> opens,
                   int64_t window, const std::string& what) {
    for (size_t i = 0; i < got.size(); ++i) {
        const int64_t clock = from + static_cast<int64_t>(i);
        int64_t open = -1;
        for (int64_t o : opens)
            if (o <= clock) open = o;
        const float want = open >= 0 && clock < open + window ? signalAt(clock) : 0.0f;
        ASSERT_EQ(got[i], want) << what << ", sample " << clock;
    }
}

void expectWindow(const std::vector<float>& got, int64_t from, int64_t open, int64_t window,
                  const std::string& what) {
    expectWindows(got, from, {open}, window, what);
}

} // namespace

TEST(ProgsendDescription, PinsMatchTheProcessor) {
    Gate gate(0, 0.1f);
    ASSERT_EQ(gate.description().pins.size(), static_cast<size_t>(PIN_COUNT));
    EXPECT_EQ(gate.description().pins[INIT_MODE].name, "Init Mode");
}

// Mode 0: one window after start, 1 ms per volt; later program changes do nothing.
TEST(ProgsendOnce, OpensOnlyAfterStart) {
    Gate gate(ONCE_AFTER_START, 0.1f); // 1 V: 1 ms
    const int32_t window = windowFor(0.1f);
    EXPECT_EQ(window, 48);
    auto got = gate.play(3);
    expectWindow(got, 0, 0, window, "start");
    // Streaming from start; static once a whole call has been silent.
    EXPECT_EQ(gate.states(), (Gate::States{{0, true}, {0, true}, {64, false}}));
    gate.at(5, PROGRAM, 9);
    expectWindow(gate.play(2), 3 * 64, 0, 0, "program change in mode 0");
    EXPECT_TRUE(gate.states().empty());
}

// Mode 1: each program change after start opens the window at its sample, restarting it.
TEST(ProgsendEachChange, WindowAtEveryProgramChange) {
    Gate gate(EACH_PROGRAM_CHANGE, 0.25f); // 2.5 ms: 120 samples
    const int32_t window = windowFor(0.25f);
    expectWindow(gate.play(), 0, 0, 0, "before any change");
    EXPECT_EQ(gate.states(), (Gate::States{{0, true}, {0, false}}));
    gate.at(10, PROGRAM, 3);
    auto got = gate.play(2);
    gate.at(20, PROGRAM, 4);
    gate.at(50, PROGRAM, 4); // any change event counts, and restarts the window
    const auto more = gate.play(6);
    got.insert(got.end(), more.begin(), more.end());
    // The first window runs on into the block of the next changes.
    expectWindows(got, 64, {64 + 10, 192 + 20, 192 + 50}, window, "program changes");
}

// Init Time 0 lets nothing through and turns static as soon as a whole call has passed.
TEST(ProgsendEachChange, ZeroTimeGivesNoSamples) {
    Gate gate(EACH_PROGRAM_CHANGE, 0.0f);
    gate.play();
    gate.states();
    gate.at(10, PROGRAM, 3);
    expectWindow(gate.play(2), 64, 0, 0, "0 V");
    EXPECT_EQ(gate.states(), (Gate::States{{64 + 10, true}, {64 + 10, false}}));
}

// Mode 2: a program change opens the gate until the next note on with a velocity; velocity 0,
// note offs and a note on without its velocity byte leave it open.
TEST(ProgsendUntilNote, OpenFromProgramChangeToNoteOn) {
    Gate gate(UNTIL_NEXT_NOTE, 0.0f);
    gate.play();
    gate.states();
    gate.at(10, PROGRAM, 1);
    gate.midi(20, MIDI_IN, {0x90, 60, 0});
    gate.midi(21, MIDI_IN, {0x80, 60, 64});
    gate.midi(22, MIDI_IN, {0x93, 60});
    gate.midi(23, MIDI_IN, {});
    gate.midi(24, MIDI_IN, {0xB0, 64, 127});
    auto got = gate.play(2);
    gate.at(7, PROGRAM, 2); // more changes keep it open
    gate.midi(40, MIDI_IN, {0x95, 61, 1});
    auto more = gate.play(2);
    got.insert(got.end(), more.begin(), more.end());
    expectWindow(got, 64, 64 + 10, 3 * 64 + 40 - (64 + 10), "until the note");
    EXPECT_EQ(gate.states(), (Gate::States{{64 + 10, true}, {3 * 64 + 40, false}}));
}

// A program change among the first values after start triggers neither mode 1 nor mode 2.
TEST(ProgsendStart, FirstValuesDoNotTrigger) {
    for (int32_t mode : {int32_t{EACH_PROGRAM_CHANGE}, int32_t{UNTIL_NEXT_NOTE}, 7}) {
        Gate gate(mode, 0.5f);
        gate.initial(PROGRAM, 12);
        expectWindow(gate.play(2), 0, 0, 0, "mode " + std::to_string(mode));
        EXPECT_FALSE(gate.instance().outputStreaming(INIT_OUT));
    }
}

// Init Time beyond any window length keeps the gate open; negative and NaN give no window.
TEST(ProgsendBounds, InitTimeOfAnySize) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float time;
        bool open;
    };
    const Case cases[] = {{1e30f, true},  {inf, true},     {3e6f, true},          {-inf, false},
                          {-0.5f, false}, {-1e30f, false}, {std::nanf(""), false}};
    for (const Case& c : cases) {
        Gate gate(ONCE_AFTER_START, c.time);
        expectWindow(gate.play(8), 0, 0, c.open ? 8 * 64 : 0, std::to_string(c.time));
        EXPECT_EQ(gate.instance().outputStreaming(INIT_OUT), c.open) << c.time;
    }
}
