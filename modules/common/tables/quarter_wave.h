// A quarter period of sine and cosine in 10001 entries, the equal-power pan law of the delay
// and the stereo panner: entry i holds sin and cos of (i·0.0001)·π/2, so a pan value of 0..1
// reads at index value·10000. Independent of the sample rate (tables keyed −1).
#pragma once

#include <cmath>
#include <cstdint>

namespace tables {

inline constexpr int32_t kQuarterWaveLast = 10000;
// Requested one element longer than filled: the read at the last entry touches the spare.
inline constexpr int32_t kQuarterWaveElements = kQuarterWaveLast + 2;

// The angle in single precision in the written order, sine and cosine in double, stored as
// float. The spare entry stays as the host created it.
inline void fillQuarterWave(float* sinTable, float* cosTable) {
    for (int32_t i = 0; i <= kQuarterWaveLast; ++i) {
        const float a = ((static_cast<float>(i) * 0.0001f) * 3.1415927f) * 0.5f;
        sinTable[i] = static_cast<float>(std::sin(static_cast<double>(a)));
        cosTable[i] = static_cast<float>(std::cos(static_cast<double>(a)));
    }
}

} // namespace tables
