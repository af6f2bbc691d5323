// The one-pole low-pass of the simple filter modes: y follows the input by the coefficient
// a = exp(−2π·f/SR) (0 at the top, towards 1 at low corners), and the band of two of them in
// series.
#pragma once

#include "tables/read.h"
#include "zemofilter/drive.h"
#include "zemofilter/lanes.h"

namespace zemofilter {

// Adding and taking away 1e-18, in that order and in single precision, flushes a decaying y to
// exactly 0 before it reaches the slow denormal range.
inline float flushTiny(float v) {
    return (v + 1e-18f) - 1e-18f;
}

inline float onePole(float& y, float in, float a) {
    y = flushTiny((y - in) * a + in);
    return y;
}

// The two corners of a band, as one-pole coefficients.
struct Corners {
    float a1 = 0.0f, a2 = 0.0f;
};

// Corners from a corner table for a control v (buffer units, 0..1.0 = 0..10 V): the lower half
// moves the upper corner from 13.75 Hz to 14080 Hz with the lower corner at 13.75 Hz, the upper
// half then moves the lower corner up. Values beyond, and NaN, act as the nearest end (NaN as
// 0 V).
inline Corners bandCorners(const float* table, float v) {
    const float twice = v * 2.0f;
    return {tables::readAt(table, tables::limitIndex(twice, 0.0f, 1.0f) * 10000.0f),
            tables::readAt(table, tables::limitIndex(twice - 1.0f, 0.0f, 1.0f) * 10000.0f)};
}

// bandCorners for kLaneBlock samples of a moving control, four lanes at a time, bit for bit.
struct CornerLanes {
    alignas(16) float a1[kLaneBlock];
    alignas(16) float a2[kLaneBlock];
    void set(const float* table, const float* v) {
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 twice = _mm_mul_ps(_mm_loadu_ps(v + j), _mm_set1_ps(2.0f));
            const __m128 scale = _mm_set1_ps(10000.0f);
            _mm_store_ps(
                a1 + j,
                lanes::readAt(table, _mm_mul_ps(lanes::limitIndex(twice, 0.0f, 1.0f), scale)));
            _mm_store_ps(
                a2 + j,
                lanes::readAt(
                    table,
                    _mm_mul_ps(lanes::limitIndex(_mm_sub_ps(twice, _mm_set1_ps(1.0f)), 0.0f, 1.0f),
                               scale)));
        }
    }
    Corners at(int32_t j) const { return {a1[j], a2[j]}; }
};

// The band: the first one-pole minus the second, which follows the first.
struct Band {
    float y1 = 0.0f, y2 = 0.0f;
    float operator()(float x, const Corners& c) {
        const float lo = onePole(y1, x, c.a1);
        return lo - onePole(y2, lo, c.a2);
    }
};

} // namespace zemofilter
