// A generation 2 instance whose audio buffers hold a million samples and more: each process
// call takes the next block of them, so the routine reads input it has never seen (a replayed
// block lets the branch predictor learn the data) and the buffers are walked sequentially.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>

#include "host/catalog.h"
#include "host/gen2.h"

namespace bench {

inline constexpr int32_t kStreamSamples = 1 << 20;

class Gen2Stream {
  public:
    // `samples` other than the default shortens the stream, down to one block replayed: only
    // for stateless routines without branches, where nothing can be learned from the data and
    // the question is the cost with buffers in cache, as a host hands them over.
    Gen2Stream(const std::string& library, int32_t block, double sampleRate = 44100.0,
               int32_t samples = kStreamSamples)
        : block_(block), samples_(samples) {
        context_.store = &store_;
        context_.sampleRate = sampleRate;
        // The module is told the whole stream as its block size; only sleep counters read it.
        context_.blockSize = samples;
        instance_ = std::make_unique<host::Gen2Instance>(
            host::Catalog::shared().gen2(std::filesystem::path(ZEMO_PLUGIN_DIR) /
                                         (library + ".so")),
            context_);
    }

    host::Gen2Instance& instance() { return *instance_; }
    // The host's shared tables, for tables a routine reads that another module would fill.
    host::SharedStore& store() { return store_; }
    // Seeded uniform noise in [lo, hi) over the whole stream.
    void noise(int32_t pin, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        float* b = instance_->inputBuffer(pin);
        for (int32_t i = 0; i < samples_; ++i)
            b[i] = d(rng);
    }
    // A slow ramp from `from` to `to` (buffer units) over the stream: a new value every sample.
    void ramp(int32_t pin, float from, float to) {
        float* b = instance_->inputBuffer(pin);
        for (int32_t i = 0; i < samples_; ++i)
            b[i] = from + (to - from) * (static_cast<float>(i) / static_cast<float>(samples_));
    }
    void set(int32_t pin, double value) { instance_->setInitialValue(pin, value); }
    void open() { instance_->open(); }
    void status(int32_t pin, int32_t value) {
        instance_->deliver(SEHostEvent{0, EVT_PIN_STATUS, value, 0, pin});
    }
    // One process call over the next block of the stream.
    void step() {
        SEModuleRecord* r = instance_->record();
        r->process(r->object, position_, block_);
        position_ += block_;
        if (position_ + block_ > samples_) position_ = 0;
    }

  private:
    host::SharedStore store_;
    host::EngineContext context_;
    std::unique_ptr<host::Gen2Instance> instance_;
    int32_t block_;
    int32_t samples_;
    int32_t position_ = 0;
};

} // namespace bench
