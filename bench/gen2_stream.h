// A generation 2 instance fed from streams of a million samples and more: before each process
// call the next block of every stream is copied into the instance's block-sized input buffers,
// so the routine reads input it has never seen (a replayed block lets the branch predictor learn
// the data) while its buffers stay in cache, as a host's do. The copy (a few bytes per sample)
// is timed with the routine.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "host/catalog.h"
#include "host/gen2.h"

namespace bench {

inline constexpr int32_t kStreamSamples = 1 << 20;

class Gen2Stream {
  public:
    // `samples` other than the default shortens the streams, down to one block replayed: only
    // for stateless routines without branches, where nothing can be learned from the data and
    // the question is the cost with the data in cache.
    Gen2Stream(const std::string& library, int32_t block, double sampleRate = 44100.0,
               int32_t samples = kStreamSamples)
        : block_(block), samples_(samples) {
        context_.store = &store_;
        context_.sampleRate = sampleRate;
        context_.blockSize = block;
        instance_ = std::make_unique<host::Gen2Instance>(
            host::Catalog::shared().gen2(std::filesystem::path(ZEMO_PLUGIN_DIR) /
                                         (library + ".so")),
            context_);
    }

    host::Gen2Instance& instance() { return *instance_; }
    // The host's shared tables, for tables a routine reads that another module would fill.
    host::SharedStore& store() { return store_; }
    // The whole stream an input plays (made, zero-filled, on first use).
    std::vector<float>& stream(int32_t pin) {
        std::vector<float>& s = streams_[pin];
        if (s.empty()) s.assign(static_cast<size_t>(samples_), 0.0f);
        return s;
    }
    // Seeded uniform noise in [lo, hi) over the whole stream.
    void noise(int32_t pin, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        for (float& x : stream(pin))
            x = d(rng);
    }
    // A slow ramp from `from` to `to` (buffer units) over the stream: a new value every sample.
    void ramp(int32_t pin, float from, float to) {
        std::vector<float>& s = stream(pin);
        for (int32_t i = 0; i < samples_; ++i)
            s[static_cast<size_t>(i)] =
                from + (to - from) * (static_cast<float>(i) / static_cast<float>(samples_));
    }
    void set(int32_t pin, double value) { instance_->setInitialValue(pin, value); }
    // Opens the instance with the streams' first block in its inputs.
    void open() {
        load();
        instance_->open();
    }
    void status(int32_t pin, int32_t value) {
        instance_->deliver(SEHostEvent{0, EVT_PIN_STATUS, value, 0, pin});
    }
    // One process call over the next block of the streams.
    void step() {
        load();
        SEModuleRecord* r = instance_->record();
        r->process(r->object, 0, block_);
        position_ += block_;
        if (position_ + block_ > samples_) position_ = 0;
    }

  private:
    void load() {
        for (auto& [pin, s] : streams_)
            std::memcpy(instance_->inputBuffer(pin), s.data() + position_,
                        sizeof(float) * static_cast<size_t>(block_));
    }

    host::SharedStore store_;
    host::EngineContext context_;
    std::unique_ptr<host::Gen2Instance> instance_;
    std::map<int32_t, std::vector<float>> streams_;
    int32_t block_;
    int32_t samples_;
    int32_t position_ = 0;
};

} // namespace bench
