// Midiflow through the loaded library: voice allocation and both stealing rules, rotation,
// the split range, layering, All Notes Off, the full reset on parameter changes, channel
// filtering, message sizes and the bounds of the voice table.
#include "gen3_rig.h"
#include "midiflow/pins.h"

using namespace midiflow;
using gen3rig::Bytes;

namespace {

Bytes on(int ch, int note, int velocity = 100) {
    return {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note),
            static_cast<uint8_t>(velocity)};
}
Bytes off(int ch, int note) { // a note off given as a note on with velocity 0
    return on(ch, note, 0);
}
Bytes off80(int ch, int note, int velocity) {
    return {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(note),
            static_cast<uint8_t>(velocity)};
}
Bytes allNotesOff(int ch) {
    return {static_cast<uint8_t>(0xB0 | ch), 123, 0};
}

using Messages = std::vector<Bytes>;

struct Flow : gen3rig::Rig {
    // Voice allocation over `voices` voices, every channel, both ranges over all notes.
    explicit Flow(int32_t voices, int32_t steal = 1, int32_t rotate = 0) : Rig("Midiflow") {
        initial(VOICES, voices);
        initial(STEAL, steal);
        initial(ROTATE, rotate);
    }
    Flow& with(int32_t pin, int32_t value) {
        initial(pin, value);
        return *this;
    }
    // Starts the module (the first reset) and says what it sent.
    Messages start() {
        run();
        auto voice = take(VOICE_OUT), split = take(SPLIT_OUT);
        voice.insert(voice.end(), split.begin(), split.end());
        return voice;
    }
    // Plays messages in order at one sample of the next block.
    void play(const Messages& messages) {
        for (const auto& m : messages)
            midi(3, MIDI_IN, m);
        run();
    }
    Messages voice() { return take(VOICE_OUT); }
    Messages split() { return take(SPLIT_OUT); }
};

} // namespace

TEST(MidiflowDescription, PinsMatchTheModule) {
    Flow flow(4);
    ASSERT_EQ(flow.description().pins.size(), static_cast<size_t>(PIN_COUNT));
    EXPECT_EQ(flow.description().pins[VOICE_OUT].name, "Voice Out");
    EXPECT_EQ(flow.description().pins[SPLIT_HIGH_NOTE].name, "Split High Note");
}

// Three voices, Steal 1: the fourth note frees the oldest; after two more notes two voices
// share age 1 and the next full table frees both at once.
TEST(MidiflowSteal, OldestVoicesGoFirstAndSharedAgesGoTogether) {
    Flow flow(3, 1);
    EXPECT_TRUE(flow.start().empty()) << "the first reset is silent";
    flow.play({on(0, 60), on(0, 61), on(0, 62)});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 60), on(0, 61), on(0, 62)}));
    flow.play({on(0, 63)});
    EXPECT_EQ(flow.voice(), (Messages{off(0, 60), on(0, 63)}));
    flow.play({on(0, 64)});
    EXPECT_EQ(flow.voice(), (Messages{off(0, 61), on(0, 64)}));
    // 63 and 62 now share age 1.
    flow.play({on(0, 65)});
    EXPECT_EQ(flow.voice(), (Messages{off(0, 63), off(0, 62), on(0, 65)}));
    flow.play({on(0, 66)}); // a voice was free: nothing stolen
    EXPECT_EQ(flow.voice(), (Messages{on(0, 66)}));
    flow.play({on(0, 67), on(0, 68)});
    EXPECT_EQ(flow.voice(), (Messages{off(0, 64), on(0, 67), off(0, 65), on(0, 68)}));
    EXPECT_TRUE(flow.split().empty());
}

TEST(MidiflowSteal, StealTwoReplacesTheNewestAgainAndAgain) {
    Flow flow(3, 2);
    flow.start();
    flow.play({on(0, 60), on(0, 61), on(0, 62), on(0, 63), on(0, 64), on(0, 65)});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 60), on(0, 61), on(0, 62), off(0, 62), on(0, 63),
                                      off(0, 63), on(0, 64), off(0, 64), on(0, 65)}));
    EXPECT_TRUE(flow.split().empty());
}

// Steal 0 with every voice busy: notes of the split range go to Split Out, the rest are lost,
// and so are note offs that find neither a voice nor the split range.
TEST(MidiflowSteal, WithoutStealingOverflowGoesToTheSplitRange) {
    Flow flow(2, 0);
    flow.with(SPLIT_LOW_NOTE, 60).start();
    flow.play({on(0, 50), on(0, 51), on(0, 52), on(0, 70), off(0, 70), off(0, 52), off(0, 50)});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 50), on(0, 51), off(0, 50)}));
    EXPECT_EQ(flow.split(), (Messages{on(0, 70), off(0, 70)}));
}

TEST(MidiflowSteal, NotesOutsideTheVoiceRangeOnlyReachTheSplitRange) {
    Flow flow(4);
    flow.with(VOICE_LOW_NOTE, 48).with(VOICE_HIGH_NOTE, 72).with(SPLIT_HIGH_NOTE, 47).start();
    flow.play({on(0, 40), on(0, 60), on(0, 80), off(0, 40), off(0, 80)});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 60)}));
    EXPECT_EQ(flow.split(), (Messages{on(0, 40), off(0, 40)}));
}

// The same note twice takes two voices; each note off frees one, and a third finds none.
TEST(MidiflowVoices, DuplicateNotesTakeTwoVoices) {
    Flow flow(3, 0);
    flow.start();
    flow.play({on(0, 60), on(0, 60), off(0, 60), off(0, 60), off(0, 60)});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 60), on(0, 60), off(0, 60), off(0, 60)}));
    EXPECT_EQ(flow.split(), (Messages{off(0, 60)}));
}

TEST(MidiflowVoices, NoteOffsKeepTheirFormAndVelocity) {
    Flow flow(2, 0);
    flow.start();
    flow.play({on(1, 60), off80(1, 60, 64), off80(1, 61, 33), on(1, 62), off(1, 62)});
    EXPECT_EQ(flow.voice(), (Messages{on(1, 60), off80(1, 60, 64), on(1, 62), off(1, 62)}));
    EXPECT_EQ(flow.split(), (Messages{off80(1, 61, 33)}));
}

// Voices hold note numbers only: a stolen note's off goes out on the stealer's channel, and a
// note off on any channel frees the voice holding its number.
TEST(MidiflowVoices, VoicesRememberNoteNumbersOnly) {
    Flow flow(1, 1);
    flow.start();
    flow.play({on(2, 60), on(5, 61), off80(9, 61, 30)});
    EXPECT_EQ(flow.voice(), (Messages{on(2, 60), off(5, 60), on(5, 61), off80(9, 61, 30)}));
}

// Rotation decides which entries notes land in; entries 6 and 7 outlive All Notes Off, so a
// note that rotation put into entry 6 is still held afterwards.
TEST(MidiflowVoices, RotationMovesThroughTheVoices) {
    for (int32_t rotate : {0, 1}) {
        Flow flow(8, 0, rotate);
        flow.start();
        Messages played;
        for (int note = 60; note < 66; ++note) {
            played.push_back(on(0, note));
            played.push_back(off(0, note));
        }
        played.push_back(on(0, 66));
        played.push_back(allNotesOff(0));
        played.push_back(off(0, 66));
        flow.play(played);
        const Messages voice = flow.voice();
        const Messages split = flow.split();
        ASSERT_GE(voice.size(), 14u);
        if (rotate == 1) {
            EXPECT_EQ(voice.back(), off(0, 66)) << "entry 6 kept its note";
            EXPECT_EQ(split, (Messages{allNotesOff(0)}));
        } else {
            EXPECT_EQ(voice.back(), allNotesOff(0));
            EXPECT_EQ(split, (Messages{allNotesOff(0), off(0, 66)})) << "entry 0 was cleared";
        }
    }
}

// Layering copies every note onto the first channels (at most three) and the message itself
// onto Split Out; other messages are not passed on.
TEST(MidiflowLayers, NotesGoToAtMostThreeChannels) {
    struct Case {
        int32_t voices;
        int layers;
    };
    for (const Case c : {Case{5, 3}, Case{3, 3}, Case{2, 2}, Case{0, 0}, Case{-4, 0}}) {
        Flow flow(c.voices);
        flow.with(MODE, 1).start();
        flow.play({on(7, 60, 90), off80(7, 60, 10), {0xB7, 7, 100}, {0xC7, 5}});
        Messages want;
        for (int i = 0; i < c.layers; ++i)
            want.push_back(on(i, 60, 90));
        for (int i = 0; i < c.layers; ++i)
            want.push_back(off80(i, 60, 10));
        EXPECT_EQ(flow.voice(), want) << c.voices << " voices";
        EXPECT_EQ(flow.split(), (Messages{on(7, 60, 90), off80(7, 60, 10)}));
    }
}

TEST(MidiflowLayers, OtherModesPassNoNotes) {
    Flow flow(4);
    flow.with(MODE, 2).start();
    flow.play({on(0, 60), off(0, 60), allNotesOff(3)});
    EXPECT_EQ(flow.voice(), (Messages{allNotesOff(3)})) << "All Notes Off is still answered";
    EXPECT_EQ(flow.split(), (Messages{allNotesOff(3)}));
}

// All Notes Off (controller 123) is answered on both outputs and clears the voice table, as
// the notes-off mode and exception say; unanswered, it is not passed on at all.
TEST(MidiflowAllNotesOff, ModeAndExceptionDecide) {
    struct Case {
        int32_t mode;
        int32_t exception;
        bool answered;
    };
    const Case cases[] = {{0, 0, true},    {0, 123, true}, {1, 0, true},
                          {1, 123, false}, {2, 0, false},  {-1, 5, false}};
    for (const Case& c : cases) {
        Flow flow(4);
        flow.with(NOTES_OFF_MODE, c.mode).with(NOTES_OFF_EXCEPTION, c.exception).start();
        flow.play({on(0, 60), allNotesOff(5), {0xB5, 7, 0}, off(0, 60)});
        const std::string what =
            "mode " + std::to_string(c.mode) + ", exception " + std::to_string(c.exception);
        if (c.answered) {
            EXPECT_EQ(flow.voice(), (Messages{on(0, 60), allNotesOff(5)})) << what;
            EXPECT_EQ(flow.split(), (Messages{allNotesOff(5), off(0, 60)}))
                << what << ": the voice was cleared";
        } else {
            EXPECT_EQ(flow.voice(), (Messages{on(0, 60), off(0, 60)})) << what;
            EXPECT_TRUE(flow.split().empty()) << what;
        }
    }
}

// A parameter change (or switching off) resets: All Notes Off on the first channel, size 3, on
// Voice Out then Split Out, at the change's sample; every voice is forgotten.
TEST(MidiflowReset, ParameterChangesFlushAllNotes) {
    const int32_t resetting[] = {
        MODE,           VOICES,  ROTATE,         STEAL,           NOTES_OFF_EXCEPTION,
        NOTES_OFF_MODE, CHANNEL, VOICE_LOW_NOTE, VOICE_HIGH_NOTE, SPLIT_LOW_NOTE,
        SPLIT_HIGH_NOTE};
    for (int32_t pin : resetting) {
        Flow flow(4);
        flow.with(CHANNEL, -1).start();
        flow.play({on(9, 60)});
        flow.voice();
        flow.at(5, pin, pin == CHANNEL ? 9 : 1);
        flow.run();
        auto sent = flow.takeAll();
        ASSERT_EQ(sent.size(), 2u) << "pin " << pin;
        EXPECT_EQ(sent[0].pin, VOICE_OUT);
        EXPECT_EQ(sent[1].pin, SPLIT_OUT);
        for (const auto& s : sent) {
            EXPECT_EQ(s.bytes, allNotesOff(0)) << "pin " << pin;
            EXPECT_EQ(s.at, 2 * flow.blockSize() + 5);
        }
    }
}

TEST(MidiflowReset, SwitchingOffResetsAndSwitchingOnDoesNot) {
    Flow flow(4);
    flow.start();
    flow.play({on(0, 60)});
    flow.voice();
    flow.at(0, ENABLE, 0);
    flow.run();
    EXPECT_EQ(flow.voice(), (Messages{allNotesOff(0)}));
    EXPECT_EQ(flow.split(), (Messages{allNotesOff(0)}));
    flow.play({on(0, 61)}); // switched off: ignored
    flow.at(0, ENABLE, 1);
    flow.run();
    EXPECT_TRUE(flow.voice().empty());
    flow.play({off(0, 60)}); // forgotten by the reset
    EXPECT_TRUE(flow.voice().empty());
    EXPECT_EQ(flow.split(), (Messages{off(0, 60)}));
}

// A message in the same event group as a parameter change is handled with the new value.
TEST(MidiflowReset, MessagesSeeValuesOfTheirOwnSample) {
    Flow flow(4);
    flow.with(CHANNEL, 2).start();
    flow.at(10, CHANNEL, 5);
    flow.midi(10, MIDI_IN, on(5, 60));
    flow.run();
    auto sent = flow.takeAll();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, on(5, 60));
    EXPECT_EQ(sent[0].at, flow.blockSize() + 10);
    EXPECT_EQ(sent[1].bytes, allNotesOff(0));
    EXPECT_EQ(sent[2].bytes, allNotesOff(0));
}

TEST(MidiflowInput, OnlyTheChosenChannelWhileEnabled) {
    struct Case {
        int32_t channel;
        int32_t enable;
        Messages passed;
    };
    const Case cases[] = {
        {-1, 1, {on(3, 60), on(4, 61)}},
        {3, 1, {on(3, 60)}},
        {16, 1, {}},
        {-2, 1, {}},
        {-1, 0, {}},
        {-1, 2, {}},
    };
    for (const Case& c : cases) {
        Flow flow(4);
        flow.with(CHANNEL, c.channel).with(ENABLE, c.enable).start();
        flow.play({on(3, 60), on(4, 61)});
        EXPECT_EQ(flow.voice(), c.passed) << "channel " << c.channel << ", enable " << c.enable;
    }
}

// Messages of one to three bytes are read without reading past their end (missing data bytes
// count as 0, and the size sent is the incoming one); longer ones and empty ones are ignored.
TEST(MidiflowInput, MessageSizes) {
    Flow flow(4);
    flow.start();
    Bytes sysex(40, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    flow.play({{}, on(0, 60), {0x90, 60}, {0x90}, {0x90, 61, 100, 0}, sysex, {0xB0, 123}});
    EXPECT_EQ(flow.voice(), (Messages{on(0, 60), {0x90, 60}, {0xB0, 123}}));
    EXPECT_EQ(flow.split(), (Messages{{0x90}, {0xB0, 123}}));
}

// Voices is held to the table's eight entries: above it the module has eight voices, below 0
// none, and notes go to the split range.
TEST(MidiflowBounds, VoicesOutsideTheTable) {
    for (int32_t voices : {9, 20, 1 << 30}) {
        Flow flow(voices, 1);
        flow.start();
        Messages played, want;
        for (int note = 60; note < 69; ++note)
            played.push_back(on(0, note));
        flow.play(played);
        for (int note = 60; note < 68; ++note)
            want.push_back(on(0, note));
        want.push_back(off(0, 60));
        want.push_back(on(0, 68));
        EXPECT_EQ(flow.voice(), want) << voices << " voices";
    }
    for (int32_t voices : {0, -1, -100, INT32_MIN}) {
        Flow flow(voices, 2);
        flow.start();
        flow.play({on(0, 60), on(0, 61), off(0, 60)});
        EXPECT_TRUE(flow.voice().empty()) << voices << " voices";
        EXPECT_EQ(flow.split(), (Messages{on(0, 60), on(0, 61), off(0, 60)}));
    }
}
