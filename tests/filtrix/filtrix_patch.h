// A Filtrix instance in a host patch: sources for its audio inputs, values for the rest, and
// the output collected block by block.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filtrix/pins.h"
#include "gen2_rig.h"

namespace filtrix_test {

using enum zemofilter::FilterPin;

using rig::Signal;

inline float noise(int64_t n) {
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u ^ 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}
inline float square(int64_t n) {
    return (n / 50) % 2 ? 1.0f : -1.0f;
}
inline float sine(int64_t n) {
    return 0.8f * static_cast<float>(std::sin(0.013 * static_cast<double>(n)));
}

// A buffer value from volts, as the host writes a constant.
inline float volts(double v) {
    return static_cast<float>(v / 10.0);
}

struct Patch : rig::Patch {
    int32_t filtrix;
    std::vector<float>& out;

    Patch(host::SharedStore& s, double sampleRate = 44100.0, int32_t block = 256,
          host::Gen2Options options = {})
        : rig::Patch(s, "Filtrix", {OUT}, sampleRate, block, options), filtrix(node), out(outs[0]) {
    }

    // Largest |Out| over the next `samples`; infinity once anything is not finite.
    float peak(int64_t samples) {
        const int32_t block = engine.context().blockSize;
        float m = 0.0f;
        for (int64_t done = 0; done < samples; done += block) {
            engine.runBlock();
            const float* o = instance().outputBuffer(OUT);
            for (int32_t i = 0; i < block; ++i) {
                const float a = std::fabs(o[i]);
                m = a > m ? a : m;
                if (!std::isfinite(o[i])) return INFINITY;
            }
        }
        return m;
    }
};

} // namespace filtrix_test
