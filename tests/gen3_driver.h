// Drives a generation 3 instance along a sample clock: control values at absolute samples, audio
// inputs as functions of the clock, and a look at the outputs after every block.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "host/gen3.h"

namespace gen3drive {

using Signal = std::function<float(int64_t)>;

class Driver {
  public:
    explicit Driver(host::gen3::Instance& instance) : instance_(instance) {}

    // A value at a sample of the clock; one before the first block is the start value, one
    // already past arrives at the start of the next block.
    void at(int64_t sample, int32_t pin, std::vector<uint8_t> bytes) {
        if (sample == 0 && clock == 0)
            instance_.setInitialValue(pin, std::move(bytes));
        else
            timed_.push_back({sample, pin, std::move(bytes)});
    }

    // An audio input that streams the signal.
    void signal(int32_t pin, Signal s) {
        signals_[pin] = std::move(s);
        instance_.setInitialStreaming(pin, true);
    }

    // An audio input that holds one value.
    void constant(int32_t pin, float value) {
        signals_.erase(pin);
        for (float& x : instance_.audioBuffer(pin))
            x = value;
    }

    // Runs `samples` samples block by block; `after` sees each block's frames and whether the
    // module was called (a sleeping one is not).
    void run(int64_t samples, const std::function<void(int32_t frames, bool called)>& after) {
        const int32_t block = instance_.settings().blockSize;
        const int64_t end = clock + samples;
        while (clock < end) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(block, end - clock));
            for (auto& [pin, s] : signals_) {
                auto buffer = instance_.audioBuffer(pin);
                for (int32_t k = 0; k < frames; ++k)
                    buffer[static_cast<size_t>(k)] = s(clock + k);
            }
            for (auto it = timed_.begin(); it != timed_.end();) {
                if (it->sample < clock + frames) {
                    const int64_t time = std::max<int64_t>(it->sample - clock, 0);
                    instance_.queueValue(static_cast<int32_t>(time), it->pin, it->bytes);
                    it = timed_.erase(it);
                } else {
                    ++it;
                }
            }
            const bool called = instance_.runBlock(frames);
            if (after) after(frames, called);
            clock += frames;
        }
    }

    int64_t clock = 0;

  private:
    struct Timed {
        int64_t sample;
        int32_t pin;
        std::vector<uint8_t> bytes;
    };
    host::gen3::Instance& instance_;
    std::map<int32_t, Signal> signals_;
    std::vector<Timed> timed_;
};

} // namespace gen3drive
