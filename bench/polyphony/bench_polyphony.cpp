// Polyphonic patches rendered offline, instances opened before the timing starts: the MIDI demo
// (4 voices), 16 voices of oscillator, filter with a moving cutoff and envelope kept busy by a
// dense song, and what silent voices cost beside the same instances asleep outside a chain.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "cycles.h"
#include "host/render.h"
#include "smf_writer.h"
#include "wavegen/wavegen.h"

namespace {

using nlohmann::json;

const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("zemo-bench-poly-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string waveReference() {
    static const std::string reference = wavegen::writeWaveSet(scratch() / "waves").back().string();
    return reference;
}

// Ten seconds of notes from a seeded generator: a new note every 60 ms on average, each held
// 0.3 to 1.5 s, so that about sixteen sound at once. With `notes` false: the tempo alone.
std::filesystem::path song(bool notes) {
    std::vector<std::pair<uint32_t, smf::Bytes>> events = {{0, smf::tempo(500000)}};
    std::mt19937 random(7);
    // 960 ticks a second at 120 BPM and 480 ticks a quarter.
    for (uint32_t at = 0; notes && at < 9000;) {
        const auto note = static_cast<uint8_t>(36 + random() % 48);
        const uint32_t length = 288 + random() % 1152;
        events.push_back({at, {0x90, note, 100}});
        events.push_back({at + length, {0x80, note, 0}});
        at += 20 + random() % 96;
    }
    events.push_back({9600, {0xB0, 123, 0}});
    const auto path = scratch() / (notes ? "busy.mid" : "quiet.mid");
    const smf::Bytes bytes = smf::file(events);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

json settings() {
    return {{"sampleRate", 48000}, {"blockSize", 128}, {"seconds", 10}};
}

// Sixteen voices of Phasewave, Filtrix (cutoff moved by an LFO while notes play) and Envelo in
// a voice chain.
json chainPatch(bool notes) {
    json p = settings();
    p["sources"] = {{{"id", "song"}, {"type", "midi-file"}, {"file", song(notes).string()}},
                    {{"id", "keys"}, {"type", "midi-voices"}, {"voices", 16}, {"release", 0.3}},
                    {{"id", "sweep"}, {"type", "lfo"}, {"rate", 0.3}, {"offset", 6}, {"depth", 2}}};
    // Silent voices sleep only when nothing streams into them: the cutoff holds still then.
    if (!notes) p["sources"][2] = {{"id", "sweep"}, {"type", "constant"}, {"value", 6}};
    p["modules"] = {
        {{"id", "waves"}, {"library", "Waveload"}, {"pins", {{"Datas Path", waveReference()}}}},
        {{"id", "osc"}, {"library", "Phasewave"}, {"pins", {{"Waveform", "Saw"}}}},
        {{"id", "filter"}, {"library", "Filtrix"}, {"pins", {{"Mode", "LoM"}, {"Res", 3}}}},
        {{"id", "env"}, {"library", "Envelo"}, {"pins", {{"Attack", 1}, {"Release", 2}}}},
        {{"id", "guard"}, {"library", "Polyguard"}}};
    p["voiceChains"] = {
        {{"voices", 16}, {"source", "keys"}, {"modules", {"osc", "filter", "env"}}}};
    p["connections"] = {"song.MIDI Out -> keys.MIDI In", "keys.Pitch -> osc.Volt in",
                        "keys.Active -> osc.Level",      "keys.Gate -> osc.Gate",
                        "osc.Out -> filter.In",          "sweep.Out -> filter.Cutoff",
                        "filter.Out -> env.Level",       "keys.Gate -> env.Gate",
                        "env.Output -> guard.Voice In"};
    p["output"] = {"guard.Voice Out"};
    return p;
}

// The same forty-eight instances written out one by one, outside any chain, with nothing to
// play: every one asleep after its first blocks. With `converter`, wired to the sixteen voices
// of the same converter as the chain's copies are; without, fed by nothing but constants.
json plainPatch(bool converter) {
    json p = settings();
    p["sources"] = {{{"id", "song"}, {"type", "midi-file"}, {"file", song(false).string()}},
                    {{"id", "keys"}, {"type", "midi-voices"}, {"voices", 16}, {"release", 0.3}},
                    {{"id", "sweep"}, {"type", "constant"}, {"value", 6}}};
    p["modules"] = {
        {{"id", "waves"}, {"library", "Waveload"}, {"pins", {{"Datas Path", waveReference()}}}},
        {{"id", "guard"}, {"library", "Polyguard"}}};
    p["connections"] = {"song.MIDI Out -> keys.MIDI In"};
    std::vector<std::string> wires = {"osc#.Out -> filter#.In", "sweep.Out -> filter#.Cutoff",
                                      "filter#.Out -> env#.Level", "env#.Output -> guard.Voice In"};
    if (converter)
        for (const char* w :
             {"keys.Pitch # -> osc#.Volt in", "keys.Active # -> osc#.Level",
              "keys.Gate # -> osc#.Gate", "keys.Gate # -> env#.Gate", "keys.Active # -> osc#.Voice",
              "keys.Active # -> filter#.Voice", "keys.Active # -> env#.Voice Gate"})
            wires.emplace_back(w);
    for (int v = 1; v <= 16; ++v) {
        const std::string n = std::to_string(v);
        p["modules"].push_back({{"id", "osc" + n},
                                {"library", "Phasewave"},
                                {"pins", {{"Waveform", "Saw"}, {"Level", 0}}}});
        p["modules"].push_back({{"id", "filter" + n},
                                {"library", "Filtrix"},
                                {"pins", {{"Mode", "LoM"}, {"Res", 3}}}});
        p["modules"].push_back(
            {{"id", "env" + n}, {"library", "Envelo"}, {"pins", {{"Attack", 1}, {"Release", 2}}}});
        for (std::string wire : wires) {
            for (size_t at; (at = wire.find('#')) != std::string::npos;)
                wire.replace(at, 1, n);
            p["connections"].push_back(wire);
        }
    }
    p["output"] = {"guard.Voice Out"};
    return p;
}

json demoPatch() {
    const auto file = std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / "poly-demo.json";
    std::ifstream in(file);
    json p = json::parse(in);
    for (auto& m : p["modules"])
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = waveReference();
    for (auto& s : p["sources"])
        if (s["type"] == "midi-file")
            s["file"] = (file.parent_path() / s["file"].get<std::string>()).string();
    return p;
}

// Renders the patch again and again from its start; building it and its first sample (where
// every instance opens) stay outside the timing.
void renderPatch(benchmark::State& state, const json& patch, int32_t voices) {
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    const std::string text = patch.dump();
    double audioSeconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = host::parsePatch(text, scratch() / "patch.json", options);
        p->engine().runBlock(1);
        frames = static_cast<int64_t>(p->seconds * p->sampleRate) - 1;
        state.ResumeTiming();
        host::Rendering r = host::render(*p, frames);
        benchmark::DoNotOptimize(r.channels.data());
        audioSeconds += r.seconds;
    }
    state.counters["realtime x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    bench::reportPer(state, frames * voices, "voice-sample");
}

void PolyDemo4Voices(benchmark::State& state) {
    renderPatch(state, demoPatch(), 4);
}
BENCHMARK(PolyDemo4Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

void Poly16Voices(benchmark::State& state) {
    renderPatch(state, chainPatch(true), 16);
}
BENCHMARK(Poly16Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing plays: every voice of the chain asleep.
void Poly16SilentVoices(benchmark::State& state) {
    renderPatch(state, chainPatch(false), 16);
}
BENCHMARK(Poly16SilentVoices)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same instances and wiring written out without a chain: what a silent voice is held
// against.
void Sleeping16InstanceSets(benchmark::State& state) {
    renderPatch(state, plainPatch(true), 16);
}
BENCHMARK(Sleeping16InstanceSets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The instances asleep with nothing but constants at their inputs: what the converter's
// per-voice wiring adds.
void Sleeping16InstanceSetsUnwired(benchmark::State& state) {
    renderPatch(state, plainPatch(false), 16);
}
BENCHMARK(Sleeping16InstanceSetsUnwired)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
