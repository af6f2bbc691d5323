// Crunch's arithmetic apart from the module: its two oversampling filters, the tanh table and
// the soft and hard shapers. Single precision except the 4× filters, which run in double.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

#include "oversampling/iir6.h"
#include "oversampling/oversampler.h"
#include "tables/read.h"

namespace crunch {

// Sixth-order low-passes, b_k = b0·(1, 6, 15, 20, 15, 6, 1), with an equiripple passband of
// about 1 dB up to roughly 0.8 of the base rate's Nyquist frequency. b0..b6, then a1..a6.
inline constexpr oversampling::Iir6Coefficients<float> kTwice = {
    0.00270728534f, 0.016243713f,   0.0406092815f, 0.0541457087f, 0.0406092815f,
    0.016243713f,   0.00270728534f, -2.88812566f,  4.74208641f,   -4.93204021f,
    3.40119147f,    -1.46541333f,   0.317203939f};
inline constexpr oversampling::Iir6Coefficients<double> kFourTimes = {
    5.0147677136461438e-05, 0.00030088606281876863, 0.00075221515704692156, 0.0010029535427292288,
    0.00075221515704692156, 0.00030088606281876863, 5.0147677136461438e-05, -4.8863430254935603,
    10.440839689266676,     -12.424898405841082,    8.6625995589723725,     -3.3510176688751123,
    0.56195322972932049};

using Twice = oversampling::Iir6<float, kTwice>;
using FourTimes = oversampling::Iir6<double, kFourTimes>;
using Frame2 = oversampling::Oversampler<2, Twice>;
using Frame4 = oversampling::Oversampler<4, FourTimes>;
using RingFrame = oversampling::DualOversampler<2, oversampling::Iir6Pair<kTwice>, Twice>;

// "DIST_TANH_CS": tanh of −1 .. +1 in steps of 0.0001, entries 0..20000.
inline constexpr int32_t kTanhLast = 20000;
inline constexpr int32_t kTanhElements = kTanhLast + 2;

// The step is the single-precision constant 0.0001; the argument and the tanh are evaluated in
// extended precision (where the compiler has it) and stored as float.
inline void fillTanh(float* table) {
    for (int32_t i = 0; i <= kTanhLast; ++i)
        table[i] = static_cast<float>(
            std::tanh(static_cast<long double>(i) * static_cast<long double>(0.0001f) - 1.0L));
}

// The modulation factor: 1 with "Mod" 0, "Mod in" with "Mod" 1. 1.0000001 is the float just
// above 1.
inline float modulation(float modIn, float mod) {
    return ((modIn - 1.0f) * mod) + 1.0000001f;
}

// The shaped value of an upsampled point e: e blended towards tanh(e) by "Distortion". The
// table covers ±1, so e is looked up limited to that (NaN as −1); beyond it tanh(±1) ≈ ±0.7616.
template <bool Soft> inline float shape(const float* tanhTable, float e, float distortion) {
    // The comparisons maxss and minss make (e > −1 ? e : −1, then f < 1 ? f : 1), as those
    // instructions: written as conditionals with constant bounds they compile to branches,
    // which a loud signal takes at random.
    const __m128 limited =
        _mm_min_ss(_mm_max_ss(_mm_set1_ps(e), _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const float f = _mm_cvtss_f32(limited);
    const float t = tables::readAt(tanhTable, (f + 1.0f) * 10000.0f);
    if constexpr (Soft) {
        // The blend is weighted by the clamped level |f|.
        return e + distortion * (((t - e) * std::fabs(f) + e) - e);
    } else {
        return e + distortion * (t - e);
    }
}

// "Boost div" divides the output; near zero it is held at ±0.001 (a gain of 1000, 60 dB), so 0
// gives no infinity. NaN becomes +0.001.
inline constexpr float kMinDivisor = 0.001f;
inline float limitDivisor(float d) {
    if (d >= kMinDivisor || d <= -kMinDivisor) return d;
    return d < 0.0f ? -kMinDivisor : kMinDivisor;
}

} // namespace crunch
