// The one-pole low-pass of the simple filter modes: y follows the input by the coefficient
// a = exp(−2π·f/SR) (0 at the top, towards 1 at low corners), and the band of two of them in
// series.
#pragma once

#include "tables/read.h"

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

// The band: the first one-pole minus the second, which follows the first.
struct Band {
    float y1 = 0.0f, y2 = 0.0f;
    float operator()(float x, const Corners& c) {
        const float lo = onePole(y1, x, c.a1);
        return lo - onePole(y2, lo, c.a2);
    }
};

} // namespace zemofilter
