// modhost render PATCH -o OUT.wav: runs a patch offline and writes the chosen outputs.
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
};

std::string decibels(double v) {
    if (v <= 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
    return text;
}

void drawProgress(double fraction) {
    int width = 40;
    int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

void run(const RenderArgs& a) {
    host::PatchOptions options;
    options.pluginDir = a.plugins;
    if (a.rate > 0) options.sampleRate = a.rate;
    if (a.block > 0) options.blockSize = a.block;
    options.midiFile = a.midi;
    options.checkFile = [](const std::filesystem::path& file, const std::string& type) {
        return type == "x16" ? patternfile::refusal(file) : std::string();
    };
    auto patch = host::loadPatch(a.patch, options);
    for (const auto& w : patch->warnings)
        std::cerr << "modhost: warning: " << w << "\n";
    WaveCheck waves;
    for (const auto& w : waves.before(*patch))
        std::cerr << "modhost: warning: " << w << "\n";

    double seconds = a.seconds > 0 ? a.seconds : patch->seconds;
    auto frames = static_cast<int64_t>(std::llround(seconds * patch->sampleRate));
    bool showProgress = isatty(STDERR_FILENO) && seconds > 5.0;
    host::Rendering r =
        host::render(*patch, frames, showProgress ? drawProgress : std::function<void(double)>{});
    if (showProgress) std::fprintf(stderr, "\r%60s\r", "");
    for (const auto& w : waves.after(*patch))
        std::cerr << "modhost: warning: " << w << "\n";
    if (int64_t dropped = patch->engine().context().droppedEvents)
        std::cerr << "modhost: warning: " << dropped
                  << " events did not fit the storage of their block and were dropped\n";

    if (a.gain != 1.0)
        for (auto& c : r.channels)
            for (float& v : c)
                v = static_cast<float>(v * a.gain);
    host::SampleFormat format = a.format == "pcm16"   ? host::SampleFormat::Pcm16
                                : a.format == "pcm24" ? host::SampleFormat::Pcm24
                                                      : host::SampleFormat::Float32;
    // Written beside the target and renamed, so a failed run leaves nothing half-written.
    std::filesystem::path out = a.out;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    std::filesystem::path partial = out;
    partial += ".partial";
    host::writeWavFile(partial, r.channels, patch->sampleRate, format);
    std::filesystem::rename(partial, out);

    std::printf("%s: %.2f s, %zu ch, %.0f Hz", out.c_str(), r.seconds, r.channels.size(),
                patch->sampleRate);
    for (size_t c = 0; c < r.channels.size(); ++c) {
        host::ChannelStats s = host::measure(r.channels[c]);
        std::printf(" | %s peak %s dBFS rms %s dBFS", patch->outputs[c].name.c_str(),
                    decibels(s.peak).c_str(), decibels(s.rms).c_str());
        if (s.nonFinite) std::printf(" (%lld non-finite)", static_cast<long long>(s.nonFinite));
    }
    std::printf(" | %.1fx real time\n", r.realTimeFactor);
}

} // namespace

void addRenderCommand(CLI::App& app) {
    auto* cmd =
        app.add_subcommand("render", "Run a patch offline and write its outputs to a WAV file");
    static RenderArgs a;
    cmd->add_option("patch", a.patch, "Patch file (JSON)")->required()->check(CLI::ExistingFile);
    cmd->add_option("-o,--output", a.out, "WAV file to write")->required();
    cmd->add_option("--seconds", a.seconds, "Length (default: the patch's)")
        ->check(CLI::Range(0.0, 86400.0));
    cmd->add_option("--rate", a.rate, "Sample rate (default: the patch's)")
        ->check(CLI::Range(1000.0, 768000.0));
    cmd->add_option("--block", a.block, "Block size (default: the patch's)")
        ->check(CLI::Range(1, 65536));
    cmd->add_option("--gain", a.gain,
                    "Factor applied to the samples written (1.0 = 10 V is full scale)");
    cmd->add_option("--format", a.format, "Sample format")
        ->check(CLI::IsMember({"float", "pcm16", "pcm24"}));
    cmd->add_option("--plugins", a.plugins, "Folder of the plug-in libraries");
    cmd->add_option("--midi", a.midi, "MIDI file played by the patch's midi-file source");
    cmd->callback([] { run(a); });
}
