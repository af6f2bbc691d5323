// Inputs a signal benchmark streams into a loaded generation 2 module: long seeded buffers that
// never repeat (a million samples or more), read sequentially block after block, so that no
// branch predictor or cache learns them. The module's input pin is pointed straight at the
// next block; nothing is copied.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "host/gen2.h"

namespace bench {

inline constexpr int64_t STREAM_SAMPLES = 1 << 21; // 2 097 152

class Stream {
  public:
    explicit Stream(std::vector<float> data) : data_(std::move(data)) {}

    // Seeded uniform noise in [lo, hi) (buffer units).
    static Stream noise(uint32_t seed, float lo, float hi, int64_t n = STREAM_SAMPLES) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v)
            x = d(rng);
        return Stream(std::move(v));
    }
    // A held value: one block's worth, the same memory every block, as a host's buffer of a
    // constant input is.
    static Stream constant(float value, int64_t n = 1 << 16) {
        Stream s(std::vector<float>(static_cast<size_t>(n), value));
        s.held_ = true;
        return s;
    }

    // The next `block` samples, wrapping to the start after the end.
    const float* next(int32_t block) {
        if (held_ || pos_ + static_cast<size_t>(block) > data_.size()) pos_ = 0;
        const float* p = data_.data() + pos_;
        pos_ += static_cast<size_t>(block);
        return p;
    }
    std::vector<float>& data() { return data_; }

  private:
    std::vector<float> data_;
    size_t pos_ = 0;
    bool held_ = false;
};

// The module variable an audio pin is bound to (its buffer pointer), from its description.
inline float** boundBuffer(host::Gen2Instance& module, int32_t pin) {
    SEPinInfo info{};
    module.dispatch(REQ_GET_PIN_INFO, pin, 0, &info);
    return static_cast<float**>(info.variable);
}

// Inputs of one module fed from streams: bind once, then feed(block) before each process call.
class StreamedInputs {
  public:
    void add(host::Gen2Instance& module, int32_t pin, Stream& stream) {
        inputs_.push_back({boundBuffer(module, pin), &stream});
    }
    void feed(int32_t block) {
        for (auto& in : inputs_)
            *in.variable = const_cast<float*>(in.stream->next(block));
    }

  private:
    struct Input {
        float** variable;
        Stream* stream;
    };
    std::vector<Input> inputs_;
};

} // namespace bench
