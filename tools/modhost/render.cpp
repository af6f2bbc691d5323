// modhost render PATCH -o OUT.wav: runs a patch offline and writes the chosen outputs as it goes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "commands.h"
#include "host/audio_file.h"
#include "host/render.h"
#include "pattern_file.h"
#include "wave_check.h"

namespace {

namespace fs = std::filesystem;

struct RenderArgs {
    std::string patch;
    std::string out;
    double seconds = 0.0;
    double rate = 0.0;
    int block = 0;
    double gain = 1.0;
    std::string format = "float";
    std::string plugins = ZEMO_PLUGIN_DIR;
    std::string midi;
    bool allowNonFinite = false;
};

std::string decibels(double v) {
    if (v <= 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
    return text;
}

void drawProgress(double fraction, double realTimeFactor) {
    int width = 40;
    int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%  %.1fx real time ",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100.0), realTimeFactor);
    std::fflush(stderr);
}

// Every file the render reads: no output may take its place.
std::vector<host::InputFile> inputsOf(const host::Patch& patch, const RenderArgs& a,
                                      const std::vector<fs::path>& pinFiles,
                                      const std::vector<fs::path>& waveFiles) {
    std::vector<host::InputFile> inputs{{a.patch, "the patch"}};
    if (!a.midi.empty()) inputs.push_back({a.midi, "the MIDI file"});
    fs::path base = fs::path(a.patch).parent_path();
    for (const auto& source : patch.document.sources)
        for (const auto& [key, value] : source.fields.items())
            if (value.is_string()) {
                fs::path file = value.get<std::string>();
                inputs.push_back({file.is_relative() ? base / file : file,
                                  "a file source \"" + source.id + "\" reads"});
            }
    for (const auto& file : pinFiles)
        inputs.push_back({file, "a file a module reads"});
    for (const auto& file : waveFiles)
        inputs.push_back({file, "a wave file"});
    return inputs;
}

// "modhost render" exits with this when the output holds NaN or infinity.
constexpr int kNonFiniteStatus = 3;

int run(const RenderArgs& a) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    host::PatchOptions options;
    options.pluginDir = a.plugins;
    if (a.rate > 0) options.sampleRate = a.rate;
    if (a.block > 0) options.blockSize = a.block;
    options.midiFile = a.midi;
    std::vector<fs::path> pinFiles;
    options.checkFile = [&pinFiles](const fs::path& file, const std::string& type) {
        pinFiles.push_back(file);
        return type == "x16" ? patternfile::refusal(file) : std::string();
    };
    // The patch is refused as an output before it is even read.
    std::vector<host::InputFile> early{{a.patch, "the patch"}};
    if (!a.midi.empty()) early.push_back({a.midi, "the MIDI file"});
    host::refuseInputs(a.out, early);
    auto patch = host::loadPatch(a.patch, options);
    for (const auto& w : patch->warnings)
        std::cerr << "modhost: warning: " << w << "\n";
    WaveCheck waves;
    for (const auto& w : waves.before(*patch))
        std::cerr << "modhost: warning: " << w << "\n";
    if (patch->outputs.empty()) throw host::HostError(a.patch + ": the patch names no outputs");

    const double seconds = a.seconds > 0 ? a.seconds : patch->seconds;
    const auto frames = static_cast<int64_t>(std::llround(seconds * patch->sampleRate));
    host::SampleFormat format = a.format == "pcm16"   ? host::SampleFormat::Pcm16
                                : a.format == "pcm24" ? host::SampleFormat::Pcm24
                                                      : host::SampleFormat::Float32;
    host::OutputFile out(a.out, inputsOf(*patch, a, pinFiles, waves.files()));
    host::WavLayout layout;
    layout.channels = static_cast<int32_t>(patch->outputs.size());
    layout.sampleRate = patch->sampleRate;
    layout.format = format;
    layout.frames = frames;
    host::WavWriter writer(out, layout);
    const double setUp = std::chrono::duration<double>(Clock::now() - started).count();

    const bool showProgress = isatty(STDERR_FILENO) && seconds > 5.0;
    host::RenderSummary summary = host::renderBlocks(
        *patch, frames,
        [&writer](const float* const* outputs, int32_t n) { writer.write(outputs, n); },
        showProgress ? drawProgress : host::RenderProgress{}, a.gain);
    if (showProgress) std::fprintf(stderr, "\r%72s\r", "");
    writer.finish();
    out.commit();

    for (const auto& w : waves.after(*patch))
        std::cerr << "modhost: warning: " << w << "\n";
    if (int64_t dropped = patch->engine().context().droppedEvents)
        std::cerr << "modhost: warning: " << dropped
                  << " events did not fit the storage of their block and were dropped\n";
    if (writer.clipped() > 0)
        std::cerr << "modhost: warning: " << writer.clipped()
                  << " samples lay past full scale and were clipped (reduce --gain, or write "
                     "--format float)\n";

    // The summary goes where it cannot mix with audio on standard output.
    FILE* text = out.isStandardOutput() ? stderr : stdout;
    std::fprintf(text, "%s: %.2f s, %zu ch, %.0f Hz%s", out.name().c_str(), summary.seconds,
                 patch->outputs.size(), patch->sampleRate, writer.rf64() ? ", RF64" : "");
    size_t first = patch->outputs.size();
    for (size_t c = 0; c < patch->outputs.size(); ++c) {
        const host::ChannelStats& s = summary.stats[c];
        std::fprintf(text, " | %s peak %s dBFS rms %s dBFS", patch->outputs[c].name.c_str(),
                     decibels(s.peak).c_str(), decibels(s.rms).c_str());
        if (s.nonFinite) {
            std::fprintf(text, " (%lld non-finite)", static_cast<long long>(s.nonFinite));
            if (first == patch->outputs.size() ||
                s.firstNonFinite < summary.stats[first].firstNonFinite)
                first = c;
        }
    }
    // Opening the instances in the first block belongs to setting up.
    std::fprintf(text, " | set up %.2f s, rendered in %.2f s, %.1fx real time\n",
                 setUp + summary.opening, summary.elapsed, summary.realTimeFactor);
    std::fflush(text);

    if (first == patch->outputs.size() || a.allowNonFinite) return 0;
    const host::ChannelStats& s = summary.stats[first];
    const char* what = std::isnan(s.firstNonFiniteValue) ? "NaN"
                       : s.firstNonFiniteValue > 0       ? "+infinity"
                                                         : "-infinity";
    std::fprintf(stderr,
                 "modhost: error: output \"%s\" holds %s from %.6f s (sample %lld) on; %s was "
                 "written all the same (--allow-nonfinite accepts such a render)\n",
                 patch->outputs[first].name.c_str(), what,
                 static_cast<double>(s.firstNonFinite) / patch->sampleRate,
                 static_cast<long long>(s.firstNonFinite), out.name().c_str());
    return kNonFiniteStatus;
}

} // namespace

void addRenderCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "render", "Run a patch offline and write its outputs to a WAV file as it goes");
    static RenderArgs a;
    cmd->add_option("patch", a.patch, "Patch file (JSON)")->required()->check(existingFile());
    cmd->add_option("-o,--output", a.out,
                    "WAV file to write (\"-\": standard output); never one the render reads")
        ->required();
    cmd->add_option("--seconds", a.seconds, "Length (default: the patch's)")
        ->check(numberWhere("a length in seconds above 0, at most 86400",
                            [](double v) { return v > 0.0 && v <= 86400.0; }));
    cmd->add_option("--rate", a.rate, "Sample rate in hertz (default: the patch's)")
        ->check(wholeIn(1000.0, 768000.0));
    cmd->add_option("--block", a.block, "Block size (default: the patch's)")
        ->check(CLI::Range(1, 65536));
    cmd->add_option("--gain", a.gain,
                    "Factor applied to the samples written (1.0 = 10 V is full scale)")
        ->check(finiteIn(-1e6, 1e6));
    cmd->add_option("--format", a.format, "Sample format")
        ->check(CLI::IsMember({"float", "pcm16", "pcm24"}));
    cmd->add_option("--plugins", a.plugins, "Folder of the plug-in libraries");
    cmd->add_option("--midi", a.midi, "MIDI file played by the patch's midi-file source");
    cmd->add_flag("--allow-nonfinite", a.allowNonFinite,
                  "Exit with success even when an output holds NaN or infinity");
    cmd->callback([] {
        if (int status = run(a); status != 0) throw CLI::RuntimeError(status);
    });
}
