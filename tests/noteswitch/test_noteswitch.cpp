// Noteswitch through the loaded library: passing and blocking, channel rewriting of every
// channel message, system messages left alone, and the All Notes Off flushes.
#include "gen3_rig.h"
#include "noteswitch/pins.h"

using namespace noteswitch;
using gen3rig::Bytes;
using Messages = std::vector<Bytes>;

namespace {

Bytes allNotesOff(int ch) {
    return {static_cast<uint8_t>(0xB0 | ch), 123, 0};
}

struct Switch : gen3rig::Rig {
    Switch(int32_t channel, int32_t on) : Rig("Noteswitch") {
        initial(CHANNEL, channel);
        initial(ON, on);
        run();
    }
    Messages play(const Messages& messages) {
        for (const auto& m : messages)
            midi(7, MIDI_IN, m);
        run();
        return take(MIDI_OUT);
    }
    Messages change(int32_t pin, int32_t value) {
        at(11, pin, value);
        run();
        return take(MIDI_OUT);
    }
};

} // namespace

TEST(NoteswitchDescription, PinsMatchTheModule) {
    Switch s(-1, 1);
    ASSERT_EQ(s.description().pins.size(), static_cast<size_t>(PIN_COUNT));
    EXPECT_EQ(s.description().pins[ON].name, "On");
}

// The first channel or switch change (the host's initial values) only records the channel.
TEST(NoteswitchFlush, StartSendsNothing) {
    Switch s(-1, 0);
    EXPECT_TRUE(s.take(MIDI_OUT).empty());
}

TEST(NoteswitchFlush, SwitchingOffWithEveryChannelSendsSixteenInOrder) {
    Switch s(-1, 1);
    Messages want;
    for (int ch = 0; ch < 16; ++ch)
        want.push_back(allNotesOff(ch));
    EXPECT_EQ(s.change(ON, 0), want);
    for (const auto& sent : s.takeAll())
        EXPECT_EQ(sent.at, 2 * s.blockSize() + 11);
    EXPECT_TRUE(s.change(ON, 1).empty()) << "switching on sends nothing";
}

TEST(NoteswitchFlush, ChangingTheChannelFlushesTheOldOne) {
    Switch s(3, 1);
    EXPECT_EQ(s.change(CHANNEL, 5), (Messages{allNotesOff(3)}));
    EXPECT_EQ(s.change(CHANNEL, -1), (Messages{allNotesOff(5)}));
    EXPECT_EQ(s.change(CHANNEL, 2).size(), 16u);
    EXPECT_EQ(s.change(ON, 0), (Messages{allNotesOff(2)}));
    EXPECT_EQ(s.change(ON, 0), (Messages{allNotesOff(2)})) << "a repeated switch-off flushes again";
}

// Every channel message moves to the chosen channel with its size; system messages (which have
// no channel) and a message that begins with a data byte pass unchanged.
TEST(NoteswitchChannel, RewritesEveryChannelMessageOnly) {
    Bytes sysex(30, 0x42);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const Messages in = {
        {0x99, 60, 100}, {0x89, 60, 0}, {0xA9, 60, 30}, {0xB9, 7, 90}, {0xC9, 12},
        {0xD9, 40},      {0xE9, 0, 64}, {0xF8},         {0xF2, 1, 2},  {0xF3, 5},
        {0xFF},          sysex,         {0x3C, 0x40},
    };
    const Messages moved = {
        {0x92, 60, 100}, {0x82, 60, 0}, {0xA2, 60, 30}, {0xB2, 7, 90}, {0xC2, 12},
        {0xD2, 40},      {0xE2, 0, 64}, {0xF8},         {0xF2, 1, 2},  {0xF3, 5},
        {0xFF},          sysex,         {0x3C, 0x40},
    };
    Switch two(2, 1);
    EXPECT_EQ(two.play(in), moved);
    Switch keep(-1, 1);
    EXPECT_EQ(keep.play(in), in);
}

TEST(NoteswitchChannel, BlocksWhileNotOn) {
    for (int32_t on : {0, 2, -1}) {
        Switch s(4, on);
        EXPECT_TRUE(s.play({{0x90, 60, 100}, {0xF8}}).empty()) << "On " << on;
    }
}

// A channel outside 0..15 keeps the message type: only the low four bits are replaced.
TEST(NoteswitchBounds, ChannelOutOfRangeAndEmptyMessages) {
    Switch s(20, 1);
    EXPECT_EQ(s.play({{0x90, 60, 100}, {}}), (Messages{{0x94, 60, 100}}));
    EXPECT_EQ(s.change(CHANNEL, 0), (Messages{allNotesOff(4)}));
}
