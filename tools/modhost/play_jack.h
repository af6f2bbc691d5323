// A patch played live through a JACK server. One render thread runs the patch for its whole
// life, a fixed number of frames ahead of the server; the server's process callback only moves
// frames between the ports and lock-free rings, and meters.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "host/editors.h"
#include "host/live_sources.h"
#include "host/patch.h"
#include "host/patch_state.h"
#include "host/spsc_ring.h"
#include "host/transport.h"

// What play reports and fails with: a message for the user, no stack of causes.
class PlayError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PlayOptions {
    std::string patch;
    std::string client = "modhost";
    std::string server; // empty: JACK's default
    bool connect = false;
    std::string midiIn; // a port to take MIDI from
    double seconds = 0.0;
    int periods = 2;
    std::string osc; // UDP port of the OSC server, or empty
    std::string plugins;
};

// Figures the callback and the render thread keep; any thread may read them.
struct PlayMeters {
    static constexpr size_t kChannels = 64;
    std::array<std::atomic<float>, kChannels> peak{}; // since the reader last took it
    std::atomic<int64_t> callbacks{0};
    std::atomic<int64_t> framesPlayed{0}; // frames the callback was asked for
    std::atomic<int64_t> callbackNanos{0};
    std::atomic<int64_t> longestCallbackNanos{0};
    std::atomic<int64_t> underruns{0};
    std::atomic<int64_t> missingFrames{0};
    std::atomic<int64_t> skippedFrames{0}; // rendered too late for their cycle
    std::atomic<int64_t> xruns{0};
    std::atomic<int64_t> firstFrame{-1}; // JACK frame time of the patch's first frame
    std::atomic<int64_t> renderNanos{0};
    std::atomic<int64_t> longestBlockNanos{0};
    std::atomic<int64_t> framesRendered{0};
    std::atomic<int64_t> midiDropped{0};
    std::atomic<int64_t> callbackAllocations{0}; // allocations and frees: a fault when not 0
    std::atomic<bool> serverGone{false};

    // The largest magnitude since the last take, reset.
    float takePeak(size_t channel) { return peak[channel].exchange(0.0f); }
};

class JackPlayer {
  public:
    // Connects to the server (never starting one) and builds the patch at the server's rate.
    // Throws PlayError when there is no server, host::PatchError for a faulty patch.
    explicit JackPlayer(const PlayOptions& options);
    ~JackPlayer();
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;

    host::Patch& patch() { return *patch_; }
    // The queue of value changes the control channels feed; drained at the start of a block.
    host::ValueQueue& controls() { return *controls_; }
    host::ValueQueue& remoteControls() { return *remoteControls_; } // a second producer's
    PlayMeters& meters() { return meters_; }

    double rate() const { return rate_; }
    // The server's period and the frames the render thread runs ahead: both follow a change of
    // the period while playing.
    int32_t period() const { return period_.load(std::memory_order_relaxed); }
    int32_t latency() const { return latency_.load(std::memory_order_relaxed); }
    int32_t block() const { return patch_->blockSize; }
    std::string serverName() const;
    std::string clientName() const;
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::vector<std::string>& portNames() const { return outputNames_; }
    bool hasMidiIn() const { return midiPort_ != nullptr; }
    int32_t inputChannels() const { return static_cast<int32_t>(inputPorts_.size()); }
    // The files the patch's modules read as it was built.
    const std::vector<std::filesystem::path>& moduleFiles() const { return moduleFiles_; }

    // Asks for the patch's state, to go to `file`: the render thread captures it between two
    // blocks. False while an earlier one waits to be taken. Any thread may ask.
    bool askState(const std::filesystem::path& file);
    // The state captured since, once; once the render thread has stopped, one asked for is
    // captured here. Throws HostError when it could not be captured.
    std::optional<host::SavedState> takeState();

    // Renders the first blocks, activates the client and makes the connections asked for.
    void start();
    // Deactivates and closes the client, then stops the render thread. Idempotent.
    void stop();

  private:
    struct MidiRecord {
        int64_t frame; // input frames since the start
        uint16_t size;
        uint8_t bytes[30];
    };
    struct TransportRecord {
        int64_t frame;
        bool rolling;
        bool bbt; // tempo and position from a timebase master
        double bpm;
        double beats;
        int64_t jackFrame;
    };

    static int processEntry(jack_nframes_t frames, void* self);
    static int periodChanged(jack_nframes_t frames, void* self);
    int32_t aheadFor(int64_t period) const;
    int process(jack_nframes_t frames);
    void captureInput(jack_nframes_t frames);
    void captureTransport();
    void renderLoop();
    void renderBlock();
    void applyMidi(int64_t blockInput);
    void applyTransport(int64_t blockInput);
    void connectPorts();
    void captureState(); // with stateMutex_ held

    PlayOptions options_;
    jack_client_t* client_ = nullptr;
    double rate_ = 0.0;
    std::atomic<int32_t> period_{0};
    std::atomic<int32_t> latency_{0}; // never above the rings' capacity
    std::unique_ptr<host::Patch> patch_;
    host::ValueQueue* controls_ = nullptr;
    host::ValueQueue* remoteControls_ = nullptr;
    std::vector<std::string> warnings_;
    std::vector<std::string> outputNames_;
    std::vector<std::filesystem::path> moduleFiles_;

    // Editors run on the render thread, after each block, as beside a host's panels: their
    // values go with a saved state.
    std::unique_ptr<host::PatchEditors> editors_;
    std::unique_ptr<host::PatchState> state_;
    std::mutex stateMutex_;
    std::atomic<bool> stateAsked_{false};
    std::filesystem::path stateFile_;
    std::optional<host::SavedState> stateReady_;
    std::string stateError_;

    std::vector<jack_port_t*> outputPorts_;
    std::vector<jack_port_t*> inputPorts_;
    jack_port_t* midiPort_ = nullptr;
    std::unique_ptr<host::FrameRing> out_;
    std::unique_ptr<host::FrameRing> in_;
    std::unique_ptr<host::SpscRing<MidiRecord>> midi_;
    std::unique_ptr<host::SpscRing<TransportRecord>> transport_;
    std::vector<float*> portBuffers_;        // the callback's, sized at start
    std::vector<const float*> inputBuffers_; // null: silence
    std::vector<float*> blockOutputs_;       // the render thread's
    std::vector<float*> blockInputs_;
    std::vector<float*> inputsFrom_; // where in them the ring's frames go
    std::vector<host::LiveMidi*> liveMidi_;
    std::vector<host::TransportSource*> transports_;

    // Callback state.
    int64_t position_ = 0; // the patch frame due at the start of this cycle
    jack_nframes_t lastCycle_ = 0;
    TransportRecord lastTransport_{};
    bool transportKnown_ = false;

    // Render thread state.
    int64_t rendered_ = 0;
    TransportRecord appliedTransport_{};
    bool transportApplied_ = false;
    double tempo_ = 120.0;

    PlayMeters meters_;
    sem_t wake_;
    std::thread render_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> active_{false};
};
