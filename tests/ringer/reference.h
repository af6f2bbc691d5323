// Ringer evaluated sample by sample from its definition, for bit-exact comparison with the
// library: its corner table computed here, the band filters, the twice-rate frame.
#pragma once

#include <cmath>
#include <vector>

#include "iir6_reference.h"

namespace ringer_test {

struct PoleTable {
    // Entries 0..10000 are filled; the extra zero entry lets at(1.0) read t[j + 1] while
    // multiplying it by a zero fraction.
    std::vector<float> t = std::vector<float>(10002, 0.0f);
    explicit PoleTable(float sr) {
        for (int i = 0; i <= 10000; ++i) {
            // Exponential frequency grid: i = 0 gives 13.75 Hz, i = 5000 gives 440 Hz, i = 10000
            // gives 14080 Hz.
            float f =
                440.0f * static_cast<float>(std::pow(2.0, static_cast<double>(i * 0.001f - 5.0f)));
            t[i] =
                static_cast<float>(std::exp(static_cast<double>((f * (1.0f / sr)) * -6.2831855f)));
        }
    }
    // Interpolates linearly between grid points; v = 0.5 gives x = 5000, so exactly t[5000], the
    // 440 Hz pole.
    float at(float v) const { // v in 0..1
        float x = v * 10000.0f;
        int j = static_cast<int>(x);
        return t[j] + (t[j + 1] - t[j]) * (x - j);
    }
};

inline Filter6<float> twiceRate() {
    return {
        {0.00312097f, 0.01872582f, 0.04681455f, 0.0624194f, 0.04681455f, 0.01872582f, 0.00312097f},
        {1.0f, -2.7638726f, 4.4769044f, -4.6205797f, 3.1924593f, -1.3892148f, 0.3078565f}};
}

class Reference {
  public:
    Reference(float sampleRate, bool twice) : table_(sampleRate), twice_(twice) {}

    void reset() {
        y1A_ = y2A_ = y1B_ = y2B_ = prevA_ = prevB_ = 0.0f;
        upA_ = upB_ = down_ = twiceRate();
    }
    void setTwice(bool twice) { twice_ = twice; }

    float operator()(float inA, float inB, float eqA, float eqB) {
        float bandA = band(inA, eqA, cachedA_, a1A_, a2A_, y1A_, y2A_);
        float bandB = band(inB, eqB, cachedB_, a1B_, a2B_, y1B_, y2B_);
        if (!twice_) return bandB * bandA;
        float first = 0.0f;
        // Band outputs are linearly interpolated to a midpoint (k = 1) and the current value (k =
        // 2), then upsampled, multiplied and filtered down. Both passes advance the filters, but
        // only the midpoint result is returned.
        for (int k = 1; k <= 2; ++k) {
            float uA = upA_(prevA_ + k * ((bandA - prevA_) * 0.5f));
            float uB = upB_(prevB_ + k * ((bandB - prevB_) * 0.5f));
            float d = down_(uA * uB);
            if (k == 1) first = d;
        }
        prevA_ = bandA;
        prevB_ = bandB;
        return first;
    }

  private:
    // A NaN fails both comparisons and so maps to 0.
    static float clamp01(float v) { return v > 1.0f ? 1.0f : v >= 0.0f ? v : 0.0f; } // NaN: 0
    float band(float x, float e, float& cached, float& a1, float& a2, float& y1, float& y2) {
        // cached_ starts as NaN, so the first call always computes the coefficients.
        if (e != cached) {
            cached = e;
            // Doubling splits EQ into two corners: e = 0.25 puts a1 at 0.5 and a2 at 0; e = 0.75
            // puts a1 at 1 and a2 at 0.5.
            float v = e * 2.0f;
            a1 = table_.at(clamp01(v));
            a2 = table_.at(clamp01(v - 1.0f));
        }
        // Adding and then subtracting 1e-18 rounds tiny magnitudes to zero.
        y1 = (((y1 - x) * a1 + x) + 1e-18f) - 1e-18f;
        y2 = (((y2 - y1) * a2 + y1) + 1e-18f) - 1e-18f;
        return y1 - y2;
    }

    PoleTable table_;
    bool twice_;
    float cachedA_ = NAN, cachedB_ = NAN, a1A_ = 0, a2A_ = 0, a1B_ = 0, a2B_ = 0;
    float y1A_ = 0, y2A_ = 0, y1B_ = 0, y2B_ = 0, prevA_ = 0, prevB_ = 0;
    Filter6<float> upA_ = twiceRate(), upB_ = twiceRate(), down_ = twiceRate();
};

} // namespace ringer_test
