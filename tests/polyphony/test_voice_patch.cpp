// MIDI and voice chains in patches: a MIDI file through MIDI modules into the voice converter,
// the file's tempo map driving the transport, chains copied once per voice, and their faults.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "demo_render.h"
#include "host/gen3_node.h"
#include "host/midi_sources.h"
#include "host/render.h"
#include "host/transport.h"
#include "phasewave/pins.h"
#include "smf_writer.h"

using namespace host;
using nlohmann::json;

namespace {

// One scratch folder per test process, named by process id so that parallel test processes never
// share files. create_directories leaves an existing folder alone, so every call in a process
// returns the same path.
std::filesystem::path folder() {
    auto dir =
        std::filesystem::temp_directory_path() / ("zemo-voice-patch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The bytes are written as they are, in binary mode. The temporary stream closes at the end of the
// statement, so the file is complete before the path is handed to a reader.
std::filesystem::path writeBytes(const std::string& name, const smf::Bytes& bytes) {
    const auto path = folder() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A header for one track, then a track chunk cut short.
const smf::Bytes kTorn = {'M', 'T',  'h', 'd', 0,   0,   0, 6, 0, 0,    0,    1,
                          1,   0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0x20, 0x00, 0x90};

// 120 BPM, 240 BPM from tick 960 (samples at 48 kHz: 50 a tick, then 25). Notes 60, 64, 67
// start at ticks 0, 480 and 1200 and last 240 ticks.
std::filesystem::path writeSong() {
    // 500000 and 250000 microseconds a quarter are 120 and 240 BPM. With 50 samples a tick at 120
    // BPM (24000 samples a quarter), the file has 480 ticks a quarter.
    std::vector<std::pair<uint32_t, smf::Bytes>> events = {{0, smf::tempo(500000)},
                                                           {960, smf::tempo(250000)}};
    const uint32_t starts[] = {0, 480, 1200};
    const uint8_t notes[] = {60, 64, 67};
    for (int i = 0; i < 3; ++i) {
        // Status 0x92 is a note-on and 0x82 a note-off, both on the third channel (low nibble 2).
        // The note-off uses velocity 0.
        events.push_back({starts[i], {0x92, notes[i], 100}});
        events.push_back({starts[i] + 240, {0x82, notes[i], 0}});
    }
    return writeBytes("song.mid", smf::file(events));
}

// Ticks up to 960 take 50 samples each; later ticks take 25 samples each after the 48000 reached
// at the change. For example, tick 480 is sample 24000, tick 1200 is 48000 + 240 × 25 = 54000, and
// tick 1440 is 60000. Both branches give 48000 at tick 960.
int64_t sampleOf(int64_t tick) {
    return tick <= 960 ? tick * 50 : 48000 + (tick - 960) * 25;
}

// Only the plugin folder is set; every other option keeps its default.
PatchOptions options() {
    PatchOptions o;
    o.pluginDir = ZEMO_PLUGIN_DIR;
    return o;
}

// The patch is given a file name in the same folder that writeSong and writeBytes write to, which
// is where its relative "song.mid" is found.
std::unique_ptr<Patch> build(const json& patch, const PatchOptions& o = options()) {
    return parsePatch(patch.dump(), folder() / "patch.json", o);
}

// The MIDI file through Noteswitch (moving every message to channel 10) and Midiflow into a
// four-voice converter; transport included.
json midiPatch() {
    // The transport's own tempo of 90 is not what it reports: the MidiPatch test expects 120 and
    // then 240 from the file. 1.5 seconds at 48 kHz is the 72000 samples the tests render.
    return json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "seconds": 1.5,
      "sources": [
        {"id": "song", "type": "midi-file", "file": "song.mid"},
        {"id": "keys", "type": "midi-voices", "voices": 4, "release": 0.01},
        {"id": "transport", "type": "transport", "tempo": 90}
      ],
      "modules": [
        {"id": "gate", "library": "Noteswitch", "pins": {"Channel": "10"}},
        {"id": "flow", "library": "Midiflow", "pins": {"Voices": 4, "Channel": "10"}}
      ],
      "connections": ["song.MIDI Out -> gate.MIDI In", "gate.MIDI Out -> flow.MIDI In",
                      "flow.Voice Out -> keys.MIDI In"],
      "output": ["keys.Gate 1", "keys.Pitch 1", "keys.Gate 2", "keys.Pitch 2"]
    })");
}

// Returns the fault as "where | what" so that callers can split the place from the message at " |
// ". Exceptions other than PatchError pass through. A patch that builds gives "no fault".
std::string faultOf(const json& patch, const PatchOptions& o = options()) {
    try {
        build(patch, o);
    } catch (const PatchError& e) {
        return e.where() + " | " + e.what();
    }
    return "no fault";
}

} // namespace

TEST(MidiPatch, MessagesReachMidiInputsAtTheirSampleThroughAPatch) {
    writeSong();
    // The same sample timings must hold whether blocks are one sample, the patch's 64, or much
    // longer than a note.
    for (int32_t block : {1, 64, 1000}) {
        PatchOptions o = options();
        o.blockSize = block;
        auto patch = build(midiPatch(), o);
        Rendering r = render(*patch, 72000);
        const auto& gate1 = r.channels[0];
        const auto& pitch1 = r.channels[1];
        const auto& gate2 = r.channels[2];
        const auto& pitch2 = r.channels[3];
        // Note 60 at tick 0 on voice 1 until tick 240; note 64 takes voice 1 again (it is free)
        // at tick 480; note 67 at tick 1200, after the tempo change.
        // Due at the first sample, where the modules start: played at the second.
        EXPECT_EQ(gate1[0], 0.0f) << block;
        EXPECT_EQ(gate1[1], 1.0f) << block;
        // sampleOf(240) is 12000, so the gate is high through sample 11999 and low from 12000 on.
        EXPECT_EQ(gate1[sampleOf(240) - 1], 1.0f) << block;
        EXPECT_EQ(gate1[sampleOf(240)], 0.0f) << block;
        EXPECT_EQ(gate1[sampleOf(480) - 1], 0.0f) << block;
        EXPECT_EQ(gate1[sampleOf(480)], 1.0f) << block;
        // The rendered pitch channel holds a tenth of the converter's pitch value, hence the × 10
        // before comparing.
        EXPECT_EQ(pitch1[sampleOf(480)] * 10.0f, VoiceConverter::pitchOf(64)) << block;
        EXPECT_EQ(gate1[sampleOf(1200) - 1], 0.0f) << block;
        // sampleOf(1200) is 54000, a time the 240 BPM tempo change after tick 960 has moved.
        EXPECT_EQ(gate1[sampleOf(1200)], 1.0f) << block;
        EXPECT_EQ(pitch1[sampleOf(1200)] * 10.0f, VoiceConverter::pitchOf(67)) << block;
        EXPECT_EQ(gate1[sampleOf(1440)], 0.0f) << block;
        // Each note ends 240 ticks after it starts, and the next note starts at least 240 ticks
        // after that, so the first voice is always free again and the second voice stays silent.
        for (size_t i = 0; i < gate2.size(); ++i)
            ASSERT_EQ(gate2[i], 0.0f) << "voice 2 never plays, sample " << i;
        // A voice that never plays holds the rest pitch from the first sample.
        EXPECT_EQ(pitch2[0] * 10.0f, VoiceConverter::kRestPitch);
    }
}

TEST(MidiPatch, TheFileTempoMapDrivesTheTransport) {
    writeSong();
    auto patch = build(midiPatch());
    auto& transport = patch->engine().nodeAs<TransportSource>(patch->node("transport"));
    std::vector<std::pair<int64_t, double>> tempos;
    // The engine is driven block by block with the patch's 64-sample blocks. Event times are
    // relative to the block, so adding the block start gives absolute samples.
    for (int64_t at = 0; at < 72000; at += 64) {
        patch->engine().runBlock();
        for (const OutputEvent& e : transport.outputEvents())
            if (e.pin == TransportSource::VALUES && e.kind == OutputEvent::Kind::Value)
                tempos.emplace_back(at + e.time, e.value.number);
    }
    // The file's tempo map is reported at sample 0 (120) and sample 48000 (240). The patch's 90
    // never appears.
    const std::vector<std::pair<int64_t, double>> expected = {{0, 120.0}, {sampleOf(960), 240.0}};
    EXPECT_EQ(tempos, expected);
}

TEST(MidiPatch, CommandLineFileTakesTheSourcesPlace) {
    const auto song = writeSong();
    json patch = midiPatch();
    patch["sources"][0].erase("file");
    // Without a "file" entry, the fault is placed at the source and points to the --midi option.
    EXPECT_NE(faultOf(patch).find("/sources/0 | "), std::string::npos) << faultOf(patch);
    EXPECT_NE(faultOf(patch).find("--midi"), std::string::npos);
    PatchOptions o = options();
    o.midiFile = song;
    auto built = build(patch, o);
    // The command-line file is written into the document's source, so the built document names it.
    EXPECT_EQ(built->document.sources[0].fields["file"], song.string());
    // Rendering stops just after sample 24000, where note 64 starts on the first voice, so the
    // last gate sample must be high.
    Rendering r = render(*built, sampleOf(480) + 1);
    EXPECT_EQ(r.channels[0].back(), 1.0f);

    // A malformed file is refused with the byte where it goes wrong.
    o.midiFile = writeBytes("bad.mid", kTorn);
    const std::string fault = faultOf(patch, o);
    EXPECT_NE(fault.find("/sources/0/file | "), std::string::npos) << fault;
    EXPECT_NE(fault.find("bad.mid: byte "), std::string::npos) << fault;
    // A patch without a midi-file source has nothing to bind it to.
    patch["sources"].erase(0);
    patch["connections"].erase(0);
    o.midiFile = song;
    EXPECT_NE(faultOf(patch, o).find("no midi-file source"), std::string::npos);
}

namespace {

// An oscillator, a Voicetag and an envelope per voice: the converter's pitch plus the tag.
json chainPatch() {
    // Three copies each of osc, tag and env, one per voice of "keys". The oscillator's Volt in
    // takes two connections, keys.Pitch and then tag.Tagged Out, which are summed in that order.
    // The seven connections have indices 0 to 6.
    json patch = json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "seconds": 1,
      "sources": [
        {"id": "song", "type": "midi-file", "file": "song.mid"},
        {"id": "keys", "type": "midi-voices", "voices": 3},
        {"id": "level", "type": "constant", "value": 1}
      ],
      "modules": [
        {"id": "osc", "library": "Phasewave", "pins": {"Waveform": "Saw", "Gate On": "Free"}},
        {"id": "tag", "library": "Voicetag", "pins": {"Random": "Fixed"}},
        {"id": "env", "library": "Envelo", "pins": {"Attack": 0, "Release": 0}}
      ],
      "voiceChains": [{"voices": 3, "source": "keys", "modules": ["osc", "tag", "env"]}],
      "connections": ["song.MIDI Out -> keys.MIDI In", "keys.Pitch -> osc.Volt in",
                      "tag.Tagged Out -> osc.Volt in", "level.Out -> tag.Signal",
                      "osc.Out -> env.Level", "keys.Gate -> env.Gate", "level.Out -> osc.Level"],
      "output": ["env.Output"]
    })");
    // Waveload is added outside the JSON text because its data path comes from waveFolder() at run
    // time. It is not in the chain, so it gets one node.
    patch["modules"].push_back({{"id", "waves"},
                                {"library", "Waveload"},
                                {"pins", {{"Datas Path", waveFolder().reference.string()}}}});
    return patch;
}

} // namespace

TEST(VoiceChain, EachCopyPlaysItsVoiceAndTheCopiesAreSummed) {
    writeSong();
    auto patch = build(chainPatch());
    // Each chain module is copied once per voice, three times here.
    ASSERT_EQ(patch->voiceNodes.at("osc").size(), 3u);
    ASSERT_EQ(patch->voiceNodes.at("env").size(), 3u);
    // The module's id on its own resolves to the first voice's copy.
    EXPECT_EQ(patch->node("osc"), patch->voiceNodes.at("osc")[0]);
    Engine& engine = patch->engine();
    auto& keys = engine.nodeAs<VoiceSource>(patch->node("keys"));
    const PatchOutput& out = patch->outputs[0];
    bool sounded = false;
    // The engine is run directly for 72000 samples, 64 at a time, so the patch's one-second length
    // plays no part.
    for (int64_t at = 0; at < 72000; at += 64) {
        engine.runBlock();
        // The voices' envelope outputs are summed in voice order, with the first one assigned and
        // each later one added. The comparison below is exact, so the output must equal the sum in
        // this same order.
        float sum[64];
        for (int32_t v = 0; v < 3; ++v) {
            Node& osc = engine.node(patch->voiceNodes.at("osc")[static_cast<size_t>(v)]);
            Node& tag = engine.node(patch->voiceNodes.at("tag")[static_cast<size_t>(v)]);
            Node& env = engine.node(patch->voiceNodes.at("env")[static_cast<size_t>(v)]);
            // Each voice's pitch and activity come from that voice's own output pins on the single
            // converter.
            const float* pitch = keys.outputBuffer(keys.outputPin(v, VoiceOutput::Pitch));
            const float* active = keys.outputBuffer(keys.outputPin(v, VoiceOutput::Active));
            const float* tagged = tag.outputBuffer(2);
            for (int32_t i = 0; i < 64; ++i) {
                // Its own voice's pitch plus its own tag, summed in connection order; its
                // Voice input hears its voice's activity.
                if (osc.inputBuffer(phasewave::VOLT_IN)[i] != pitch[i] + tagged[i] ||
                    osc.inputBuffer(phasewave::VOICE)[i] != active[i])
                    FAIL() << "voice " << v << ", sample " << at + i;
                const float e = env.outputBuffer(9)[i];
                sum[i] = v == 0 ? e : sum[i] + e;
            }
        }
        const float* heard = engine.node(out.node).outputBuffer(out.pin);
        for (int32_t i = 0; i < 64; ++i) {
            if (heard[i] != sum[i]) FAIL() << "sample " << at + i;
            // This guards against a render that passes only because every sample is zero.
            sounded |= heard[i] != 0.0f;
        }
    }
    EXPECT_TRUE(sounded);
    // The chain's document survives being written and read again.
    EXPECT_EQ(readPatchDocument(writePatchDocument(patch->document), "again.json"),
              patch->document);
}

TEST(VoiceChain, FaultsNameTheirPlace) {
    writeSong();
    // Each case edits a fresh chain patch. The fault's place must match exactly, and its message
    // must contain the given text.
    struct Case {
        std::function<void(json&)> edit;
        std::string where;
        std::string message;
    } cases[] = {
        {[](json& p) { p["voiceChains"][0]["voices"] = 0; }, "/voiceChains/0/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["voiceChains"][0]["voices"] = -2; }, "/voiceChains/0/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["voiceChains"][0]["voices"] = 1e12; }, "/voiceChains/0/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["voiceChains"][0]["voices"] = 2.5; }, "/voiceChains/0/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["voiceChains"][0]["voices"] = "3"; }, "/voiceChains/0/voices",
         "expected a number"},
        {[](json& p) { p["sources"][1]["voices"] = 0.5; }, "/sources/1/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["sources"][1]["voices"] = 129; }, "/sources/1/voices",
         "whole number from 1 to 128"},
        {[](json& p) { p["sources"][1]["release"] = -1; }, "/sources/1/release", "0 to 60"},
        {[](json& p) { p["sources"][1]["voices"] = 4; }, "/voiceChains/0/voices",
         "the chain has 3 voices but source \"keys\" has 4"},
        {[](json& p) { p["voiceChains"][0]["source"] = "level"; }, "/voiceChains/0/source",
         "no midi-voices source"},
        {[](json& p) { p["voiceChains"][0]["modules"][1] = "nope"; }, "/voiceChains/0/modules/1",
         "no module with id \"nope\""},
        {[](json& p) { p["voiceChains"][0]["modules"] = json::array(); }, "/voiceChains/0/modules",
         "expected an array"},
        {[](json& p) {
             // A second chain claims "osc" again, so the fault falls on that chain's first module
             // entry.
             p["voiceChains"].push_back({{"voices", 2}, {"modules", {"osc"}}});
         },
         "/voiceChains/1/modules/0", "in a voice chain already"},
        {[](json& p) { p["voiceChains"][0]["count"] = 3; }, "/voiceChains/0/count",
         "unknown field"},
        {[](json& p) {
             // A module outside the chain takes a per-voice output into a non-audio input. The
             // appended connection is index 7, after the seven in chainPatch.
             p["modules"].push_back({{"id", "solo"}, {"library", "Voicetag"}});
             p["connections"].push_back("env.Output -> solo.Random Range");
         },
         "/connections/7", "only feed an audio input"},
        {[](json& p) { p["sources"][0]["file"] = "missing.mid"; }, "/sources/0/file",
         "cannot open"},
    };
    // Each case starts from a new patch, so one edit never carries into the next case.
    for (const Case& c : cases) {
        json patch = chainPatch();
        c.edit(patch);
        const std::string fault = faultOf(patch);
        // A patch that builds gives "no fault" with no " | ", so the whole string is compared and
        // the case fails.
        EXPECT_EQ(fault.substr(0, fault.find(" | ")), c.where) << fault;
        EXPECT_NE(fault.find(c.message), std::string::npos) << fault;
    }
}

TEST(Modhost, RendersWithAMidiFileAndRefusesAMalformedOne) {
    const auto song = writeSong();
    json patch = chainPatch();
    // The file entry is removed, so the song can only reach the render through --midi.
    patch["sources"][0].erase("file");
    const auto dir = folder();
    std::ofstream(dir / "chain.json") << patch.dump();
    auto run = [](const std::string& command) {
        std::string output;
        // Standard error is merged into the captured text, and the exit code is put in front as
        // "code:", so one string carries both.
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        const int status = pipe ? pclose(pipe) : -1;
        return std::to_string(WEXITSTATUS(status)) + ":" + output;
    };
    const std::string render = std::string(MODHOST) + " render " + (dir / "chain.json").string() +
                               " --plugins " + ZEMO_PLUGIN_DIR + " -o ";
    // Removing any earlier output first means the existence check below proves that this run wrote
    // the file.
    std::filesystem::remove(dir / "ok.wav");
    std::string out = run(render + (dir / "ok.wav").string() + " --midi " + song.string());
    EXPECT_EQ(out.substr(0, 2), "0:") << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "ok.wav"));

    writeBytes("torn.mid", kTorn);
    out = run(render + (dir / "torn.wav").string() + " --midi " + (dir / "torn.mid").string());
    EXPECT_EQ(out.substr(0, 2), "1:") << out;
    EXPECT_NE(out.find("torn.mid: byte "), std::string::npos) << out;
    // A refused MIDI file must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "torn.wav"));

    // With neither a file in the patch nor --midi, the render fails and names the source that
    // lacks its file.
    out = run(render + (dir / "none.wav").string());
    EXPECT_EQ(out.substr(0, 2), "1:") << out;
    EXPECT_NE(out.find("/sources/0: a midi-file source needs a \"file\""), std::string::npos)
        << out;
}
