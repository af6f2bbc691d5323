// The one-pole low-pass of the simple filter modes: y follows the input by the coefficient
// a = exp(−2π·f/SR) (0 at the top, towards 1 at low corners).
#pragma once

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

} // namespace zemofilter
