// Crunch evaluated sample by sample from its definition, for bit-exact comparison with the
// library: the filters with their own histories, the tanh table computed here.
#pragma once

#include <cmath>
#include <vector>

#include "iir6_reference.h"

namespace crunch_test {

using ::Filter6;

// Each call returns a fresh filter, so every Reference member built from it keeps its own history;
// the coefficients are float, like the values passed through them.
inline Filter6<float> twice() {
    return {
        {0.00270728534f, 0.016243713f, 0.0406092815f, 0.0541457087f, 0.0406092815f, 0.016243713f,
         0.00270728534f},
        {1.0f, -2.88812566f, 4.74208641f, -4.93204021f, 3.40119147f, -1.46541333f, 0.317203939f}};
}
// The four-times filter keeps its coefficients and arithmetic in double; its outputs are narrowed
// to float where they are used.
inline Filter6<double> fourTimes() {
    return {{5.0147677136461438e-05, 0.00030088606281876863, 0.00075221515704692156,
             0.0010029535427292288, 0.00075221515704692156, 0.00030088606281876863,
             5.0147677136461438e-05},
            {1.0, -4.8863430254935603, 10.440839689266676, -12.424898405841082, 8.6625995589723725,
             -3.3510176688751123, 0.56195322972932049}};
}

// DC gain of a filter as the caller sees it (0.98 included).
template <class T> double dcGain(const Filter6<T>& f) {
    // At z = 1 the transfer function reduces to the sum of b over the sum of a, so summing the
    // seven coefficients of each gives the DC gain.
    double b = 0, a = 0;
    for (int k = 0; k < 7; ++k)
        b += f.b[k], a += f.a[k];
    return 0.98 * b / a;
}

// Entries 0 to 20000 cover x from −1 to 1; entry 20001 stays 0 and is read only when f = 1, where
// g = 20000, j = 20000 and its weight g − j is 0.
struct TanhTable {
    std::vector<float> t = std::vector<float>(20002, 0.0f);
    TanhTable() {
        for (int i = 0; i <= 20000; ++i) {
            // The step is the float nearest 0.0001, widened, so each point and its tanh are
            // computed in long double and rounded to float once.
            long double x = static_cast<long double>(i) * static_cast<long double>(0.0001f) - 1;
            t[i] = static_cast<float>(tanhl(x));
        }
    }
};

struct Inputs {
    float in, levelEg, modIn, mod, boost, distortion, boostDiv;
};

class Reference {
  public:
    explicit Reference(int mode) : mode_(mode) {}

    // Reassigns a freshly built object with the same mode, clearing every filter history and both
    // previous samples.
    void reset() { *this = Reference(mode_); }

    float operator()(const Inputs& x) {
        const float m = ((x.modIn - 1.0f) * x.mod) + 1.0000001f;
        if (mode_ == 0) return m * (x.levelEg * x.in);
        // Mode 5 upsamples In and Mod in separately, modulates each point, decimates through v2_
        // and keeps the first output; Boost, Distortion and Boost div are ignored.
        if (mode_ == 5) {
            float first = 0;
            for (int i = 1; i <= 2; ++i) {
                float u = u2_(prevIn_ + i * 0.5f * (x.in - prevIn_));
                float v = w2_(prevModIn_ + i * 0.5f * (x.modIn - prevModIn_));
                float o = v2_(((v - 1.0f) * x.mod + 1.0000001f) * (u * x.levelEg));
                if (i == 1) first = o;
            }
            prevIn_ = x.in;
            prevModIn_ = x.modIn;
            return first;
        }
        const bool soft = mode_ == 1 || mode_ == 3;
        const int n = mode_ <= 2 ? 2 : 4;
        const float d = m * (x.in * x.boost * x.levelEg);
        float first = 0;
        for (int i = 1; i <= n; ++i) {
            // Linear steps from the previous drive to this one: with prevIn_ 0, d 1 and n 4 the
            // points are 0.25, 0.5, 0.75 and 1.
            float point = prevIn_ + i * ((d - prevIn_) * (n == 2 ? 0.5f : 0.25f));
            float e = n == 2 ? u2_(point) : static_cast<float>(u4_(point));
            float f = e > 1.0f ? 1.0f : e >= -1.0f ? e : -1.0f; // NaN looked up as -1
            float g = (f + 1.0f) * 10000.0f;
            // After the clamp, g lies in 0..20000, so j + 1 stays inside the table.
            int j = static_cast<int>(g);
            float t = tanh_.t[j] + (tanh_.t[j + 1] - tanh_.t[j]) * (g - j);
            // Left unsimplified: in float, adding e and subtracting it again can round differently
            // from the bare product.
            float s = soft ? e + x.distortion * (((t - e) * std::fabs(f) + e) - e)
                           : e + x.distortion * (t - e);
            float o = n == 2 ? v2_(s) : static_cast<float>(v4_(s));
            if (i == 1) first = o;
        }
        prevIn_ = d;
        // "Boost div" within ±0.001 of zero, or NaN, divides as ±0.001.
        float div = x.boostDiv;
        // Zero, negative zero and NaN all fail the sign test and become +0.001.
        if (!(std::fabs(div) >= 0.001f)) div = div < 0.0f ? -0.001f : 0.001f;
        return first / div;
    }

  private:
    // Static, so the table is built once and shared by every Reference.
    static inline const TanhTable tanh_;
    int mode_;
    float prevIn_ = 0, prevModIn_ = 0;
    Filter6<float> u2_ = twice(), w2_ = twice(), v2_ = twice();
    Filter6<double> u4_ = fourTimes(), v4_ = fourTimes();
};

} // namespace crunch_test
