// The pieces of live play that need no server: the rings between the threads, the live
// sources and the patch's MIDI map.
#include <gtest/gtest.h>

#include <numeric>

#include "host/live_sources.h"
#include "host/midi_sources.h"
#include "host/patch.h"
#include "host/spsc_ring.h"

using namespace host;

TEST(FrameRing, CarriesFramesAcrossTheWrapInRunsOfAnyLength) {
    // Two channels and room for 7 frames. Channel b carries the negated frame number, so swapped
    // channels show up as well as lost or repeated frames.
    FrameRing ring(2, 7);
    std::vector<float> a(5), b(5), outA(5), outB(5);
    float next = 1.0f, expect = 1.0f;
    // Writes of 5 and reads of 3 walk the positions past the end many times.
    for (int round = 0; round < 40; ++round) {
        // A write happens only when all 5 frames fit, so the write must take exactly 5. Reads take
        // up to 3, fewer when less is there.
        if (ring.writable() >= 5) {
            for (int i = 0; i < 5; ++i)
                a[i] = next, b[i] = -next, next += 1.0f;
            const float* in[2] = {a.data(), b.data()};
            ASSERT_EQ(ring.write(in, 5), 5u);
        }
        float* out[2] = {outA.data(), outB.data()};
        const size_t got = ring.read(out, 3);
        for (size_t i = 0; i < got; ++i) {
            ASSERT_EQ(outA[i], expect);
            ASSERT_EQ(outB[i], -expect);
            expect += 1.0f;
        }
    }
    // At least 50 frames came through, so the loop did wrap the 7-frame ring many times rather
    // than pass with nothing read.
    EXPECT_GT(expect, 50.0f);
}

TEST(FrameRing, TakesWhatFitsAndReadsWhatIsThere) {
    FrameRing ring(1, 4);
    std::vector<float> in(6, 1.0f), out(6, 9.0f);
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    // The ring holds 4 frames, so of 6 offered only 4 are taken.
    EXPECT_EQ(ring.write(ins, 6), 4u); // full after four
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.read(outs, 6), 4u);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], 9.0f); // untouched past what was there
    const float* none[1] = {nullptr};
    // A null channel pointer is accepted and written as zeros.
    EXPECT_EQ(ring.write(none, 2), 2u); // a missing channel is silence
    EXPECT_EQ(ring.read(outs, 2), 2u);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(SpscRing, RefusesWhenFullAndHandsOutOldestFirst) {
    // Capacity 3. `front` is null when empty, and `push` returns false instead of overwriting when
    // full.
    SpscRing<int> ring(3);
    EXPECT_EQ(ring.front(), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(3));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(ring.front(), nullptr);
        EXPECT_EQ(*ring.front(), i);
        ring.pop();
    }
    EXPECT_EQ(ring.front(), nullptr);
}

namespace {

// Parses patch text as if from `live.json`, with plugins from the build's plugin folder.
std::unique_ptr<Patch> patchOf(const std::string& text) {
    PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    return parsePatch(text, "live.json", options);
}

} // namespace

// The live MIDI source hands each message on at its frame: a converter voice's gate rises
// exactly there, with the note's pitch.
TEST(LiveMidi, MessagesReachTheirFrames) {
    auto patch = patchOf(R"({"blockSize": 32, "sources": [{"id": "keys", "type": "midi-in"},
        {"id": "level", "type": "constant"}], "output": ["level.Out"]})");
    Engine& engine = patch->engine();
    auto& keys = engine.nodeAs<LiveMidi>(patch->node("keys"));
    // The voice node is added beside the patch and fed from the MIDI source's first output.
    const int32_t voice = engine.add(std::make_unique<VoiceSource>(engine.context(), 1, 0.0));
    engine.connect(patch->node("keys"), 0, voice, 0);
    // Note on, MIDI channel 1, note 81 (A5), velocity 100.
    const uint8_t on[3] = {0x90, 69 + 12, 100};
    // One block runs before the message is added. The message at frame 13 therefore lands in the
    // second block, where the gate must be 0 for frames 0–12 and 1 from 13.
    engine.runBlock();
    keys.add(13, on, 3);
    engine.runBlock();
    const float* gate = engine.node(voice).outputBuffer(2);
    const float* pitch = engine.node(voice).outputBuffer(1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(gate[i], i < 13 ? 0.0f : 1.0f) << i;
    // A5 is one octave above A4's 5 V: 6 V, scaled by 1/10 in the buffer, so 0.6.
    EXPECT_FLOAT_EQ(pitch[31], 0.6f); // A5: 6 V
    engine.runBlock();                // nothing more: the message went once
    EXPECT_EQ(engine.node(voice).outputBuffer(2)[0], 1.0f);
}

TEST(LiveInput, StreamsWhatIsWrittenAndIsSilentOtherwise) {
    auto patch = patchOf(R"({"blockSize": 16, "sources": [{"id": "in", "type": "input",
        "channels": 2}], "output": ["in.Out 1", "in.Out 2"]})");
    auto& in = patch->engine().nodeAs<LiveInput>(patch->node("in"));
    ASSERT_EQ(in.channels(), 2);
    // Only channel 1 is written, 0 to 15. Output 0 stays silent and output 1 carries the written
    // frames.
    std::iota(in.channel(1), in.channel(1) + 16, 0.0f);
    patch->engine().runBlock();
    EXPECT_EQ(in.outputBuffer(0)[5], 0.0f);
    EXPECT_EQ(in.outputBuffer(1)[5], 5.0f);
    EXPECT_TRUE(in.outputStreaming(1));
}

TEST(MidiMap, ReadsChecksAndSpreadsTheControllerOverTheRange) {
    auto patch = patchOf(R"({"sources": [{"id": "c", "type": "constant"},
        {"id": "t", "type": "transport"}], "output": ["c.Out"],
        "midiMap": [{"cc": 74, "pin": "c.Value", "min": -5, "max": 5},
                    {"cc": 1, "channel": 16, "pin": "t.Set Playing", "max": 1}]})");
    ASSERT_EQ(patch->midiMap.size(), 2u);
    const MidiMapping& a = patch->midiMap[0];
    // No `channel` given reads as 0.
    EXPECT_EQ(a.channel, 0);
    EXPECT_EQ(a.valueAt(0), -5.0);
    EXPECT_EQ(a.valueAt(127), 5.0);
    // The value is linear in the controller: 64 gives −5 + 10 × 64/127 ≈ 0.039.
    EXPECT_DOUBLE_EQ(a.valueAt(64), -5.0 + 10.0 * 64 / 127);
    const MidiMapping& b = patch->midiMap[1];
    // With `whole`, 63 gives 0 and 64 gives 1 across min 0 and max 1: the values split at the
    // middle of the controller's range.
    EXPECT_TRUE(b.whole);
    EXPECT_EQ(b.valueAt(63), 0.0);
    EXPECT_EQ(b.valueAt(64), 1.0);
    // Written back and read again, the map is the same.
    EXPECT_EQ(readPatchDocument(writePatchDocument(patch->document), "x.json"), patch->document);

    // Each map entry must be refused with a `PatchError` pointing at the shown place. These
    // include a pin fed by a connection and an entry with no `pin`, which points at the entry
    // itself.
    struct Case {
        const char* map;
        const char* where;
    } faults[] = {
        {R"({"cc": 128, "pin": "c.Value"})", "/midiMap/0/cc"},
        {R"({"cc": 1, "channel": 0, "pin": "c.Value"})", "/midiMap/0/channel"},
        {R"({"cc": 1})", "/midiMap/0"},
        {R"({"cc": 1, "pin": "c.Value", "curve": 2})", "/midiMap/0/curve"},
        {R"({"cc": 1, "pin": "c.Nothing"})", "/midiMap/0/pin"},
        {R"({"cc": 1, "pin": "d.Value"})", "/midiMap/0/pin"},
        {R"({"cc": 1, "pin": "d.In"})", "/midiMap/0/pin"}, // fed by a connection
    };
    for (const Case& c : faults) {
        const std::string text = std::string(R"({"sources": [{"id": "c", "type": "constant"}],
            "modules": [{"id": "d", "library": "Blend"}], "connections": ["c.Out -> d.In"],
            "output": ["c.Out"], "midiMap": [)") +
                                 c.map + "]}";
        // Reaching `ADD_FAILURE` means the faulty map was accepted.
        try {
            patchOf(text);
            ADD_FAILURE() << c.map << " was taken";
        } catch (const PatchError& e) {
            EXPECT_EQ(e.where(), c.where) << c.map << ": " << e.what();
        }
    }
}

TEST(ResolveInputValue, ChecksAsAPatchDoes) {
    auto patch = patchOf(R"({"sources": [{"id": "c", "type": "constant"}],
        "modules": [{"id": "d", "library": "Blend"}], "connections": ["c.Out -> d.In"],
        "output": ["d.Out"]})");
    PinValue v = resolveInputValue(*patch, "d.Mix", 2.5);
    EXPECT_EQ(v.node, patch->node("d"));
    EXPECT_EQ(std::get<double>(v.value), 2.5);
    // A note name is taken as its volts: A5 gives 6.0 here, not the 1/10-scaled 0.6 found in
    // buffers.
    EXPECT_EQ(std::get<double>(resolveInputValue(*patch, "d.Mix", std::string("A5")).value), 6.0);
    // Each of these is refused as a patch would refuse it: a connected input, an output, a pin
    // name with no module, and a text that is not a note.
    EXPECT_THROW(resolveInputValue(*patch, "d.In", 1.0), PatchError);  // connected
    EXPECT_THROW(resolveInputValue(*patch, "d.Out", 1.0), PatchError); // an output
    EXPECT_THROW(resolveInputValue(*patch, "Mix", 1.0), PatchError);   // no module
    EXPECT_THROW(resolveInputValue(*patch, "d.Mix", std::string("loud")), PatchError);
}
