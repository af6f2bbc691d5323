// A module instance driven block by block with generated inputs, the way the validator's checks
// need it: guarded buffers, markers in streaming outputs and a digest of everything it produced.
#pragma once

#include <memory>
#include <random>

#include "host/catalog.h"
#include "host/gen2.h"
#include "host/gen3_node.h"
#include "host/shared_store.h"
#include "validator.h"

namespace validate {

enum class Stimulus {
    InRange,   // every input inside its range: noise, steps, sweeps, list values, short texts
    Numeric,   // as InRange, but after the first block only audio and numeric control events
    Wild,      // far outside every range: huge and non-finite numbers, long texts, odd blobs
    Noise,     // audio inputs streaming noise, controls left alone
    Subnormal, // audio inputs streaming subnormal numbers, controls left alone
};

struct SessionSetup {
    double sampleRate = 44100.0;
    int32_t maxFrames = 1024; // the longest block; the buffers are longer by a guard zone
    int32_t maxRun = 0;       // generation 2: split process calls to at most this many samples
    Stimulus stimulus = Stimulus::InRange;
    bool checkFinite = true;
    bool countAllocations = false;
    std::filesystem::path scratch; // base folder for file names; wild texts point into it
};

struct SessionStats {
    long blocks = 0;
    long subnormals = 0;
    long reportedAllocations = 0; // in calls that changed a text, blob or MIDI value
    double processSeconds = 0.0;
    int64_t samples = 0;
    uint64_t digest = 1469598103934665603ull;
};

// The loaded library of a target, once per process; the allocation counter watches it.
std::shared_ptr<host::Gen2Library> gen2Library(const Target& target);
std::shared_ptr<host::gen3::Library> gen3Library(const Target& target);

class Session {
  public:
    Session(const Target& target, host::SharedStore& store, const SessionSetup& setup,
            uint64_t seed);
    ~Session();

    // One block of `frames` samples (1..maxFrames) with fresh inputs and events. Throws Failure
    // on the first fault, naming the block, pin and sample.
    void block(int32_t frames);
    void blocks(int32_t count, bool randomSizes);

    const host::ModuleDescription& description() const { return node_->description(); }
    host::Node& node() { return *node_; }
    const SessionStats& stats() const { return stats_; }

  private:
    struct AudioEvent {
        int32_t time;
        bool streaming;
        float level;
    };
    void fillInput(int32_t pin, int32_t frames, std::vector<AudioEvent>& events);
    float signal(int32_t pin, int32_t k);
    void queueControl(int32_t pin, int32_t time, bool& special);
    void inspect(int32_t frames, const std::vector<bool>& wasStreaming);
    std::string where(int32_t pin, int32_t sample) const;

    const Target& target_;
    SessionSetup spec_;
    std::mt19937_64 rng_;
    host::EngineContext context_;
    std::unique_ptr<host::Node> node_;
    host::Gen3Node* gen3_ = nullptr;
    int32_t capacity_ = 0;
    std::vector<int32_t> audioIn_, audioOut_, controlIn_, controlOut_;
    std::vector<bool> inStreaming_;
    std::vector<float> inLevel_;
    std::vector<int32_t> inShape_;
    std::vector<double> inPhase_;
    std::vector<std::vector<float>> snapshot_;
    bool first_ = true;
    bool dense_ = false;
    bool loadsFiles_ = false;              // has a file-name pin
    std::vector<std::string> sampleFiles_; // in the scratch folder, by name
    SessionStats stats_;
};

uint64_t mixSeed(uint64_t seed, const std::string& a, const std::string& b);

} // namespace validate
