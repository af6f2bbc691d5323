// Entries of the tables indexed per millivolt of cutoff (entries 0..10000) and the pitch law they
// share: one octave per 1000 entries, 5 V at 440 Hz. Transcendental functions in double
// precision, everything else single precision in the written order.
#pragma once

#include <cmath>
#include <cstdint>

namespace zemofilter {

inline constexpr int32_t CUTOFF_LAST = 10000;               // entries 0..10000
inline constexpr int32_t CUTOFF_ELEMENTS = CUTOFF_LAST + 2; // one more, read with weight 0

inline float exp2f64(float x) {
    return static_cast<float>(std::exp2(static_cast<double>(x)));
}
inline float expf64(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
}

// Hertz of entry i.
inline float cutoffHz(int32_t i) {
    return 440.0f * exp2f64(static_cast<float>(i) * 0.001f - 5.0f);
}

// 2·sin(angle), the frequency coefficient of the core for an angle of π·f/SR. Above half the
// rate the sine turns back down and goes negative, which would make the core unstable; holding
// the angle at π/2 (never reached at 44.1/48 kHz) keeps the coefficient growing to 2, where the
// damping-indexed limit takes over.
inline float svFrequency(float angle) {
    constexpr float halfPi = 1.5707964f;
    if (angle > halfPi) angle = halfPi;
    return 2.0f * static_cast<float>(std::sin(static_cast<double>(angle)));
}

// Stability limit of the frequency coefficient for damping i / 10000: 0.78 at entry 0, about
// 1.896 at entry 10000.
inline float svResLimit(int32_t i) {
    const float x = static_cast<float>(i) * 0.0512f;
    return ((x * 0.000025f + 0.009f) * x + 7.8f) * 0.1f;
}

// The one-pole coefficient exp(−2π·f/SR) for a corner at `fn` = f/SR cycles per sample.
inline float cornerCoefficient(float fn) {
    return expf64(fn * -6.2831855f);
}

// A corner table: entry i the one-pole coefficient for a corner at cutoffHz(i), 13.75 Hz at
// entry 0 to 14080 Hz at entry 10000.
inline void fillCorners(float* table, float sampleRate) {
    for (int32_t i = 0; i <= CUTOFF_LAST; ++i)
        table[i] = cornerCoefficient(cutoffHz(i) * (1.0f / sampleRate));
}

} // namespace zemofilter
