/*
 * Plays a patch live on a JACK server, with two threads sharing two frame rings and two record
 * rings. The render thread runs the patch block by block and writes output frames into the output
 * ring until it holds `latency` frames. For each block it reads the captured input, MIDI and
 * transport records that fall in that block's input window. The server's process callback moves
 * due output frames into the ports and stamps port input, MIDI events and transport changes into
 * the rings, then posts the semaphore that wakes the render thread. The constructor runs first;
 * start fills the output ring before it activates the client, and stop closes the client before it
 * joins the render thread.
 */
#include "play_jack.h"

#include <jack/midiport.h>
#include <jack/thread.h>
#include <jack/transport.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include "alloc_count.h"
#include "pattern_file.h"

namespace {

// Monotonic time in nanoseconds for timing callbacks and blocks, so changes to the wall clock do
// not affect it.
int64_t nowNanos() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// This is a plain load and store, not a compare-exchange. Each counter it raises is raised from
// one thread only: the callback raises longestCallbackNanos and the render thread raises
// longestBlockNanos.
void raiseTo(std::atomic<int64_t>& most, int64_t value) {
    if (value > most.load(std::memory_order_relaxed)) most.store(value, std::memory_order_relaxed);
}

// Swallows JACK's own error and info printing; failures reach the user through PlayError and
// warnings_ instead.
void quiet(const char*) {}

// Every allocation and free on the server's thread while the callback runs is counted: there
// must be none.
thread_local bool inCallback = false;
// Points to the meters that the allocation hook raises. It is set in start and cleared in stop,
// and while it is null nothing is counted.
std::atomic<PlayMeters*> counting{nullptr};

// Counts only while this thread is inside processEntry, so allocations on the render thread or any
// other thread are ignored. The bool argument is unused.
void countAllocation(bool) {
    if (!inCallback) return;
    if (PlayMeters* m = counting.load(std::memory_order_relaxed))
        m->callbackAllocations.fetch_add(1, std::memory_order_relaxed);
}

std::string noServer(const std::string& server) {
    // The server is named only when one was given. For server "x" the message reads: no JACK
    // server "x" is running..., ending with (with `-n x`).
    const std::string name = server.empty() ? "" : " \"" + server + "\"";
    return "no JACK server" + name +
           " is running; start one first: on a desktop `jackd -d alsa` (or QjackCtl, or "
           "PipeWire's JACK support), on a headless machine `jackd -d dummy`" +
           (server.empty() ? "" : " (with `-n " + server + "`)");
}

// Rounds `frames` up to whole blocks.
int32_t wholeBlocks(int64_t frames, int32_t block) {
    // Example: 1000 frames with block 64 gives (1000 + 63) / 64 = 16, and 16 × 64 = 1024.
    return static_cast<int32_t>((frames + block - 1) / block * block);
}

// The longest period a JACK server runs: the rings are made for it, so that a change of the
// period while playing needs no new storage.
constexpr int32_t kLongestPeriod = 8192;

} // namespace

// Opens the client, reads the rate and period, builds the patch at that rate, finds the nodes that
// JACK feeds, registers the ports and sizes the rings; nothing runs until start.
JackPlayer::JackPlayer(const PlayOptions& options) : options_(options) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    // JackNoStartServer makes a missing server a failure rather than a launch. JackServerName is
    // set only when a name was given, which matches the extra argument passed to the second call.
    auto flags = static_cast<jack_options_t>(JackNoStartServer |
                                             (options.server.empty() ? 0 : JackServerName));
    client_ = options.server.empty() ? jack_client_open(options.client.c_str(), flags, &status)
                                     : jack_client_open(options.client.c_str(), flags, &status,
                                                        options.server.c_str());
    if (!client_) {
        // JackServerFailed gets the how-to-start message; any other failure reports the raw status
        // bits in hex.
        if (status & JackServerFailed) throw PlayError(noServer(options.server));
        throw PlayError("cannot open a JACK client \"" + options.client + "\" (JACK status 0x" +
                        [&] {
                            char hex[16];
                            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
                            return std::string(hex);
                        }() +
                        ")");
    }
    rate_ = jack_get_sample_rate(client_);
    period_ = static_cast<int32_t>(jack_get_buffer_size(client_));
    // The semaphore starts at zero. The render thread waits on it, and each callback, a period
    // change, shutdown and stop post it.
    sem_init(&wake_, 0, 0);

    host::PatchOptions patchOptions;
    patchOptions.pluginDir = options.plugins;
    patchOptions.sampleRate = rate_;
    // Records every file a module reads, for moduleFiles(). Files of type "x16" are passed to
    // patternfile::refusal; every other type returns an empty string.
    patchOptions.checkFile = [this](const std::filesystem::path& file, const std::string& type) {
        moduleFiles_.push_back(file);
        return type == "x16" ? patternfile::refusal(file) : std::string();
    };
    try {
        patch_ = host::loadPatch(options.patch, patchOptions);
    } catch (...) {
        jack_client_close(client_);
        client_ = nullptr;
        sem_destroy(&wake_);
        throw;
    }
    warnings_ = patch_->warnings;
    host::Engine& engine = patch_->engine();
    // Two separate producers, so controls() and remoteControls() each feed the engine through a
    // queue of their own.
    controls_ = &engine.addProducer(1024);
    remoteControls_ = &engine.addProducer(1024);
    editors_ = std::make_unique<host::PatchEditors>(*patch_);
    state_ = std::make_unique<host::PatchState>(*patch_);
    // Calls editor for every module that has one here, during construction, before the render
    // thread ever runs them.
    for (const auto& m : patch_->document.modules)
        if (editors_->hasEditor(m.id)) editors_->editor(m.id);
    if (patch_->outputs.size() > PlayMeters::kChannels)
        throw PlayError("a patch plays at most 64 outputs");

    std::vector<host::LiveInput*> inputs;
    // Sorts the engine's nodes by dynamic type into live audio inputs, live MIDI sources and
    // transport sources; one node may land in more than one list.
    for (int32_t n = 0; n < engine.nodeCount(); ++n) {
        host::Node* node = &engine.node(n);
        if (auto* in = dynamic_cast<host::LiveInput*>(node)) inputs.push_back(in);
        if (auto* midi = dynamic_cast<host::LiveMidi*>(node)) liveMidi_.push_back(midi);
        if (auto* t = dynamic_cast<host::TransportSource*>(node)) transports_.push_back(t);
    }
    // The starting tempo is input 0 of the first transport source, so applyTransport sends a
    // server tempo only when it differs from this one.
    if (!transports_.empty()) tempo_ = host::numberOf(transports_.front()->inputValue(0));

    auto registerPort = [&](const std::string& name, const char* type, unsigned long flags) {
        jack_port_t* port = jack_port_register(client_, name.c_str(), type, flags, 0);
        if (!port) throw PlayError("cannot register the JACK port \"" + name + "\"");
        return port;
    };
    // Ports are named out_1, out_2 and so on, and each takes the patch's output name as its alias;
    // outputNames_ keeps the short names for portNames().
    for (size_t i = 0; i < patch_->outputs.size(); ++i) {
        const std::string name = "out_" + std::to_string(i + 1);
        jack_port_t* port = registerPort(name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        jack_port_set_alias(port, patch_->outputs[i].name.c_str());
        outputPorts_.push_back(port);
        outputNames_.push_back(name);
    }
    // Registers one port per channel of every live input, numbered in_1 onward across all inputs.
    // blockInputs_ holds the matching channel buffer at the same index.
    for (host::LiveInput* in : inputs)
        for (int32_t c = 0; c < in->channels(); ++c) {
            inputPorts_.push_back(registerPort("in_" + std::to_string(inputPorts_.size() + 1),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput));
            blockInputs_.push_back(in->channel(c));
        }
    // A MIDI port is registered only when a live MIDI source or a CC mapping would read it.
    if (!liveMidi_.empty() || !patch_->midiMap.empty())
        midiPort_ = registerPort("midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);

    // Room for two of the longest periods, or more periods ahead at the period of the start.
    latency_ = aheadFor(period_);
    const int32_t longest = std::max(kLongestPeriod, period_.load());
    // Example: period 256, block 64, periods 2 gives latency 512, and longest is 8192, so capacity
    // = max(512, wholeBlocks(16384, 64)) = 16384 frames per channel.
    const auto capacity = static_cast<size_t>(
        std::max(latency_.load(), wholeBlocks(longest + std::max(longest, block()), block())));
    // Both frame rings get the same capacity, and periodChanged caps latency at that capacity, so
    // no later period needs new storage.
    out_ = std::make_unique<host::FrameRing>(outputPorts_.size(), capacity);
    in_ = std::make_unique<host::FrameRing>(inputPorts_.size(), capacity);
    // The callback pushes and the render thread pops. A full MIDI ring drops the record and counts
    // it; a transport record that fails to push is pushed again on the next cycle.
    midi_ = std::make_unique<host::SpscRing<MidiRecord>>(4096);
    transport_ = std::make_unique<host::SpscRing<TransportRecord>>(256);
    // Pointer arrays are sized once here, so the callback and the render thread only refill them
    // and never allocate.
    portBuffers_.resize(outputPorts_.size());
    inputBuffers_.resize(inputPorts_.size());
    inputsFrom_.resize(blockInputs_.size());
    // Each block fills these with the output pins' buffers, just after runBlock.
    for (size_t c = 0; c < patch_->outputs.size(); ++c)
        blockOutputs_.push_back(nullptr);
}

// The callback takes a period while the render thread adds a block: with less than a period and
// a block buffered, a callback could find the ring short however fast the render thread is.
int32_t JackPlayer::aheadFor(int64_t period) const {
    // Example with block 64: periods 2 at period 256 gives max(512, 320) = 512, while periods 1
    // gives max(256, 320) = 320, which is already whole blocks.
    const int32_t blockSize = patch_->blockSize;
    return wholeBlocks(std::max(options_.periods * period, period + blockSize), blockSize);
}

JackPlayer::~JackPlayer() {
    // stop is idempotent, so the destructor may call it after an explicit stop.
    stop();
    sem_destroy(&wake_);
}

std::string JackPlayer::serverName() const {
    // Falls back to the JACK_DEFAULT_SERVER environment variable when it is set and non-empty, and
    // otherwise to "default".
    if (!options_.server.empty()) return options_.server;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

std::string JackPlayer::clientName() const {
    // With no open client, for example after stop, returns the requested name; an open client
    // returns the name JACK actually gave it.
    return client_ ? jack_get_client_name(client_) : options_.client;
}

void JackPlayer::start() {
    std::atomic<bool> filled{false};
    // The render thread fills the ring before activation, so the first callback finds frames.
    // Example: latency 512 with block 64 renders 8 blocks and stops at exactly 512 frames.
    render_ = std::thread([this, &filled] {
        // The first blocks run here too: a module's file loads and the like stay on this thread.
        while (out_->readable() + block() <= static_cast<size_t>(latency()))
            renderBlock();
        filled = true;
        renderLoop();
    });
    // Polls every millisecond; `filled` lives on this stack and is written once, before this loop
    // ends.
    while (!filled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The hook is installed before the process callback, so allocations in the very first callback
    // are counted.
    counting = &meters_;
    alloccount::setHook(countAllocation);
    jack_set_process_callback(client_, processEntry, this);
    jack_set_buffer_size_callback(client_, periodChanged, this);
    jack_set_xrun_callback(
        client_,
        [](void* self) {
            static_cast<JackPlayer*>(self)->meters_.xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        this);
    jack_on_shutdown(
        client_,
        [](void* self) {
            auto* player = static_cast<JackPlayer*>(self);
            // Flags the lost server for whoever reads the meters and wakes the render thread; the
            // render thread keeps running until stop.
            player->meters_.serverGone = true;
            sem_post(&player->wake_);
        },
        this);
    if (jack_activate(client_) != 0) throw PlayError("cannot activate the JACK client");
    active_ = true;
    if (jack_is_realtime(client_)) {
        // Just below the server's own threads; without the right to, it runs as it is.
        sched_param p{};
        // Example: a client priority of 70 puts the render thread at 69 under SCHED_FIFO; the
        // value is never below 1. A failed call is ignored.
        p.sched_priority = std::max(1, jack_client_real_time_priority(client_) - 1);
        pthread_setschedparam(render_.native_handle(), SCHED_FIFO, &p);
    }
    connectPorts();
}

void JackPlayer::connectPorts() {
    auto connect = [&](const char* from, const char* to) {
        // EEXIST means the ports are already connected and is not a warning. Other failures become
        // warnings, and play goes on.
        int r = jack_connect(client_, from, to);
        if (r != 0 && r != EEXIST)
            warnings_.push_back(std::string("cannot connect ") + from + " to " + to);
    };
    if (options_.connect) {
        auto list = [&](const char* type, unsigned long flags) {
            std::vector<std::string> names;
            if (const char** ports = jack_get_ports(client_, nullptr, type, flags)) {
                for (const char** p = ports; *p; ++p)
                    names.emplace_back(*p);
                jack_free(ports);
            }
            return names;
        };
        auto playback = list(JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        auto capture = list(JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        if (playback.empty()) warnings_.push_back("the server has no physical playback ports");
        // A mono patch sounds on both speakers of a stereo pair.
        const size_t outs = outputPorts_.size();
        // Examples: 1 output with 2 playback ports connects out_1 to both; 2 outputs with 8
        // playback ports connects two; 3 outputs with 2 playback ports connects only the first
        // two. The `i % outs` repeats the mono output.
        const size_t pairs = outs == 1 ? std::min<size_t>(playback.size(), 2) : outs;
        for (size_t i = 0; i < pairs && i < playback.size(); ++i)
            connect(jack_port_name(outputPorts_[i % outs]), playback[i].c_str());
        for (size_t i = 0; i < inputPorts_.size() && i < capture.size(); ++i)
            connect(capture[i].c_str(), jack_port_name(inputPorts_[i]));
        // MIDI is auto-connected only when no --midi-in port was named. A named port is connected
        // below whether or not connect was asked.
        if (midiPort_ && options_.midiIn.empty()) {
            auto midi = list(JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
            if (!midi.empty()) connect(midi.front().c_str(), jack_port_name(midiPort_));
        }
    }
    if (!options_.midiIn.empty()) {
        if (!midiPort_)
            warnings_.push_back("--midi-in: the patch takes no MIDI (no \"midi-in\" source, "
                                "no midiMap)");
        else
            connect(options_.midiIn.c_str(), jack_port_name(midiPort_));
    }
}

void JackPlayer::stop() {
    // The client closes first, so no callback can run or post afterward. Only then is the render
    // thread told to stop, woken and joined.
    if (client_) {
        if (active_) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        active_ = false;
    }
    if (render_.joinable()) {
        stopping_ = true;
        sem_post(&wake_);
        render_.join();
    }
    // The hook is removed only if it still counts into this player's meters.
    if (counting.load() == &meters_) {
        alloccount::setHook(nullptr);
        counting = nullptr;
    }
}

// ---- The server's thread: copies, counts and meters only ----

int JackPlayer::processEntry(jack_nframes_t frames, void* self) {
    // inCallback is thread_local, so only the server's thread is marked as in the callback, and
    // only while process runs.
    inCallback = true;
    const int result = static_cast<JackPlayer*>(self)->process(frames);
    inCallback = false;
    return result;
}

// Patch frame p plays at JACK frame first + p, whatever happens: frames that come too late for
// their cycle (the render thread behind, or cycles the server skipped) are passed over, so the
// patch never drifts from the server's time and input frame i always meets output frame
// i + latency.
int JackPlayer::process(jack_nframes_t frames) {
    const int64_t started = nowNanos();
    const jack_nframes_t now = jack_last_frame_time(client_);
    if (meters_.firstFrame.load(std::memory_order_relaxed) < 0) {
        meters_.firstFrame.store(now, std::memory_order_relaxed);
        lastCycle_ = now;
    }
    // The server's clock wraps; read as a signed step, it may also step back after an xrun.
    position_ += static_cast<int32_t>(now - lastCycle_);
    lastCycle_ = now;
    // due is the patch frame this cycle begins with; a negative position is treated as 0.
    const auto due = static_cast<uint64_t>(std::max<int64_t>(position_, 0));

    uint64_t consumed = out_->readPosition();
    if (consumed < due) {
        // Late frames are dropped. Example: due 1024 with read position 960 skips 64 frames, or
        // fewer if fewer are buffered, and counts them.
        const size_t skipped = out_->skip(static_cast<size_t>(due - consumed));
        meters_.skippedFrames.fetch_add(static_cast<int64_t>(skipped), std::memory_order_relaxed);
        consumed += skipped;
    }
    // Frames played already (the clock stepped back) stay silent.
    const jack_nframes_t played =
        consumed > due ? static_cast<jack_nframes_t>(std::min<uint64_t>(consumed - due, frames))
                       : 0;
    for (size_t c = 0; c < outputPorts_.size(); ++c) {
        auto* buffer = static_cast<float*>(jack_port_get_buffer(outputPorts_[c], frames));
        std::fill(buffer, buffer + played, 0.0f);
        portBuffers_[c] = buffer + played;
    }
    const auto taken = static_cast<jack_nframes_t>(
        consumed >= due ? out_->read(portBuffers_.data(), frames - played) : 0);
    // Any remainder after the silence and the frames read is zeroed and counted as one underrun
    // plus its missing frames.
    if (played + taken < frames) {
        for (float* buffer : portBuffers_)
            std::fill(buffer + taken, buffer + (frames - played), 0.0f);
        meters_.underruns.fetch_add(1, std::memory_order_relaxed);
        meters_.missingFrames.fetch_add(frames - played - taken, std::memory_order_relaxed);
    }
    for (size_t c = 0; c < portBuffers_.size(); ++c) {
        float peak = 0.0f;
        // Peaks cover only the frames read from the ring; the stored value only ever rises until
        // takePeak resets it.
        for (jack_nframes_t i = 0; i < taken; ++i)
            peak = std::max(peak, std::fabs(portBuffers_[c][i]));
        if (peak > meters_.peak[c].load(std::memory_order_relaxed))
            meters_.peak[c].store(peak, std::memory_order_relaxed);
    }
    captureTransport();
    captureInput(frames);

    meters_.framesPlayed.fetch_add(frames, std::memory_order_relaxed);
    meters_.callbacks.fetch_add(1, std::memory_order_relaxed);
    // Wakes the render thread after every cycle, because the ring now has room for more.
    sem_post(&wake_);
    const int64_t spent = nowNanos() - started;
    meters_.callbackNanos.fetch_add(spent, std::memory_order_relaxed);
    raiseTo(meters_.longestCallbackNanos, spent);
    return 0;
}

// Input frame i is JACK frame first + i: frames of skipped cycles are silence.
void JackPlayer::captureInput(jack_nframes_t frames) {
    if (!inputPorts_.empty()) {
        const auto due = static_cast<uint64_t>(std::max<int64_t>(position_, 0));
        const uint64_t written = in_->writePosition();
        // Mirrors the output side. Example: write position 768 with due 1024 writes 256 frames of
        // silence (null pointers) first, so input frame i stays at JACK frame first + i.
        if (written < due) {
            std::fill(inputBuffers_.begin(), inputBuffers_.end(), nullptr);
            in_->write(inputBuffers_.data(), static_cast<size_t>(due - written));
        }
        // Frames the ring holds already (the clock stepped back) are not written twice.
        const jack_nframes_t held =
            written > due ? static_cast<jack_nframes_t>(std::min<uint64_t>(written - due, frames))
                          : 0;
        for (size_t c = 0; c < inputPorts_.size(); ++c)
            inputBuffers_[c] =
                static_cast<const float*>(jack_port_get_buffer(inputPorts_[c], frames)) + held;
        in_->write(inputBuffers_.data(), frames - held);
    }
    if (midiPort_) {
        void* buffer = jack_port_get_buffer(midiPort_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e{};
            if (jack_midi_event_get(&e, buffer, i) != 0) continue;
            MidiRecord r{};
            // Events larger than sizeof r.bytes, and empty ones, are dropped and counted.
            if (e.size == 0 || e.size > sizeof r.bytes) {
                meters_.midiDropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Stamped in patch frames: the cycle start plus the event's offset, clamped into the
            // cycle. Example: position 1024 and time 10 gives 1034.
            r.frame = std::max<int64_t>(position_, 0) + std::min(e.time, frames - 1);
            r.size = static_cast<uint16_t>(e.size);
            std::copy_n(e.buffer, e.size, r.bytes);
            if (!midi_->push(r)) meters_.midiDropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Hands on the transport only when it does something other than run on: a start, a stop, a
// locate, a new tempo.
void JackPlayer::captureTransport() {
    if (transports_.empty()) return;
    jack_position_t pos{};
    const jack_transport_state_t state = jack_transport_query(client_, &pos);
    TransportRecord r{};
    r.frame = std::max<int64_t>(position_, 0);
    r.rolling = state == JackTransportRolling;
    r.bbt = (pos.valid & JackPositionBBT) != 0 && pos.beats_per_minute > 0.0;
    r.bpm = r.bbt ? pos.beats_per_minute : 0.0;
    // Example: bar 3, beat 2, tick 960 of 1920, 4 beats per bar gives 8 + 1 + 0.5 = 9.5 beats.
    r.beats = r.bbt ? (pos.bar - 1) * static_cast<double>(pos.beats_per_bar) + (pos.beat - 1) +
                          (pos.ticks_per_beat > 0.0 ? pos.tick / pos.ticks_per_beat : 0.0)
                    : -1.0;
    r.jackFrame = pos.frame;
    // A record changes on the first cycle, on a start or stop, when BBT appears or goes, or when
    // the bpm changes.
    bool changed = !transportKnown_ || r.rolling != lastTransport_.rolling ||
                   r.bbt != lastTransport_.bbt || r.bpm != lastTransport_.bpm;
    // A locate matters while rolling (a stopped transport's position is taken when it
    // starts); rolling, the transport runs with the server's clock, skipped cycles included.
    const int64_t expected = lastTransport_.jackFrame + (r.frame - lastTransport_.frame);
    if (transportKnown_ && r.rolling && lastTransport_.rolling && r.jackFrame != expected)
        changed = true;
    // A failed push leaves lastTransport_ as it was, so the same change is found and pushed again
    // next cycle. An unchanged record only advances the frames, so `expected` tracks a running
    // transport.
    if (changed && transport_->push(r)) {
        transportKnown_ = true;
        lastTransport_ = r;
    } else if (!changed) {
        lastTransport_.jackFrame = r.jackFrame;
        lastTransport_.frame = r.frame;
    }
}

// A new period: the render thread runs as far ahead as the new period needs, which the rings
// hold. Patch frames keep their JACK frames; only how far ahead they are made changes.
int JackPlayer::periodChanged(jack_nframes_t frames, void* self) {
    auto* player = static_cast<JackPlayer*>(self);
    const auto capacity = static_cast<int32_t>(player->out_->capacity());
    player->period_.store(static_cast<int32_t>(frames), std::memory_order_relaxed);
    // Example: period 1024, periods 2, block 64 gives 2048; the min keeps latency within the
    // rings. The post lets the render thread run further ahead at once.
    player->latency_.store(std::min(player->aheadFor(frames), capacity), std::memory_order_relaxed);
    sem_post(&player->wake_);
    return 0;
}

// ---- The render thread ----

void JackPlayer::renderLoop() {
    while (!stopping_.load(std::memory_order_relaxed)) {
        // Renders while another block still fits under latency; otherwise it waits.
        if (out_->readable() + block() <= static_cast<size_t>(latency())) {
            renderBlock();
            continue;
        }
        timespec until{};
        // sem_timedwait takes an absolute CLOCK_REALTIME deadline. The 50 ms bound means stopping_
        // is checked even when no callback posts.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 50'000'000;
        // Carries overflowing nanoseconds into seconds, since tv_nsec must stay below one billion.
        if (until.tv_nsec >= 1'000'000'000) until.tv_sec += 1, until.tv_nsec -= 1'000'000'000;
        while (sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {
        }
    }
}

void JackPlayer::renderBlock() {
    const int64_t started = nowNanos();
    const int32_t frames = block();
    // The input of this block arrived `latency` frames before its output is due; the first
    // blocks have none.
    const int64_t input = rendered_ - latency();
    if (!blockInputs_.empty()) {
        const uint64_t at = in_->readPosition();
        // Input older than this block, for example left over after skipped cycles, is discarded.
        if (input >= 0 && at < static_cast<uint64_t>(input))
            in_->skip(static_cast<size_t>(input - at));
        // Frames before the ring's position are silence: before the start, or used already
        // when a longer period put the input further back.
        const int64_t behind = static_cast<int64_t>(in_->readPosition()) - input;
        const auto silent = static_cast<size_t>(std::clamp<int64_t>(behind, 0, frames));
        for (size_t c = 0; c < blockInputs_.size(); ++c) {
            std::fill(blockInputs_[c], blockInputs_[c] + silent, 0.0f);
            inputsFrom_[c] = blockInputs_[c] + silent;
        }
        const size_t got = in_->read(inputsFrom_.data(), static_cast<size_t>(frames) - silent);
        for (float* channel : inputsFrom_)
            std::fill(channel + got, channel + (static_cast<size_t>(frames) - silent), 0.0f);
    }
    // Transport and MIDI are queued with times inside this block before it runs.
    applyTransport(input);
    applyMidi(input);
    host::Engine& engine = patch_->engine();
    engine.runBlock(frames);
    for (size_t c = 0; c < patch_->outputs.size(); ++c)
        blockOutputs_[c] = const_cast<float*>(
            engine.node(patch_->outputs[c].node).outputBuffer(patch_->outputs[c].pin));
    out_->write(blockOutputs_.data(), static_cast<size_t>(frames));
    rendered_ += frames;
    editors_->afterBlock();
    editors_->service();
    // The acquire pairs with askState's release; the capture runs between blocks while holding the
    // mutex that takeState also takes.
    if (stateAsked_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        captureState();
    }
    // The load counts from the start of play, not the first blocks' loading.
    if (!active_.load(std::memory_order_relaxed)) return;
    const int64_t spent = nowNanos() - started;
    meters_.renderNanos.fetch_add(spent, std::memory_order_relaxed);
    meters_.framesRendered.fetch_add(frames, std::memory_order_relaxed);
    raiseTo(meters_.longestBlockNanos, spent);
}

void JackPlayer::captureState() {
    // Returns at once when nothing is asked, because takeState calls it whenever the render thread
    // has stopped.
    if (!stateAsked_.load(std::memory_order_relaxed)) return;
    try {
        // On failure stateReady_ stays empty and stateError_ names the file. Either way the
        // request is cleared, and askState refuses new ones until takeState collects the result.
        stateReady_ = state_->capture(editors_.get(), stateFile_);
    } catch (const std::exception& e) {
        stateError_ = stateFile_.string() + ": " + e.what();
    }
    stateAsked_.store(false, std::memory_order_relaxed);
}

bool JackPlayer::askState(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Refuses while a request is pending or while a state or an error waits to be taken.
    if (stateAsked_.load(std::memory_order_relaxed) || stateReady_ || !stateError_.empty())
        return false;
    stateFile_ = file;
    stateAsked_.store(true, std::memory_order_release);
    return true;
}

std::optional<host::SavedState> JackPlayer::takeState() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Once the render thread has stopped, a pending request is captured here on the caller's
    // thread.
    if (!render_.joinable()) captureState();
    if (!stateError_.empty()) {
        // The error is reported once: it is moved out and cleared before the throw, so the next
        // askState is accepted.
        const std::string error = std::move(stateError_);
        stateError_.clear();
        throw host::HostError(error);
    }
    std::optional<host::SavedState> state = std::move(stateReady_);
    stateReady_.reset();
    return state;
}

void JackPlayer::applyMidi(int64_t input) {
    const int32_t frames = block();
    host::Engine& engine = patch_->engine();
    while (const MidiRecord* r = midi_->front()) {
        // Records are consumed in order until one lies beyond this block. Example: input 512,
        // block 64: frame 600 waits, 530 plays at time 18, and a late 500 plays at time 0.
        if (r->frame >= input + frames) break;
        const auto time =
            static_cast<int32_t>(std::clamp<int64_t>(r->frame - input, 0, frames - 1));
        for (host::LiveMidi* m : liveMidi_)
            m->add(time, r->bytes, r->size);
        const uint8_t status = r->bytes[0];
        // A control change with three bytes goes to every mapping whose CC matches and whose
        // channel is 0 (any channel) or the status nibble plus one.
        if ((status & 0xF0) == 0xB0 && r->size >= 3)
            for (const host::MidiMapping& m : patch_->midiMap)
                if (m.cc == r->bytes[1] && (m.channel == 0 || m.channel == (status & 0x0F) + 1))
                    engine.node(m.node).queue({host::InputEvent::Kind::Value, time, m.pin, false,
                                               m.valueAt(r->bytes[2])});
        midi_->pop();
    }
}

// The patch starts as it says; from then on it follows what the JACK transport does: a start
// (from where the transport stands), a stop, a locate, and the tempo of a timebase master.
void JackPlayer::applyTransport(int64_t input) {
    const int32_t frames = block();
    while (const TransportRecord* r = transport_->front()) {
        if (r->frame >= input + frames) break;
        const auto time =
            static_cast<int32_t>(std::clamp<int64_t>(r->frame - input, 0, frames - 1));
        auto set = [&](int32_t pin, double value) {
            for (host::TransportSource* t : transports_)
                t->queue({host::InputEvent::Kind::Value, time, pin, false, value});
        };
        // The tempo is sent only when it comes from BBT, is new since the last applied record (or
        // is the first), and differs from the current tempo.
        if (r->bbt && (!transportApplied_ || r->bpm != appliedTransport_.bpm) && r->bpm != tempo_) {
            tempo_ = r->bpm;
            set(0, tempo_);
        }
        // The first record only sets the baseline: the patch starts as it says.
        if (transportApplied_) {
            const double beats =
                r->bbt ? r->beats : static_cast<double>(r->jackFrame) / rate_ * tempo_ / 60.0;
            const bool startsOrStops = r->rolling != appliedTransport_.rolling;
            const bool located =
                r->rolling && appliedTransport_.rolling &&
                r->jackFrame != appliedTransport_.jackFrame + (r->frame - appliedTransport_.frame);
            // Pin 1 takes the position on a start, stop or locate; pin 2 takes the rolling flag
            // only on a start or stop.
            if (startsOrStops || located) set(1, beats);
            if (startsOrStops) set(2, r->rolling ? 1.0 : 0.0);
        }
        appliedTransport_ = *r;
        transportApplied_ = true;
        transport_->pop();
    }
}
