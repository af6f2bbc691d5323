// Ringer's voltage-controlled band filter apart from the module: two cascaded one-pole
// low-passes, the band being the first minus the second, with corners from a shared table.
#pragma once

#include <cmath>
#include <cstdint>

#include "tables/read.h"

namespace ringer {

// "ZEMO-SE-RING-p6": the one-pole coefficient for a corner of 440·2^(i/1000 − 5) Hz, from
// 13.75 Hz (entry 0) to 14080 Hz (entry 10000). Power of two and exponential in double, the
// rest in single precision.
inline constexpr int32_t kPoleLast = 10000;
inline constexpr int32_t kPoleElements = kPoleLast + 2;

inline void fillPoles(float* table, float sampleRate) {
    for (int32_t i = 0; i <= kPoleLast; ++i) {
        const float octave = static_cast<float>(
            std::exp2(static_cast<double>(static_cast<float>(i) * 0.001f - 5.0f)));
        const float w = (440.0f * octave) * (1.0f / sampleRate);
        table[i] = static_cast<float>(std::exp(static_cast<double>(w * -6.2831855f)));
    }
}

struct Corners {
    float a1 = 0.0f, a2 = 0.0f;
};

// "EQ" (buffer units, 0..1.0 = 0..10 V): the lower half moves the upper corner from 13.75 Hz to
// 14080 Hz with the lower corner at 13.75 Hz, the upper half then moves the lower corner up.
// Values beyond, and NaN, act as the nearest end (NaN as 0 V).
inline Corners corners(const float* table, float eq) {
    const float v = eq * 2.0f;
    return {tables::readAt(table, tables::limitIndex(v, 0.0f, 1.0f) * 10000.0f),
            tables::readAt(table, tables::limitIndex(v - 1.0f, 0.0f, 1.0f) * 10000.0f)};
}

struct Band {
    float y1 = 0.0f, y2 = 0.0f;

    // ±1e-18 flushes values too small to matter to zero, so a decaying filter never reaches
    // subnormal numbers.
    float operator()(float x, const Corners& c) {
        y1 = (((y1 - x) * c.a1 + x) + 1e-18f) - 1e-18f;
        y2 = (((y2 - y1) * c.a2 + y1) + 1e-18f) - 1e-18f;
        return y1 - y2;
    }
};

} // namespace ringer
