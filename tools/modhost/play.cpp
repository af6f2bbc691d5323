// modhost play PATCH: plays a patch live through a JACK server, with a status line and a
// control channel on standard input.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "outputs.h"
#include "play_control.h"
#include "play_jack.h"
#include "wave_check.h"

namespace {

// Plays a patch live: a JackPlayer renders it while this main thread prints the setup and
// warnings, starts the player, then loops, polling standard input for control lines, writing any
// state the render thread captured for a save, and redrawing a status line on a terminal every 250
// ms. The loop ends on SIGINT or SIGTERM, a `quit` line, an OSC /quit, the server going away or
// the --seconds limit. Afterwards the OSC server is dropped before the player stops, a last
// captured save is written, and totals are printed from the meters the render side keeps. The
// signal handler only sets this flag, which the loop tests once per pass.
volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) {
    interrupted = 1;
}

// `v` is a linear peak: 0.5 gives "-6.0" and 1.0 gives "0.0". Zero, negative values and NaN all
// fail the test and print "-inf".
std::string decibels(double v) {
    if (!(v > 0.0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
    return text;
}

// `share` is a fraction: 0.123 prints "12.3%".
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
    return text;
}

// Status figures between two looks.
struct Snapshot {
    // Meter totals already counted at the previous look.
    int64_t renderNanos = 0;
    int64_t framesRendered = 0;

    // The share of real time spent rendering since the last look, divided as render seconds over
    // audio seconds. For example, 2.5 ms for 480 frames at 48000 Hz (10 ms of audio) gives 0.25.
    // The totals then advance, so each call covers only its own interval, and an interval with no
    // frames gives 0.
    double load(const PlayMeters& m, double rate) {
        const int64_t nanos = m.renderNanos.load() - renderNanos;
        const int64_t frames = m.framesRendered.load() - framesRendered;
        renderNanos += nanos;
        framesRendered += frames;
        return frames > 0 ? static_cast<double>(nanos) * 1e-9 * rate / static_cast<double>(frames)
                          : 0.0;
    }
};

// Returns the process exit code: 0, or 1 when the JACK server went away.
int play(const PlayOptions& options) {
    JackPlayer player(options);
    host::Patch& patch = player.patch();
    WaveCheck waves;
    for (const auto& w : player.warnings())
        std::cerr << "modhost: warning: " << w << "\n";
    // Warnings from the player come first, then those the wave check finds in the patch before
    // play.
    for (const auto& w : waves.before(patch))
        std::cerr << "modhost: warning: " << w << "\n";
    const double rate = player.rate();

    std::printf("modhost: playing %s on JACK server \"%s\" as \"%s\"\n", options.patch.c_str(),
                player.serverName().c_str(), player.clientName().c_str());
    std::printf("modhost: %.0f Hz", rate);
    // The server's rate wins: every frame count below is converted with `rate`, not the patch's
    // own rate.
    if (patch.document.sampleRate != rate)
        std::printf(" (the patch's %.0f Hz yields to the server's)", patch.document.sampleRate);
    std::printf(", period %d frames, block %d frames\n", player.period(), player.block());
    std::printf(
        "modhost: added latency %d frames (%.1f ms): the patch is rendered that far ahead\n",
        player.latency(), 1000.0 * player.latency() / rate);
    std::printf("modhost: ports");
    // Each port name is printed with the patch output of the same index.
    for (size_t i = 0; i < player.portNames().size(); ++i)
        std::printf("%s %s (%s)", i ? "," : "", player.portNames()[i].c_str(),
                    patch.outputs[i].name.c_str());
    for (int32_t i = 0; i < player.inputChannels(); ++i)
        std::printf(", in_%d", i + 1);
    if (player.hasMidiIn()) std::printf(", midi_in");
    std::printf("\nmodhost: Ctrl-C or `quit` stops; `set module.Pin VALUE` changes an input, "
                "`ramp module.Pin VOLTS SECONDS` moves one; `save FILE` saves the patch as it "
                "stands\n");
    std::fflush(stdout);

    // A saved state goes where it replaces nothing the play reads; the render thread captures
    // it between two blocks, this thread writes it.
    const std::vector<host::InputFile> inputs =
        patchInputs(patch, options.patch, "", player.moduleFiles(), waves.files());
    // The reply is empty when the save was accepted, and otherwise the text to report. Both the
    // control lines and the OSC server call it. A target the play reads is refused first; then
    // askState fails while an earlier save is still waiting to be written.
    const SaveRequest askSave = [&player, &inputs](const std::string& file) -> std::string {
        try {
            host::refuseStateTarget(file, inputs);
        } catch (const host::HostError& e) {
            return e.what();
        }
        return player.askState(file) ? std::string()
                                     : "an earlier save is not written yet; try again";
    };
    // Runs on this thread: it writes a state the render thread has captured, if there is one.
    // Errors are printed rather than thrown, so a failed save never ends the play.
    auto writeSaved = [&player, &inputs] {
        try {
            if (std::optional<host::SavedState> saved = player.takeState()) {
                host::writeSavedState(*saved, inputs);
                std::fputs(clearLine(), stderr);
                std::printf("modhost: saved %s (shared memory in %s)\n",
                            host::printableName(saved->file.string()).c_str(),
                            host::printableName(saved->blocksFile.string()).c_str());
                std::fflush(stdout);
            }
        } catch (const std::exception& e) {
            std::cerr << clearLine() << "modhost: save: " << e.what() << "\n";
        }
    };

    // Warnings the player adds while starting are printed after the ones already shown.
    const size_t known = player.warnings().size();
    player.start();
    for (size_t i = known; i < player.warnings().size(); ++i)
        std::cerr << "modhost: warning: " << player.warnings()[i] << "\n";

    // The handlers are installed after start, so a signal before this point still has its default
    // action. No SA_RESTART is set, so a signal can cut poll short; the loop then sees
    // `interrupted` at once.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    PlayMeters& m = player.meters();
    ControlLines control(patch, player.controls(), askSave);
    std::unique_ptr<OscControl> osc;
    if (!options.osc.empty()) {
        osc = std::make_unique<OscControl>(options.osc, patch, player.remoteControls(), askSave);
        std::printf("modhost: OSC on UDP port %s: /set \"module.Pin\" VALUE, /module/Pin VALUE, "
                    "/ramp \"module.Pin\" VOLTS SECONDS, /save \"FILE\", /quit\n",
                    options.osc.c_str());
        std::fflush(stdout);
    }
    // The status line is drawn only when standard error is a terminal.
    const bool terminal = isatty(STDERR_FILENO);
    const size_t outputs = patch.outputs.size();
    // `peaks` holds the last 250 ms for the status line; `runPeaks` holds the maximum over the
    // whole run for the summary.
    std::vector<float> peaks(outputs, 0.0f), runPeaks(outputs, 0.0f);
    Snapshot interval;
    double longestLoad = 0.0;
    bool firstShown = false;
    bool reading = true;
    std::string pending;
    int exitCode = 0;
    auto lastStatus = std::chrono::steady_clock::now();
    // The frame count at which play stops: 2.5 s at 48000 Hz gives 120000. Zero means play until
    // stopped, and so does a time short enough to round to 0 frames.
    const auto limit = static_cast<int64_t>(std::llround(options.seconds * rate));
    // Kept so that a period change made by the server is reported once.
    int32_t period = player.period();

    while (!interrupted) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // The 50 ms poll timeout paces the loop. Once input has ended, usleep keeps that same
        // pace.
        if (reading && poll(&in, 1, 50) > 0) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            // End of file or a read error stops the reading; play continues.
            if (n <= 0) {
                reading = false; // the end of the input ends no play
            } else {
                // Text after the last newline waits in `pending` for the next read. A line that
                // asks to stop ends the loop, and any lines after it in the same chunk are not
                // run.
                pending.append(chunk, static_cast<size_t>(n));
                size_t newline;
                bool go = true;
                while (go && (newline = pending.find('\n')) != std::string::npos) {
                    go = control.line(pending.substr(0, newline));
                    pending.erase(0, newline + 1);
                }
                if (!go) break;
            }
        } else if (!reading) {
            usleep(50000);
        }
        // firstFrame stays negative until the first frame is placed on the JACK timeline.
        if (!firstShown && m.firstFrame.load() >= 0) {
            std::printf("modhost: patch frame 0 at JACK frame %lld\n",
                        static_cast<long long>(m.firstFrame.load()));
            std::fflush(stdout);
            firstShown = true;
        }
        if (player.period() != period) {
            period = player.period();
            std::printf("%smodhost: the server's period is now %d frames; the patch is rendered "
                        "%d frames (%.1f ms) ahead\n",
                        clearLine(), period, player.latency(), 1000.0 * player.latency() / rate);
            std::fflush(stdout);
        }
        // Checked on every pass, so a captured save is written within about one poll interval.
        writeSaved();
        if (osc && osc->quitAsked()) break;
        if (m.serverGone) {
            std::cerr << "\nmodhost: the JACK server went away\n";
            exitCode = 1;
            break;
        }
        if (limit > 0 && m.framesPlayed.load() >= limit) break;
        const auto now = std::chrono::steady_clock::now();
        // The status is refreshed at most every 250 ms, and the load and peaks are gathered only
        // then.
        if (now - lastStatus >= std::chrono::milliseconds(250)) {
            lastStatus = now;
            const double load = interval.load(m, rate);
            longestLoad = std::max(longestLoad, load);
            for (size_t c = 0; c < outputs; ++c) {
                peaks[c] = m.takePeak(c);
                runPeaks[c] = std::max(runPeaks[c], peaks[c]);
            }
            if (terminal) {
                // "\r" returns to the start of the line and "\033[K" clears whatever the previous
                // line left.
                std::string line = "\r" + std::to_string(static_cast<int>(rate)) + " Hz, " +
                                   std::to_string(player.period()) + " frames | load " +
                                   percent(load) + " | peak";
                for (float p : peaks)
                    line += " " + decibels(p);
                line += " dBFS | xruns " + std::to_string(m.xruns.load()) + " | underruns " +
                        std::to_string(m.underruns.load()) + "\033[K";
                std::fputs(line.c_str(), stderr);
                std::fflush(stderr);
            }
        }
    }
    // The OSC server stops first, so that nothing asks for a save that is never written.
    osc.reset();
    // The save written below can only be one captured before the player stopped.
    player.stop();
    if (terminal) std::fputs("\n", stderr);
    writeSaved();

    // The peaks since the last status look are folded into the run's peaks.
    for (size_t c = 0; c < outputs; ++c)
        runPeaks[c] = std::max(runPeaks[c], m.takePeak(c));
    longestLoad = std::max(longestLoad, interval.load(m, rate));
    const double periodSeconds = player.period() / rate;
    const double blockSeconds = player.block() / rate;
    const int64_t rendered = m.framesRendered.load();
    const auto callbacks = static_cast<double>(m.callbacks.load());
    // The mean load over the whole run, computed the same way as Snapshot::load.
    const double meanLoad =
        rendered > 0 ? static_cast<double>(m.renderNanos.load()) * 1e-9 * rate / rendered : 0.0;
    // Block time is measured against the block length, and callback time against the period
    // length. At 48000 Hz with a 256-frame period (5.33 ms), a 1.33 ms callback mean prints 25.0%.
    std::printf(
        "modhost: played %.2f s at %.0f Hz, period %d: patch load mean %s, peak %s, "
        "longest block %s of its time; callback mean %s, longest %s of a period; peak",
        static_cast<double>(m.framesPlayed.load()) / rate, rate, player.period(),
        percent(meanLoad).c_str(), percent(longestLoad).c_str(),
        percent(m.longestBlockNanos.load() * 1e-9 / blockSeconds).c_str(),
        percent(callbacks > 0 ? m.callbackNanos.load() * 1e-9 / callbacks / periodSeconds : 0.0)
            .c_str(),
        percent(m.longestCallbackNanos.load() * 1e-9 / periodSeconds).c_str());
    for (float p : runPeaks)
        std::printf(" %s", decibels(p).c_str());
    std::printf(" dBFS; xruns %lld, underruns %lld (%lld frames)\n",
                static_cast<long long>(m.xruns.load()), static_cast<long long>(m.underruns.load()),
                static_cast<long long>(m.missingFrames.load()));
    // Each of these lines is printed only when its counter is nonzero.
    if (m.skippedFrames.load())
        std::printf("modhost: %lld frames came too late for their cycle and were passed over\n",
                    static_cast<long long>(m.skippedFrames.load()));
    if (m.callbackAllocations.load())
        std::printf("modhost: fault: the process callback allocated or freed memory %lld times\n",
                    static_cast<long long>(m.callbackAllocations.load()));
    if (m.midiDropped.load())
        std::printf("modhost: %lld MIDI messages dropped (too long, or the queue was full)\n",
                    static_cast<long long>(m.midiDropped.load()));
    if (int64_t dropped = patch.engine().context().droppedEvents)
        std::printf("modhost: %lld events did not fit the storage of their block\n",
                    static_cast<long long>(dropped));
    std::fflush(stdout);
    return exitCode;
}

} // namespace

// The options are static because the callback runs after parsing and captures nothing; the
// defaults are set before the options are registered.
void addPlayCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("play", "Play a patch live through a JACK server");
    static PlayOptions a;
    a.plugins = ZEMO_PLUGIN_DIR;
    cmd->add_option("patch", a.patch, "Patch file (JSON)")->required()->check(existingFile());
    cmd->add_option("--client", a.client, "JACK client name");
    cmd->add_option("--server", a.server, "JACK server name (default: $JACK_DEFAULT_SERVER)");
    cmd->add_flag("--connect", a.connect,
                  "Connect the outputs to the first physical playback ports, the inputs from the "
                  "first capture ports, the MIDI input from the first physical MIDI source");
    cmd->add_option("--midi-in", a.midiIn, "JACK port to take MIDI from");
    cmd->add_option("--seconds", a.seconds, "Stop after this long (default: until stopped)")
        ->check(finiteIn(0.0, 1e7));
    cmd->add_option("--osc", a.osc, "UDP port of an OSC server that takes value changes");
    cmd->add_option("--periods", a.periods,
                    "How many server periods the patch is rendered ahead (default 2)")
        ->check(wholeIn(1, 64));
    cmd->add_option("--plugins", a.plugins, "Folder of the plug-in libraries");
    // A nonzero code ends the process with that code. A PlayError is reported in one line with
    // exit code 1; other exceptions pass through.
    cmd->callback([] {
        try {
            const int code = play(a);
            if (code != 0) std::exit(code);
        } catch (const PlayError& e) {
            std::cerr << "modhost: " << e.what() << "\n";
            std::exit(1);
        }
    });
}
