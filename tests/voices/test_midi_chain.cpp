// A MIDI file played through Midiflow into the voice converter, in the patch engine: messages
// reach connected MIDI inputs at their own sample, the tempo map places every note, and a
// stolen voice restarts its gate.
#include <gtest/gtest.h>

#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen3_node.h"
#include "host/midi_sources.h"
#include "host/shared_store.h"
#include "midiflow/pins.h"
#include "plugin_paths.h"
#include "smf_writer.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 64;

// A format 0 file, 480 ticks a quarter: 120 BPM, then 240 BPM from tick 960. Five notes of 1200
// ticks, starting every 240 ticks (so five overlap), then one more after them.
Bytes song() {
    std::vector<std::pair<uint32_t, Bytes>> events = {{0, smf::tempo(500000)}};
    for (int i = 0; i < 5; ++i) {
        const uint32_t at = static_cast<uint32_t>(i) * 240;
        events.push_back({at, {0x90, static_cast<uint8_t>(60 + i), 100}});
        events.push_back({at + 1200, {0x80, static_cast<uint8_t>(60 + i), 0}});
    }
    events.push_back({960, smf::tempo(250000)});
    events.push_back({2200, {0x90, 72, 100}});
    events.push_back({2400, {0x80, 72, 0}});
    return smf::file(events);
}

// The sample of a tick: 50 samples a tick at 120 BPM, 25 from tick 960 on.
int64_t sampleOf(int64_t tick) {
    return tick <= 960 ? tick * 50 : 48000 + (tick - 960) * 25;
}

} // namespace

TEST(MidiChain, FileThroughMidiflowIntoFourVoices) {
    host::SharedStore store;
    host::Engine engine(store, kRate, kBlock);
    const auto file = host::parseMidiFile(song(), "song.mid");
    const int32_t player =
        engine.add(std::make_unique<host::MidiFileSource>(engine.context(), file));
    host::CatalogEntry& midiflow = host::Catalog::shared().open(pluginPath("Midiflow"));
    const int32_t flow = engine.add(host::Catalog::shared().makeNode(midiflow, engine.context()));
    auto voices = std::make_unique<host::VoiceSource>(engine.context(), 4, 0.0);
    host::VoiceSource& converter = *voices;
    const int32_t voice = engine.add(std::move(voices));
    engine.setValue(flow, midiflow::VOICES, 4.0);
    engine.setValue(flow, midiflow::STEAL, 1.0);
    engine.connect(player, 0, flow, midiflow::MIDI_IN);
    engine.connect(flow, midiflow::VOICE_OUT, voice, 0);

    // Gate and pitch of every voice, sample by sample.
    std::vector<std::vector<float>> gate(4), pitch(4);
    const int64_t total = sampleOf(2600);
    for (int64_t done = 0; done < total; done += kBlock) {
        engine.runBlock();
        for (int32_t v = 0; v < 4; ++v) {
            const float* g =
                converter.outputBuffer(converter.outputPin(v, host::VoiceOutput::Gate));
            const float* p =
                converter.outputBuffer(converter.outputPin(v, host::VoiceOutput::Pitch));
            gate[v].insert(gate[v].end(), g, g + kBlock);
            pitch[v].insert(pitch[v].end(), p, p + kBlock);
        }
    }
    auto rises = [&](int32_t v) {
        std::vector<int64_t> out;
        for (size_t i = 1; i < gate[v].size(); ++i)
            if (gate[v][i] > 0.0f && gate[v][i - 1] <= 0.0f) out.push_back(static_cast<int64_t>(i));
        return out;
    };
    auto pitchAt = [&](int32_t v, int64_t i) { return pitch[v][static_cast<size_t>(i)] * 10.0f; };
    // Notes 60..63 take voices 0..3 at their ticks; note 60, due at the first sample where the
    // modules start, plays from the second.
    EXPECT_EQ(gate[0][0], 0.0f);
    EXPECT_EQ(gate[0][1], 1.0f);
    for (int32_t v = 1; v < 4; ++v) {
        ASSERT_FALSE(rises(v).empty()) << "voice " << v;
        EXPECT_EQ(rises(v).front(), sampleOf(v * 240)) << "voice " << v;
        EXPECT_EQ(pitchAt(v, sampleOf(v * 240)), host::VoiceConverter::pitchOf(60 + v));
    }
    // Note 64 at tick 960 finds every voice held: Midiflow steals note 60's voice, whose gate
    // closes for that one sample and reopens with the new pitch.
    const int64_t steal = sampleOf(960);
    EXPECT_EQ(gate[0][static_cast<size_t>(steal)], 0.0f);
    EXPECT_EQ(gate[0][static_cast<size_t>(steal) + 1], 1.0f);
    EXPECT_EQ(pitchAt(0, steal), host::VoiceConverter::pitchOf(64));
    // After the tempo change and every note's end: note 72 takes the lowest voice.
    const int64_t late = sampleOf(2200);
    int32_t found = -1;
    for (int32_t v = 0; v < 4; ++v)
        if (gate[v][static_cast<size_t>(late)] > 0.0f &&
            gate[v][static_cast<size_t>(late) - 1] == 0.0f)
            found = v;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(pitchAt(0, late), host::VoiceConverter::pitchOf(72));
    EXPECT_EQ(gate[0][static_cast<size_t>(sampleOf(2400)) - 1], 1.0f);
    EXPECT_EQ(gate[0][static_cast<size_t>(sampleOf(2400))], 0.0f);
}
