// The delay's arithmetic apart from the module: delay time, feedback and pan from their control
// values, and the two read interpolations. Single precision unless a value is said to be double.
#pragma once

#include <cstdint>

#include "tables/read.h"

namespace echoline {

// "Mod" as a depth: ±0.499 at most, NaN as −0.499.
inline float modDepth(float mod) {
    return tables::limitIndex(mod, -0.499f, 0.499f);
}

// Effective delay in samples for base delay D = msScale·ms + 2 and the mod depth: between about
// 0.002·D and 1.998·D. The read position is wrapped once per sample, so the delay is limited to
// less than the line in either direction (NaN, and ∞·0 from infinite inputs, give the longest).
inline double effectiveDelay(float msScale, float delayMs, float depth, int32_t lineLength) {
    const double d = static_cast<double>(msScale * delayMs + 2.0f);
    double e = (d - 1.0) * static_cast<double>(2.0f * depth) + d;
    const double longest = static_cast<double>(lineLength - 1);
    if (!(e <= longest)) e = longest;
    if (e < -longest) e = -longest;
    return e;
}

// Gain applied to the previous output: the input limited to ±0.99 and pushed 0.0001 away from
// zero (an input of 0 still feeds back 0.0001), so at most ±0.9901. NaN counts as negative.
inline float feedbackGain(float feedback) {
    const float c = tables::limitIndex(feedback, -0.99f, 0.99f);
    return feedback >= 0.0f ? c + 0.0001f : c - 0.0001f;
}

// Pan gains from the quarter-wave tables: 0 is left, 1.0 (10 V) right; beyond and NaN limited.
inline void panGains(const float* sinTable, const float* cosTable, float pan, float& left,
                     float& right) {
    const float t = tables::limitIndex(pan, 0.0f, 1.0f) * 10000.0f;
    left = tables::readAt(cosTable, t);
    right = tables::readAt(sinTable, t);
}

// Four-point cubic (Catmull–Rom) between x0 and x1 at fraction f, with p left of x0 and x2
// right of x1; coefficients in single precision, the polynomial in double.
inline double cubicRead(float p, float x0, float x1, float x2, double f) {
    const float c3 = 0.5f * (x2 - p) + 1.5f * (x0 - x1);
    const float c2 = ((p - 2.5f * x0) + 2.0f * x1) - 0.5f * x2;
    const float c1 = 0.5f * (x1 - p);
    return ((c3 * f + c2) * f + c1) * f + x0;
}

inline double linearRead(float x0, float x1, double f) {
    return x0 + (x1 - x0) * f;
}

} // namespace echoline
