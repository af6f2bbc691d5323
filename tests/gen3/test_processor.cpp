// The processor base and its pins: processBlock's sub-blocks and event passes, sleepGate, process
// routines and pins, observed through the probe fixture's outputs.
#include <gtest/gtest.h>

#include <cstring>

#include "gen3_test_util.h"

using namespace gen3test;
using Kind = host::gen3::HostCall::Kind;

namespace {

// Gives each test a fresh probe instance with default settings; events reach it either through the
// instance's queue or, via rawBlock, straight into processBlock.
class ProbeTest : public testing::Test {
  protected:
    void SetUp() override {
        library = fixture();
        instance =
            std::make_unique<Instance>(library, probe::CLASS_ID, probePins(), probeSettings());
    }

    // Runs the first block (start group) and clears the records.
    void start(bool inputStreams = false) {
        // The input's initial streaming state drives the sleep cases: a streaming input keeps the
        // module awake, a static one lets the gate put it to sleep.
        instance->setInitialStreaming(probe::PIN_AUDIO_IN, inputStreams);
        ASSERT_TRUE(instance->runBlock());
        instance->clearCalls();
    }

    void command(int32_t time, int32_t action) {
        instance->queueValue(time, probe::PIN_COMMAND, host::gen3::encodeInt(action));
    }

    // Records read as: a the time, b a bitmask of updated pins, c the number of streaming pins and
    // d the sleep mode.
    std::vector<TraceEntry> updates() { return tracesOf(*instance, probe::TR_UPDATED); }

    // Sends one raw event chain straight to processBlock.
    void rawBlock(int32_t count, std::vector<mp::BlockEvent> events) {
        instance->clearOutputEvents();
        for (size_t i = 0; i + 1 < events.size(); ++i)
            events[i].next = &events[i + 1];
        // An empty list becomes a null chain.
        instance->plugin()->processBlock(count, events.empty() ? nullptr : events.data());
    }

    // Payloads of up to 8 bytes are copied into the inline data field; anything longer is passed
    // by pointer in extra, so those bytes must outlive the call.
    static mp::BlockEvent event(int32_t time, int32_t kind, int32_t pin, int32_t size = 0,
                                const void* bytes = nullptr) {
        mp::BlockEvent e{};
        e.time = time;
        e.kind = kind;
        e.pin = pin;
        e.size = size;
        if (bytes && size <= 8)
            std::memcpy(e.data, bytes, static_cast<size_t>(size));
        else
            e.extra = bytes;
        return e;
    }

    std::shared_ptr<Library> library;
    std::unique_ptr<Instance> instance;
};

std::vector<uint8_t> bytesOf(const std::u16string& text) {
    return host::gen3::encodeText(text);
}

} // namespace

TEST_F(ProbeTest, FirstBlockOpensStartsAndSendsInitialStates) {
    ASSERT_TRUE(instance->runBlock());
    auto all = traces(*instance);
    ASSERT_FALSE(all.empty());
    // The open call is recorded ahead of every notification.
    EXPECT_EQ(all.front().what(), probe::TR_OPEN);

    // Outputs declare their initial state at the start event's time, in pin order.
    EXPECT_TRUE(instance->outputStreaming(probe::PIN_AUDIO_OUT));
    ASSERT_NE(instance->outputValue(probe::PIN_INT_OUT), nullptr);
    EXPECT_EQ(*instance->outputValue(probe::PIN_INT_OUT), host::gen3::encodeInt(7));
    ASSERT_NE(instance->outputValue(probe::PIN_TEXT_OUT), nullptr);
    EXPECT_EQ(*instance->outputValue(probe::PIN_TEXT_OUT), bytesOf(u"initial"));
    // The trace pin's records are skipped; the other outputs report at time 0 in the order audio
    // out, text out, int out.
    std::vector<int32_t> initialPins;
    for (const auto& out : instance->outputEvents())
        if (out.pin != probe::PIN_TRACE) {
            EXPECT_EQ(out.time, 0);
            initialPins.push_back(out.pin);
        }
    EXPECT_EQ(initialPins, (std::vector<int32_t>{probe::PIN_AUDIO_OUT, probe::PIN_TEXT_OUT,
                                                 probe::PIN_INT_OUT}));

    // Values first, one pinsUpdated for the time-0 group, then the whole block in one call.
    auto u = updates();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].record.a, 0);
    // One pinsUpdated at time 0 covers the start group, with five bits set, matching the five
    // value inputs the start group delivers.
    EXPECT_EQ(u[0].record.b, (1 << 3) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 7));
    EXPECT_EQ(u[0].record.c, 1); // the audio output streams
    // The fields read as routine, start offset and sample count, so {1, 0, 64} is routine 1 over
    // the whole block in one call.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
}

TEST_F(ProbeTest, BlockWithoutEventsCallsTheRoutineOnce) {
    start();
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
    EXPECT_TRUE(updates().empty());
    // A 20-sample block is still one call, covering just those 20 samples.
    ASSERT_TRUE(instance->runBlock(20));
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 20}}));
}

TEST_F(ProbeTest, SubBlocksSplitAtEventTimes) {
    start();
    // Each input sample holds its own index so the output can be checked sample by sample.
    auto in = instance->audioBuffer(probe::PIN_AUDIO_IN);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    instance->queueValue(10, probe::PIN_FLOAT, host::gen3::encodeFloat(0.5f));
    instance->queueValue(30, probe::PIN_FLOAT, host::gen3::encodeFloat(0.25f));
    ASSERT_TRUE(instance->runBlock());
    // Events at 10 and 30 cut the block into [0,10), [10,30) and [30,64), of 10, 20 and 34
    // samples, with one pinsUpdated at each cut.
    EXPECT_EQ(routineCalls(*instance),
              (std::vector<RoutineCall>{{1, 0, 10}, {1, 10, 20}, {1, 30, 34}}));
    auto u = updates();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].record.a, 10);
    EXPECT_EQ(u[1].record.a, 30);
    auto out = instance->audioBuffer(probe::PIN_AUDIO_OUT);
    // Every output sample equals its input plus one across all three sub-blocks, so each call
    // worked at the right offset.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<float>(i) + 1.0f);
}

TEST_F(ProbeTest, EqualTimesGiveOnePinsUpdatedWithAllValues) {
    start();
    instance->queueValue(7, probe::PIN_BOOL, host::gen3::encodeBool(true));
    instance->queueValue(7, probe::PIN_FLOAT, host::gen3::encodeFloat(2.0f));
    ASSERT_TRUE(instance->runBlock());
    auto u = updates();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].record.a, 7);
    EXPECT_EQ(u[0].record.b, (1 << probe::PIN_FLOAT) | (1 << probe::PIN_BOOL));
    // Both values share time 7, so the block splits once, into 7 and 57 samples, and both bits
    // land in the single mask.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 7}, {1, 7, 57}}));
    // Flags are cleared after the group.
    instance->queueValue(9, probe::PIN_BOOL, host::gen3::encodeBool(false));
    ASSERT_TRUE(instance->runBlock());
    u = updates();
    ASSERT_EQ(u.size(), 1u);
    // With the bool alone at 9 in the next block, only its bit is set; the float's bit from the
    // earlier group is gone.
    EXPECT_EQ(u[0].record.b, 1 << probe::PIN_BOOL);
}

TEST_F(ProbeTest, EventAtTimeZeroComesBeforeAnySample) {
    start();
    instance->queueValue(0, probe::PIN_FLOAT, host::gen3::encodeFloat(1.0f));
    ASSERT_TRUE(instance->runBlock());
    auto all = traces(*instance);
    ASSERT_GE(all.size(), 2u);
    // The time-0 notification comes before any sample, and no zero-length sub-block runs: the
    // routine is called once for all 64 samples and is the last trace.
    EXPECT_EQ(all[0].what(), probe::TR_NOTIFY);
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
    EXPECT_EQ(all.back().what(), probe::TR_ROUTINE);
}

TEST_F(ProbeTest, GroupAtTheBlockLengthIsNotHandled) {
    start();
    int32_t value = probe::CMD_ROUTINE_B;
    // Time 64 equals the block length, which queueValue refuses, so the event goes in raw; it is
    // not notified, does not split the block, and routine 1 stays in use.
    rawBlock(64, {event(64, mp::EV_VALUE, probe::PIN_COMMAND, 4, &value)});
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(tracesOf(*instance, probe::TR_NOTIFY).empty());
}

TEST_F(ProbeTest, MidiOnlyGroupDoesNotCallPinsUpdated) {
    start();
    // A three-byte note-on at 5 reaches the module without a following pinsUpdated, yet still
    // splits the block into 5 and 59 samples.
    instance->queueMidi(5, probe::PIN_MIDI_IN, {0x90, 60, 100});
    ASSERT_TRUE(instance->runBlock());
    EXPECT_TRUE(updates().empty());
    auto midi = tracesOf(*instance, probe::TR_MIDI);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].record.a, probe::PIN_MIDI_IN);
    // b is the message length and the payload holds the bytes as sent.
    EXPECT_EQ(midi[0].record.b, 3);
    EXPECT_EQ(midi[0].payload, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(midi[0].time, 5); // sent at blockPosition
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 5}, {1, 5, 59}}));
}

TEST_F(ProbeTest, StartOnlyGroupCallsGraphStartedButNotPinsUpdated) {
    start();
    // A start event alone at 3 calls graphStarted with time 3 and splits the block into 3 and 61
    // samples, with no pinsUpdated.
    rawBlock(64, {event(3, mp::EV_START, 0)});
    EXPECT_TRUE(updates().empty());
    auto started = tracesOf(*instance, probe::TR_STARTED);
    ASSERT_GE(started.size(), 1u);
    EXPECT_EQ(started[0].record.a, 3);
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 3}, {1, 3, 61}}));
}

TEST_F(ProbeTest, UnknownKindsAndPinsAreIgnored) {
    start();
    int32_t value = 5;
    // Kind 99 and pin 77 are unknown to the probe, so nothing is notified, but their shared time 4
    // still cuts the block into 4 and 60 samples.
    rawBlock(64,
             {event(4, 99, probe::PIN_COMMAND, 4, &value), event(4, mp::EV_VALUE, 77, 4, &value)});
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(tracesOf(*instance, probe::TR_NOTIFY).empty());
    // The group still splits the block.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 4}, {1, 4, 60}}));
}

TEST_F(ProbeTest, ExceptionInsideProcessBlockIsContained) {
    start();
    // The probe throws while handling this command; runBlock still reports success, and the next
    // block is a normal single 64-sample call.
    command(3, probe::CMD_THROW);
    ASSERT_TRUE(instance->runBlock());
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
}

// sleepGate, automatic mode: a static output keeps the module running one block's worth of
// samples (hostBlockSize), then it sleeps at a block's tail until an event arrives.
TEST_F(ProbeTest, AutomaticSleepAfterOneBlockOfSamples) {
    start();
    command(10, probe::CMD_OUT_STATIC);
    ASSERT_TRUE(instance->runBlock());
    // The output turns static at 10, so the gate starts counting a block's worth of 64 samples
    // there; 54 of them run in this block.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 10}, {1, 10, 54}}));
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 0u);
    EXPECT_FALSE(instance->outputStreaming(probe::PIN_AUDIO_OUT));

    ASSERT_TRUE(instance->runBlock());
    // The remaining 10 run at the start of the next block (54 + 10 = 64), and the module sleeps
    // right after them.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 10}}));
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 1u);
    EXPECT_TRUE(instance->sleeping());

    const int64_t blocks = instance->blocksProcessed();
    // A sleeping module is not processed: runBlock returns false and the block counter does not
    // move.
    EXPECT_FALSE(instance->runBlock());
    EXPECT_EQ(instance->blocksProcessed(), blocks);

    // A stream start wakes it: the samples before the event run through the gate, then the
    // streaming count puts the chosen routine back.
    instance->queueStreaming(5, probe::PIN_AUDIO_IN, true);
    ASSERT_TRUE(instance->runBlock());
    EXPECT_FALSE(instance->sleeping());
    // The gate covers 0 to 5, routine 1 then runs the other 59 samples, and the next block is
    // again one full call.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 5}, {1, 5, 59}}));
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 64}}));
}

TEST_F(ProbeTest, StreamingInputKeepsItAwake) {
    start(true);
    command(10, probe::CMD_OUT_STATIC);
    // The streaming input keeps the count above zero, so four blocks after the static switch pass
    // without any sleep call.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 0u);
}

TEST_F(ProbeTest, SleepModeNeverSleeps) {
    start();
    command(2, probe::CMD_SLEEP_NEVER);
    command(10, probe::CMD_OUT_STATIC);
    // With sleeping turned off at 2, every block still calls the routine after the output goes
    // static at 10.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(instance->runBlock());
        EXPECT_FALSE(routineCalls(*instance).empty());
    }
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 0u);
    // Traces cover only the last block, which carried no events, so no pinsUpdated is recorded
    // there.
    EXPECT_EQ(updates().size(), 0u);
}

TEST_F(ProbeTest, SleepModeAllowedSleepsWhileStreaming) {
    start(true);
    command(10, probe::CMD_SLEEP_ALLOW);
    ASSERT_TRUE(instance->runBlock());
    // In allowed mode the streaming input does not keep it awake: it sleeps at the command's time
    // 10 after only 10 samples, and the next block is skipped.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 10}}));
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 1u);
    EXPECT_EQ(updates().at(0).record.d, -1); // sleepMode before the command ran
    EXPECT_FALSE(instance->runBlock());
}

TEST_F(ProbeTest, SetProcessRoutineUnderTheGateDoesNotBypassIt) {
    start();
    command(10, probe::CMD_OUT_STATIC);
    command(20, probe::CMD_ROUTINE_B);
    ASSERT_TRUE(instance->runBlock());
    // From 10 to 20 the gate still runs routine 1; routine 2 takes over at 20 for 44 samples, but
    // the countdown from 10 continues, so the next block runs routine 2 for the last 10 samples
    // (54 + 10 = 64) and then sleeps.
    EXPECT_EQ(routineCalls(*instance),
              (std::vector<RoutineCall>{{1, 0, 10}, {1, 10, 10}, {2, 20, 44}}));
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{2, 0, 10}}));
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 1u);
    auto out = instance->audioBuffer(probe::PIN_AUDIO_OUT);
    // Sample 9 was written by routine 2 in this block; sample 20 holds routine 2's output from the
    // previous block.
    EXPECT_EQ(out[9], -1.0f);
    // The rest stays from the previous block: the host never clears outputs.
    EXPECT_EQ(out[10], 1.0f);
    EXPECT_EQ(out[20], -1.0f);
}

TEST_F(ProbeTest, SetProcessRoutineOutsideTheGateSwitchesAtOnce) {
    start(true);
    command(16, probe::CMD_ROUTINE_B);
    ASSERT_TRUE(instance->runBlock());
    // With the input streaming there is no gate, so routine 2 takes over at 16 for the remaining
    // 48 samples.
    EXPECT_EQ(routineCalls(*instance), (std::vector<RoutineCall>{{1, 0, 16}, {2, 16, 48}}));
}

// Pins.
TEST_F(ProbeTest, BoolValueWidths) {
    start();
    // Each bool arrives reduced to one byte, 1 for any non-zero value and 0 otherwise, whether it
    // was sent as one byte or four.
    instance->queueValue(1, probe::PIN_BOOL, host::gen3::encodeInt(2)); // 4 bytes holding 2
    instance->queueValue(2, probe::PIN_BOOL, {0});                      // 1 byte holding 0
    instance->queueValue(3, probe::PIN_BOOL, {0, 1, 0, 0});             // 4 bytes: word 256
    instance->queueValue(4, probe::PIN_BOOL, {1});
    ASSERT_TRUE(instance->runBlock());
    std::vector<std::vector<uint8_t>> values;
    for (auto& v : tracesOf(*instance, probe::TR_VALUE))
        if (v.record.a == probe::PIN_BOOL) values.push_back(v.payload);
    EXPECT_EQ(values, (std::vector<std::vector<uint8_t>>{{1}, {0}, {1}, {1}}));
}

TEST_F(ProbeTest, EmptyTextAndBlobEmptyTheValue) {
    // Initial values are set, so the first block is run directly instead of through start().
    instance->setInitialValue(probe::PIN_TEXT, bytesOf(u"abc"));
    instance->setInitialValue(probe::PIN_BLOB, {1, 2, 3});
    ASSERT_TRUE(instance->runBlock());
    instance->queueValue(5, probe::PIN_TEXT, {});
    instance->queueValue(5, probe::PIN_BLOB, {});
    ASSERT_TRUE(instance->runBlock());
    auto values = tracesOf(*instance, probe::TR_VALUE);
    // Only this block's two empty values are traced, each with b at 0 and no payload.
    ASSERT_EQ(values.size(), 2u);
    for (auto& v : values) {
        EXPECT_EQ(v.record.b, 0);
        EXPECT_TRUE(v.payload.empty());
    }
}

TEST_F(ProbeTest, LongValuesTravelInExtra) {
    start();
    // Thirty UTF-16 characters and 100 blob bytes exceed the 8 inline bytes and travel through
    // extra, while the float fits inline.
    const std::u16string text = u"a text longer than eight bytes";
    std::vector<uint8_t> blob(100);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 3);
    instance->queueValue(1, probe::PIN_TEXT, bytesOf(text));
    instance->queueValue(2, probe::PIN_BLOB, blob);
    instance->queueValue(3, probe::PIN_FLOAT, host::gen3::encodeFloat(-3.5f));
    ASSERT_TRUE(instance->runBlock());
    auto values = tracesOf(*instance, probe::TR_VALUE);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].payload, bytesOf(text));
    EXPECT_EQ(values[1].payload, blob);
    EXPECT_EQ(values[2].payload, host::gen3::encodeFloat(-3.5f));
}

TEST_F(ProbeTest, StreamOnForAStreamingInputLeavesTheCount) {
    start(true);
    // A stream-on for an input already streaming sets its bit but keeps the count at 2; a
    // stream-off drops it to 1, and a repeated stream-off leaves 1 while still setting the bit.
    instance->queueStreaming(3, probe::PIN_AUDIO_IN, true);
    ASSERT_TRUE(instance->runBlock());
    auto u = updates();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].record.b, 1 << probe::PIN_AUDIO_IN); // isUpdated set
    EXPECT_EQ(u[0].record.c, 2);                        // input + output, unchanged
    instance->queueStreaming(3, probe::PIN_AUDIO_IN, false);
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(updates().at(0).record.c, 1);
    instance->queueStreaming(3, probe::PIN_AUDIO_IN, false); // already static
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(updates().at(0).record.c, 1);
    EXPECT_EQ(updates().at(0).record.b, 1 << probe::PIN_AUDIO_IN);
}

TEST_F(ProbeTest, SetStreamingOnAStaticOutputStillReports) {
    start(true); // the input keeps the module awake
    command(4, probe::CMD_OUT_STATIC);
    ASSERT_TRUE(instance->runBlock());
    // Turning the output static makes one setStreaming call and one block-size query; the second
    // command at 9, with the output already static, repeats both rather than being skipped.
    EXPECT_EQ(countCalls(*instance, Kind::SetStreaming), 1u);
    EXPECT_EQ(countCalls(*instance, Kind::BlockSize), 1u);
    instance->clearCalls();
    command(9, probe::CMD_OUT_STATIC);
    ASSERT_TRUE(instance->runBlock());
    ASSERT_EQ(countCalls(*instance, Kind::SetStreaming), 1u);
    EXPECT_EQ(countCalls(*instance, Kind::BlockSize), 1u);
    for (auto& call : instance->calls())
        if (call.kind == Kind::SetStreaming) {
            EXPECT_EQ(call.time, 9);
            EXPECT_EQ(call.pin, probe::PIN_AUDIO_OUT);
            EXPECT_FALSE(call.streaming);
        }
    // Only the input still streams, so the count is 1.
    EXPECT_EQ(updates().at(0).record.c, 1); // only the input streams
}

TEST_F(ProbeTest, LongMidiMessageArrivesThroughExtra) {
    start();
    std::vector<uint8_t> sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x02,
                               0x03, 0x04, 0x05, 0x06, 0x07, 0xF7};
    // Twelve sysex bytes exceed the 8 inline ones, so the queue must hand them over through extra
    // intact.
    instance->queueMidi(2, probe::PIN_MIDI_IN, sysex);
    ASSERT_TRUE(instance->runBlock());
    auto midi = tracesOf(*instance, probe::TR_MIDI);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].record.a, probe::PIN_MIDI_IN);
    EXPECT_EQ(midi[0].record.b, 12);
    EXPECT_EQ(midi[0].payload, sysex);

    // Straight through processBlock: the inline bytes are ignored when extra is set.
    mp::BlockEvent e = event(1, mp::EV_MIDI, probe::PIN_MIDI_IN, 12, sysex.data());
    std::memset(e.data, 0xAA, sizeof e.data);
    rawBlock(64, {e});
    midi = tracesOf(*instance, probe::TR_MIDI);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].record.b, 12);
    EXPECT_EQ(midi[0].payload, sysex);
}

TEST_F(ProbeTest, MidiAndControlOutputsSend) {
    start(true);
    // The blob's three bytes go out on the MIDI output at 6; the float 42 at 8 goes out on the int
    // output as the integer 42.
    instance->queueValue(6, probe::PIN_BLOB, {0xB0, 7, 100});
    command(6, probe::CMD_MIDI_SEND);
    instance->queueValue(8, probe::PIN_FLOAT, host::gen3::encodeFloat(42.0f));
    command(8, probe::CMD_INT_SEND);
    ASSERT_TRUE(instance->runBlock());
    std::vector<host::gen3::RecordedOutput> sent;
    for (auto& out : instance->outputEvents())
        if (out.pin == probe::PIN_MIDI_OUT || out.pin == probe::PIN_INT_OUT) sent.push_back(out);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].pin, probe::PIN_MIDI_OUT);
    EXPECT_EQ(sent[0].time, 6);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0xB0, 7, 100}));
    EXPECT_EQ(sent[1].pin, probe::PIN_INT_OUT);
    EXPECT_EQ(sent[1].time, 8);
    EXPECT_EQ(sent[1].data, host::gen3::encodeInt(42));
}

// The older build, as Polyguard carries it.
class LegacyTest : public testing::Test {
  protected:
    void SetUp() override {
        // A build with one audio input and one audio output; each input sample is 0.5 plus its
        // index, so out[i] equal to i + 0.5 shows a straight copy.
        library = legacyFixture();
        instance = std::make_unique<Instance>(
            library, probe::LEGACY_ID,
            std::vector<PinSpec>{{mp::DIR_IN, mp::DT_AUDIO}, {mp::DIR_OUT, mp::DT_AUDIO}},
            probeSettings());
        auto in = instance->audioBuffer(0);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f + static_cast<float>(i);
    }
    // Keeps only the recorded setStreaming host calls, in order.
    std::vector<host::gen3::HostCall> streamingCalls() {
        std::vector<host::gen3::HostCall> out;
        for (auto& call : instance->calls())
            if (call.kind == Kind::SetStreaming) out.push_back(call);
        return out;
    }
    std::shared_ptr<Library> library;
    std::unique_ptr<Instance> instance;
};

TEST_F(LegacyTest, OutputFollowsTheInputAndSleepsOnlyAtTheBlockEnd) {
    instance->setInitialStreaming(0, true);
    ASSERT_TRUE(instance->runBlock());
    auto calls = streamingCalls();
    ASSERT_EQ(calls.size(), 2u); // graph start, then pinsUpdated (unchanged state still reported)
    EXPECT_TRUE(calls[0].streaming);
    EXPECT_TRUE(calls[1].streaming);
    auto out = instance->audioBuffer(1);
    // The output copies the input across the whole block, 0.5 at sample 0 up to 63.5 at sample 63.
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[63], 63.5f);

    // Overwriting the output with -7 makes the next block's copy visible.
    for (auto& v : instance->audioBuffer(1))
        v = -7.0f;
    instance->clearCalls();
    // The stream stops at 10; the output reports static once at 10, and the copy carries on to the
    // end of the block instead of stopping there.
    instance->queueStreaming(10, 0, false);
    ASSERT_TRUE(instance->runBlock());
    calls = streamingCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].time, 10);
    EXPECT_FALSE(calls[0].streaming);
    // The takeover refilled the countdown from hostBlockSize: the block is copied to its end.
    EXPECT_GE(countCalls(*instance, Kind::BlockSize), 1u);
    EXPECT_EQ(out[63], 63.5f);
    // The 64-sample countdown begun at 10 still has 10 samples left when this block ends, so there
    // is no sleep yet.
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 0u);

    // A shorter block does not end at the block size: no sleep, nothing more processed.
    for (auto& v : instance->audioBuffer(1))
        v = -7.0f;
    // The 54-sample block copies the last 10 counted samples, 0 to 9, and leaves sample 10 onward
    // at -7; the countdown ends at 10, which is not the block size, so no sleep follows.
    ASSERT_TRUE(instance->runBlock(54));
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[9], 9.5f);
    EXPECT_EQ(out[10], -7.0f);
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 0u);
    // A full block whose last sub-block ends at the block size sleeps there.
    ASSERT_TRUE(instance->runBlock());
    EXPECT_EQ(countCalls(*instance, Kind::Sleep), 1u);
    // The sleeping module skips this block.
    EXPECT_FALSE(instance->runBlock());
}

TEST_F(LegacyTest, StaticInputAtStartKeepsTheOutputStreaming) {
    // No pinsUpdated in a start group without values or streams: the output keeps the
    // streaming state graphStarted gave it.
    ASSERT_TRUE(instance->runBlock());
    // Exactly one setStreaming call, from graphStarted, and the output keeps streaming although
    // the input is static.
    auto calls = streamingCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].streaming);
    EXPECT_TRUE(instance->outputStreaming(1));
}
