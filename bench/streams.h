// Long input streams for the generation 3 benchmarks: a million samples or more, read
// sequentially by pointing the module's input buffers into them block after block, so that no
// block is replayed and the branch predictor learns nothing the music would not teach it. Also
// the instances and the pattern the sequencer benchmarks share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "host/catalog.h"
#include "host/gen3.h"

namespace bench {

inline constexpr int64_t STREAM_SAMPLES = int64_t(1) << 21;

// Seeded uniform noise in [lo, hi).
inline std::vector<float> noiseStream(uint32_t seed, float lo, float hi) {
    std::vector<float> s(static_cast<size_t>(STREAM_SAMPLES));
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (float& x : s)
        x = d(rng);
    return s;
}

// A square clock (1.0 then 0) whose period wanders at random between `shortest` and `longest`
// samples.
inline std::vector<float> clockStream(uint32_t seed, int32_t shortest, int32_t longest) {
    std::vector<float> s(static_cast<size_t>(STREAM_SAMPLES));
    std::minstd_rand rng(seed);
    std::uniform_int_distribution<int32_t> period(shortest, longest);
    size_t k = 0;
    while (k < s.size()) {
        const int32_t p = period(rng);
        for (int32_t i = 0; i < p && k < s.size(); ++i, ++k)
            s[k] = i < p / 2 ? 1.0f : 0.0f;
    }
    return s;
}

// Feeds streams to audio inputs of an instance, one block after the other.
class Streams {
  public:
    void add(int32_t pin, std::vector<float> stream) {
        pins_.push_back(pin);
        streams_.push_back(std::move(stream));
    }
    // Points every streamed input at the next `block` samples.
    void next(host::gen3::Instance& instance, int32_t block) {
        if (offset_ + block > STREAM_SAMPLES) offset_ = 0;
        for (size_t i = 0; i < pins_.size(); ++i)
            instance.plugin()->assignPinBuffer(pins_[i], streams_[i].data() + offset_);
        offset_ += block;
    }

  private:
    std::vector<int32_t> pins_;
    std::vector<std::vector<float>> streams_;
    int64_t offset_ = 0;
};

// An opened instance of a generation 3 class at 48 kHz, its pins as its description gives them.
inline std::unique_ptr<host::gen3::Instance> openInstance(const char* library,
                                                          const char16_t* classId,
                                                          host::SharedStore& memory,
                                                          int32_t block) {
    const std::filesystem::path file = std::filesystem::path(ZEMO_PLUGIN_DIR) / library;
    host::gen3::Settings settings;
    settings.sampleRate = 48000.0f;
    settings.blockSize = block;
    settings.sharedMemory = memory.gen3Provider();
    host::CatalogEntry& entry = host::Catalog::shared().open(file);
    auto instance = std::make_unique<host::gen3::Instance>(
        entry.gen3(), classId, entry.pinSpecs(host::gen3::toUtf8(classId)), settings);
    instance->open();
    return instance;
}

// Pattern 0 of the step sequencer's lanes: random pitches, gates (some off, some tied),
// durations, accents and timing weights.
inline void fillRandomPattern(host::SharedStore& memory) {
    std::minstd_rand rng(13);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto lane = [&](const char* name) { return memory.findBlock(name)->data(); };
    for (int32_t s = 1; s <= 256; ++s) {
        lane("SEQ-CV")[s] = unit(rng) - 0.5f;
        const float g = unit(rng);
        lane("SEQ-GATE")[s] = g < 0.15f ? 0.0f : g < 0.3f ? 2.0f : 1.0f;
        lane("SEQ-DUR")[s] = 0.2f + unit(rng) * 1.3f;
        lane("SEQ-RND")[s] = unit(rng);
        lane("SEQ-ACC1")[s] = unit(rng);
        lane("SEQ-ACC2")[s] = unit(rng) - 0.5f;
    }
}

} // namespace bench
