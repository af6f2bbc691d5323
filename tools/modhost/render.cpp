// modhost render PATCH -o OUT.wav: runs a patch offline and writes the chosen outputs as it goes;
// on request also oscilloscope panels as PNG, editor pin values as JSON and the patch's final
// state as a patch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "commands.h"
#include "host/audio_file.h"
#include "host/editors.h"
#include "host/patch_state.h"
#include "host/render.h"
#include "outputs.h"
#include "pattern_file.h"
#include "wave_check.h"

namespace {

namespace fs = std::filesystem;

// Runs a patch offline and streams its outputs into a WAV file, block by block. Every output path
// is claimed and checked against every file the render reads before anything runs: first the patch
// and MIDI file, then, once the patch is loaded, the files its pins and wave checks read. Editors
// and a state snapshot are created only when scope pictures, pin dumps or a saved state are asked
// for, and they are serviced after each block. Once the audio is committed, it prints the warnings
// and a summary, then writes the pictures, the pin JSON and the saved state. It returns 3 when an
// output held NaN or infinity, unless --allow-nonfinite is given.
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
    std::vector<std::string> scopes;   // MODULE_ID=OUT.png
    std::string scopeSize = "100x100"; // the panel size offered
    int scale = 1;
    std::vector<std::string> editorPins; // MODULE_ID=OUT.json
    std::string saveState;
};

// "id=file" split at the first '='.
std::pair<std::string, fs::path> moduleAndFile(const std::string& arg, const char* option) {
    // Refuses a missing '=', an empty id ("=a.png") and an empty file ("osc="); "osc=a=b.png"
    // splits into id "osc" and file "a=b.png".
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
        throw host::HostError(std::string(option) + " " + arg + ": expected MODULE_ID=FILE");
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

nlohmann::ordered_json editorValueJson(const host::EditorValue& v) {
    // Numbers and strings become plain JSON values; any other alternative is read as the byte
    // vector and written as {"blob": base64 text}.
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const std::string* t = std::get_if<std::string>(&v)) return *t;
    return {{"blob", host::encodeBase64(std::get<std::vector<uint8_t>>(v))}};
}

std::string editorPinsJson(host::PatchEditors& editors, const std::string& id) {
    nlohmann::ordered_json pins = nlohmann::ordered_json::array();
    const host::EditorDescription& d = editors.description(id);
    const auto values = editors.values(id);
    // Values are paired with the description's pins by index, so values(id) must not hold more
    // entries than d.pins; a pin with no value is written as null.
    for (size_t i = 0; i < values.size(); ++i) {
        nlohmann::ordered_json pin = {
            {"index", i}, {"name", values[i].first}, {"type", host::pinTypeName(d.pins[i].type)}};
        pin["value"] = values[i].second ? editorValueJson(*values[i].second) : nullptr;
        pins.push_back(std::move(pin));
    }
    nlohmann::ordered_json root = {{"module", id}, {"pins", std::move(pins)}};
    // ordered_json keeps the keys in the order index, name, type, value; the dump uses a two-space
    // indent and ends with a newline.
    return root.dump(2) + "\n";
}

// "WIDTHxHEIGHT", each 1 to 32767.
std::pair<int32_t, int32_t> panelSize(const std::string& text) {
    int32_t width = 0, height = 0;
    char x = 0, rest = 0;
    // Exactly three fields must match: "100x100" gives 3, trailing text such as "100x100px" fills
    // rest and gives 4, and "100 100" puts a space in x; both are refused, as is any side outside
    // 1 to 32767.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x' ||
        width < 1 || height < 1 || width > 32767 || height > 32767)
        throw host::HostError("--scope-size " + text + ": expected WIDTHxHEIGHT, each 1 to 32767");
    return {width, height};
}

bool isTracer(host::Patch& patch, const std::string& id) {
    // An unknown id gives false; a known one is true only when its library is of generation 3 and
    // its class is named "Tracer".
    for (const auto& m : patch.document.modules)
        if (m.id == id) {
            host::CatalogEntry& entry = patch.catalog().open(patch.catalog().resolve(m.library));
            return entry.generation() == 3 && entry.findClass(m.classId).classId == "Tracer";
        }
    return false;
}

std::string decibels(double v) {
    // Zero or negative levels print as "-inf" rather than taking log10 of them; 0.5 gives
    // 20·log10(0.5) = "-6.0".
    if (v <= 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
    return text;
}

void drawProgress(double fraction, double realTimeFactor) {
    int width = 40;
    // The fraction is clamped only for the bar: 0.5 fills 20 of the 40 cells. The percentage uses
    // the raw fraction, and the leading '\r' redraws the same line each time.
    int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%  %.1fx real time ",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100.0), realTimeFactor);
    std::fflush(stderr);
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
    // Collects each file the patch reads through its pins, so that later outputs can be refused
    // when they name one; an "x16" file gets patternfile's refusal text, and any other type gets
    // an empty string, which accepts it.
    options.checkFile = [&pinFiles](const fs::path& file, const std::string& type) {
        pinFiles.push_back(file);
        return type == "x16" ? patternfile::refusal(file) : std::string();
    };
    // The patch is refused as an output before it is even read.
    std::vector<host::InputFile> early{{a.patch, "the patch"}};
    if (!a.midi.empty()) early.push_back({a.midi, "the MIDI file"});
    host::refuseInputs(a.out, early);
    std::vector<std::pair<std::string, fs::path>> scopes, pinDumps;
    // Each output is claimed with a description of what it holds, the audio first, before the
    // patch is loaded.
    OutputClaims claims;
    claims.claim(a.out, "audio");
    for (const auto& arg : a.scopes) {
        scopes.push_back(moduleAndFile(arg, "--scope"));
        claims.claim(scopes.back().second, "scope picture of " + scopes.back().first);
    }
    for (const auto& arg : a.editorPins) {
        pinDumps.push_back(moduleAndFile(arg, "--editor-pins"));
        claims.claim(pinDumps.back().second, "editor pins of " + pinDumps.back().first);
    }
    if (!a.saveState.empty()) {
        host::refuseStateTarget(a.saveState, early);
        claims.claim(a.saveState, "saved patch");
        // A saved state writes a second file for the shared memory, so that path is claimed as
        // well.
        claims.claim(host::blocksFileOf(a.saveState), "saved shared memory");
    }
    // Parsed before loading, so a bad --scope-size fails before any plug-in is opened.
    const auto [scopeWidth, scopeHeight] = panelSize(a.scopeSize);
    auto patch = host::loadPatch(a.patch, options);
    for (const auto& w : patch->warnings)
        std::cerr << "modhost: warning: " << w << "\n";
    WaveCheck waves;
    // WaveCheck brackets the render: before() warns now, after() warns once the blocks have run,
    // and files() feeds the input list below.
    for (const auto& w : waves.before(*patch))
        std::cerr << "modhost: warning: " << w << "\n";
    if (patch->outputs.empty()) throw host::HostError(a.patch + ": the patch names no outputs");

    // --seconds overrides the patch's length; at 48000 Hz, 2.5 s gives llround(120000.0) = 120000
    // frames.
    const double seconds = a.seconds > 0 ? a.seconds : patch->seconds;
    const auto frames = static_cast<int64_t>(std::llround(seconds * patch->sampleRate));
    // Any other text gives Float32; the command line admits only float, pcm16 and pcm24.
    host::SampleFormat format = a.format == "pcm16"   ? host::SampleFormat::Pcm16
                                : a.format == "pcm24" ? host::SampleFormat::Pcm24
                                                      : host::SampleFormat::Float32;
    // Only now is the full list known, since pinFiles was filled while the patch loaded.
    const std::vector<host::InputFile> inputs =
        patchInputs(*patch, a.patch, a.midi, pinFiles, waves.files());
    // Every further output is checked before anything runs.
    for (const auto& [id, file] : scopes)
        host::refuseInputs(file, inputs);
    for (const auto& [id, file] : pinDumps)
        host::refuseInputs(file, inputs);
    if (!a.saveState.empty()) host::refuseStateTarget(a.saveState, inputs);

    std::unique_ptr<host::PatchEditors> editors;
    std::unique_ptr<host::PatchState> state;
    // Editors are opened before the first block, so the pin dumps and the saved state reflect the
    // whole render; a scope id that is not a Tracer stops the command here.
    if (!scopes.empty() || !pinDumps.empty() || !a.saveState.empty()) {
        editors = std::make_unique<host::PatchEditors>(*patch);
        state = std::make_unique<host::PatchState>(*patch);
        for (const auto& [id, file] : pinDumps)
            editors->editor(id);
        for (const auto& [id, file] : scopes) {
            if (!isTracer(*patch, id))
                throw host::HostError("--scope " + id + ": not a Tracer module of the patch");
            editors->canvas(id, scopeWidth, scopeHeight);
        }
        // The saved state holds every editor's values: each one runs.
        if (!a.saveState.empty())
            for (const auto& m : patch->document.modules)
                if (editors->hasEditor(m.id)) editors->editor(m.id);
    }

    // The output is checked against the inputs and receives audio while rendering, and it is
    // committed only after writer.finish().
    host::OutputFile out(a.out, inputs);
    host::WavLayout layout;
    layout.channels = static_cast<int32_t>(patch->outputs.size());
    layout.sampleRate = patch->sampleRate;
    layout.format = format;
    layout.frames = frames;
    host::WavWriter writer(out, layout);
    // The set-up time runs from the start of run(), so it includes loading the patch and opening
    // the editors.
    const double setUp = std::chrono::duration<double>(Clock::now() - started).count();

    // Progress is drawn only on a terminal and for renders longer than 5 s.
    const bool showProgress = isatty(STDERR_FILENO) && seconds > 5.0;
    host::RenderSummary summary = host::renderBlocks(
        *patch, frames,
        [&writer, &editors](const float* const* outputs, int32_t n) {
            writer.write(outputs, n);
            if (editors) {
                editors->afterBlock();
                editors->service();
            }
        },
        showProgress ? drawProgress : host::RenderProgress{}, a.gain);
    // Blanks the progress line with 72 spaces and returns the cursor, so the summary starts on a
    // clean line.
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
    if (editors && editors->dropped())
        std::cerr << "modhost: warning: " << editors->dropped()
                  << " values between editors and processors did not fit their queue\n";

    // The summary goes where it cannot mix with audio, a picture or pin values on standard
    // output.
    bool standardOutput = out.isStandardOutput();
    // When the audio or any picture or pin dump goes to "-", the summary moves to stderr.
    for (const auto& files : {scopes, pinDumps})
        for (const auto& [id, file] : files)
            standardOutput |= file == "-";
    FILE* text = standardOutput ? stderr : stdout;
    std::fprintf(text, "%s: %.2f s, %zu ch, %.0f Hz%s", out.name().c_str(), summary.seconds,
                 patch->outputs.size(), patch->sampleRate, writer.rf64() ? ", RF64" : "");
    // first == outputs.size() means that no channel held a non-finite sample. Otherwise it becomes
    // the channel whose first bad sample came earliest, and the strict '<' keeps the lower channel
    // on a tie.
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

    for (const auto& [id, file] : scopes) {
        // Asking for the canvas again with the same size returns the surface the Tracer painted
        // during the render.
        host::drawing::Surface& panel = editors->canvas(id, scopeWidth, scopeHeight);
        const std::vector<uint8_t> png = panel.encodePng(a.scale);
        host::OutputFile picture(file, inputs);
        picture.write(png.data(), png.size());
        picture.commit();
        // The size is reported after scaling: a 100 x 100 panel at --scale 3 is 300 x 300 pixels.
        std::fprintf(text, "%s: %s's panel, %d x %d pixels\n", picture.name().c_str(), id.c_str(),
                     panel.width() * a.scale, panel.height() * a.scale);
    }
    for (const auto& [id, file] : pinDumps) {
        host::writeOutputText(file, editorPinsJson(*editors, id), inputs);
        std::fprintf(text, "%s: %s's editor pins\n", host::printableName(file.string()).c_str(),
                     id.c_str());
    }
    if (!a.saveState.empty()) {
        // editors is non-null here, because a save-state request creates it.
        const host::SavedState saved = state->capture(editors.get(), a.saveState);
        host::writeSavedState(saved, inputs);
        std::fprintf(text, "%s: the patch with its final values (shared memory in %s)\n",
                     host::printableName(saved.file.string()).c_str(),
                     host::printableName(saved.blocksFile.string()).c_str());
    }
    std::fflush(text);

    // The audio and the extra files have already been written; only the exit status depends on the
    // non-finite check.
    if (first == patch->outputs.size() || a.allowNonFinite) return 0;
    const host::ChannelStats& s = summary.stats[first];
    // A NaN is named as such, and an infinity by its sign.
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

// a is static so that it outlives parsing: the callback runs after CLI11 has filled it, and it
// turns a non-zero status from run() into CLI::RuntimeError so the process exits with that code.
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
    cmd->add_option("--scope", a.scopes,
                    "MODULE_ID=OUT.png: a Tracer's panel as its last capture painted it");
    cmd->add_option("--scope-size", a.scopeSize,
                    "Panel size offered to --scope editors (WIDTHxHEIGHT; the editor chooses)");
    cmd->add_option("--scale", a.scale, "Magnification of --scope pictures (nearest neighbour)")
        ->check(CLI::Range(1, 64));
    cmd->add_option("--editor-pins", a.editorPins,
                    "MODULE_ID=OUT.json: the values of a module's editor pins at the end");
    cmd->add_option("--save-state", a.saveState,
                    "OUT.json: the patch with its final values, shared memory beside it");
    cmd->callback([] {
        if (int status = run(a); status != 0) throw CLI::RuntimeError(status);
    });
}
