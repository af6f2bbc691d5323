// The MIDI-to-voice converter: pitch, gate, velocity and activity per voice, allocation by note
// number, stealing the oldest with a one-sample gate, and activity that outlasts the note.
#include <gtest/gtest.h>

#include "host/voice_converter.h"

using host::VoiceChange;
using host::VoiceConverter;
using Out = host::VoiceOutput;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int32_t kBlock = 64;

struct Change {
    int64_t at;
    int32_t voice;
    Out output;
    float volts;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << "{" << c.at << ", voice " << c.voice << ", output " << static_cast<int>(c.output)
              << ", " << c.volts << " V}";
}

float pitch(int note) { // 1 V per octave, 5 V = note 69 (A 440 Hz)
    return 5.0f + static_cast<float>(note - 69) / 12.0f;
}

// Plays (clock, message) pairs block by block and collects every change with its clock.
std::vector<Change> play(VoiceConverter& c, const std::vector<std::pair<int64_t, Bytes>>& midi,
                         int32_t blocks) {
    std::vector<Change> out;
    size_t next = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        const int64_t start = int64_t{b} * kBlock;
        c.begin(start, kBlock);
        for (; next < midi.size() && midi[next].first < start + kBlock; ++next)
            c.message(static_cast<int32_t>(midi[next].first - start), midi[next].second);
        for (const VoiceChange& v : c.end())
            out.push_back({start + v.time, v.voice, v.output, v.volts});
    }
    return out;
}

std::vector<Change> only(const std::vector<Change>& all, Out output) {
    std::vector<Change> out;
    for (const auto& c : all)
        if (c.output == output) out.push_back(c);
    return out;
}

} // namespace

TEST(VoiceConverter, NoteSetsPitchVelocityGateAndActivity) {
    VoiceConverter c(1, 100);
    const auto got = play(c, {{5, {0x90, 60, 127}}, {20, {0x80, 60, 0}}}, 4);
    EXPECT_EQ(got, (std::vector<Change>{{5, 0, Out::Pitch, pitch(60)},
                                        {5, 0, Out::Velocity, 10.0f},
                                        {5, 0, Out::Active, 10.0f},
                                        {5, 0, Out::Gate, 10.0f},
                                        {20, 0, Out::Gate, 0.0f},
                                        {120, 0, Out::Active, 0.0f}}));
    EXPECT_EQ(c.volts(0, Out::Pitch), pitch(60)) << "the pitch holds after the note";
    EXPECT_EQ(VoiceConverter::velocityOf(64), 64.0f * 10.0f / 127.0f);
}

// Lowest free voice first; a note off on any channel frees the voice of its number; with every
// voice held the oldest is stolen, its gate closed for one sample.
TEST(VoiceConverter, AllocatesByNoteNumberAndStealsTheOldest) {
    VoiceConverter c(2, 0);
    const auto got = play(c,
                          {{0, {0x90, 60, 100}},
                           {1, {0x91, 64, 100}},
                           {2, {0x95, 60, 0}}, // velocity 0, another channel
                           {3, {0x90, 67, 100}},
                           {10, {0x90, 72, 100}}}, // both held: 64 (voice 1) is the oldest
                          2);
    EXPECT_EQ(only(got, Out::Gate), (std::vector<Change>{{0, 0, Out::Gate, 10.0f},
                                                         {1, 1, Out::Gate, 10.0f},
                                                         {2, 0, Out::Gate, 0.0f},
                                                         {3, 0, Out::Gate, 10.0f},
                                                         {10, 1, Out::Gate, 0.0f},
                                                         {11, 1, Out::Gate, 10.0f}}));
    EXPECT_EQ(only(got, Out::Pitch), (std::vector<Change>{{0, 0, Out::Pitch, pitch(60)},
                                                          {1, 1, Out::Pitch, pitch(64)},
                                                          {3, 0, Out::Pitch, pitch(67)},
                                                          {10, 1, Out::Pitch, pitch(72)}}));
}

// An upstream steal (note off, then the stealer's note on at the same sample) and a note played
// again on its own voice both restart the gate; a dip at a block's last sample ends in the next.
TEST(VoiceConverter, RestartsCloseTheGateForOneSample) {
    VoiceConverter c(1, 0);
    const auto got = play(
        c, {{0, {0x90, 60, 100}}, {30, {0x90, 60, 0}}, {30, {0x90, 62, 100}}, {63, {0x90, 62, 90}}},
        2);
    EXPECT_EQ(only(got, Out::Gate), (std::vector<Change>{{0, 0, Out::Gate, 10.0f},
                                                         {30, 0, Out::Gate, 0.0f},
                                                         {31, 0, Out::Gate, 10.0f},
                                                         {63, 0, Out::Gate, 0.0f},
                                                         {64, 0, Out::Gate, 10.0f}}));
    EXPECT_EQ(only(got, Out::Active), (std::vector<Change>{{0, 0, Out::Active, 10.0f}}))
        << "activity stays up through restarts";
}

// Activity falls only when the release time after the voice's last note has passed; a new note
// within it keeps the voice active without a new rise.
TEST(VoiceConverter, ActivityOutlastsTheNote) {
    VoiceConverter c(1, 50);
    const auto got = play(c,
                          {{0, {0x90, 60, 100}},
                           {10, {0x80, 60, 0}},
                           {40, {0x90, 61, 100}},
                           {70, {0x80, 61, 0}},
                           {200, {0xB3, 123, 0}}},
                          4);
    EXPECT_EQ(only(got, Out::Active),
              (std::vector<Change>{{0, 0, Out::Active, 10.0f}, {120, 0, Out::Active, 0.0f}}));
}

TEST(VoiceConverter, AllNotesOffReleasesEveryVoice) {
    for (uint8_t controller : {uint8_t{123}, uint8_t{120}}) {
        VoiceConverter c(3, 0);
        const auto got =
            play(c, {{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}, {9, {0xB7, controller, 0}}}, 1);
        EXPECT_EQ(only(got, Out::Gate), (std::vector<Change>{{0, 0, Out::Gate, 10.0f},
                                                             {0, 1, Out::Gate, 10.0f},
                                                             {9, 0, Out::Gate, 0.0f},
                                                             {9, 1, Out::Gate, 0.0f}}));
    }
}

// Messages that are not whole channel messages change nothing; at least one voice exists.
TEST(VoiceConverter, IgnoresWhatIsNotANote) {
    VoiceConverter c(0, 0);
    EXPECT_EQ(c.voices(), 1);
    Bytes sysex(40, 0x90);
    const auto got = play(c,
                          {{0, {}},
                           {1, {0x90}},
                           {2, {0x90, 60}},
                           {3, {0x90, 200, 100}},
                           {4, {0x90, 60, 100, 0}},
                           {5, sysex},
                           {6, {0xC0, 5}},
                           {7, {0xE0, 0, 64}}},
                          1);
    EXPECT_TRUE(got.empty());
}
