// Host-free building blocks of the filter kernels: table reads, clamps, one-pole stages and
// saturators. Everything is single precision in the order the filters' definitions write it.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "tables/read.h"

namespace zemofilter {

// Table reads and the NaN-safe index limit are those of every table reader.
using tables::limitIndex;
using tables::readAt;

// Cutoff tables: one entry per millivolt, v in buffer units (1.0 = 10 V).
inline float lookup(const float* table, float v) {
    return readAt(table, v * 10000.0f);
}

// Bilinear one-pole low-pass; p runs from -1 (0 Hz) upwards, g = (p + 1) / 2.
struct LowPass {
    float p = 0.0f, g = 0.0f;
    void set(float pole) {
        p = pole;
        g = (p + 1.0f) * 0.5f;
    }
    // y: the stage's previous output, replaced; x1: its previous input, replaced.
    float operator()(float u, float& y, float& x1) const {
        y = (u + x1) * g - y * p;
        x1 = u;
        return y;
    }
};

// Matching one-pole high-pass; its pole is measured from half the sample rate downwards.
struct HighPass {
    float p = 0.0f, g = 0.0f;
    void set(float pole) {
        p = pole;
        g = (p + 1.0f) * 0.5f;
    }
    float operator()(float u, float& y, float& x1) const {
        y = (u - x1) * g + y * p;
        x1 = u;
        return y;
    }
};

// The table pole coefficients pass 1 (an unstable stage) once the cutoff nears half the rate,
// which inside the kernels' cutoff ranges only happens below 44.1 kHz. The limits sit just above
// the highest pole any kernel uses at 44.1 or 48 kHz (0.755 at the base rate, 0.386 at twice
// the rate), so those rates are untouched and lower ones top out at a similar response.
inline constexpr float kMaxPole = 0.8f;
inline constexpr float kMaxPoleTwiceRate = 0.5f;
inline float limitPole(float p) {
    return p > kMaxPole ? kMaxPole : p;
}
inline float limitPoleTwiceRate(float p) {
    return p > kMaxPoleTwiceRate ? kMaxPoleTwiceRate : p;
}

// NaN goes to -limit, so a wild input never reaches a table index and state recovers.
inline float clampSym(float v, float limit) {
    if (v > limit) return limit;
    if (!(v >= -limit)) return -limit;
    return v;
}

// The same without a branch, for values that cross the limit as the audio does: each
// comparison is one the minss and maxss instructions make (the second passes NaN on as
// -limit), so the result is clampSym's bit for bit for any limit above 0.
// (Only lane 0 counts: a broadcast puts v there in one shuffle, where _mm_set_ss, which zeroes
// the other lanes, goes through an integer register and back on the filter's feedback path.)
inline float clampSymFlat(float v, float limit) {
    const __m128 upper = _mm_min_ss(_mm_set1_ps(limit), _mm_set1_ps(v)); // limit < v ? limit : v
    return _mm_cvtss_f32(_mm_max_ss(upper, _mm_set1_ps(-limit))); // upper > -limit ? upper : -limit
}

// Gentle cubic bend of the ladders' feedback sum, only above half scale.
inline float softCubic(float v, float res) {
    if (v > 0.5f || v < -0.5f) v = v - ((((v * v) * v) * 0.16666667f) * res) * 0.015f;
    return v;
}

// 4·tanh(v/4) from the tanh table (entries for -1..+1).
inline float tanhSaturate4(const float* tanhTable, float v) {
    v = clampSym(v, 4.0f);
    return 4.0f * readAt(tanhTable, (v * 0.25f + 1.0f) * 10000.0f);
}

// Coefficient inputs that index tables: the cutoff, limited to [0, hi].
inline float limitCutoff(float c, float hi) {
    return limitIndex(c, 0.0f, hi);
}

// The divisions by (res + 1) and (2·res + 1) of some modes have a pole at -10 V and -5 V "Res";
// the divisor never falls below this, so the input gain stays finite there.
inline constexpr float kMinDivisor = 0.1f;
inline float limitDivisor(float d) {
    return d < kMinDivisor ? kMinDivisor : d;
}

} // namespace zemofilter
