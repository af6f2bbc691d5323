#include "curves.h"

#include <cmath>

namespace envelo {

namespace {

constexpr float kHalfPi = 1.5707964f; // pi/2 rounded to single precision

float sine(float x) {
    return static_cast<float>(std::sin(static_cast<double>(x)));
}

float exponential(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
}

// A soft rational knee; u is its first pass, the entry a second pass over u.
float rationalKnee(float x) {
    const float u = (std::fabs(x) + 1.0f) * (1.6f * x) / (3.0f * x * (1.6f * x) + 1.0f);
    return (std::fabs(u * 0.33333334f) + 1.0f) * (1.89f * u) / (3.0f * u * (1.6f * u) + 1.0f);
}

float entry(int32_t curve, float x) {
    switch (curve) {
    case 0: // steeper exponential-like rise, scaled back to end near 1
        return (2.0f * x - sine(x * kHalfPi * 1.27f)) * 0.919f;
    case 1:
        return 2.0f * x - sine(x * kHalfPi);
    case 3:
        return sine(x * kHalfPi);
    case 4:
        return rationalKnee(x);
    case 5: // about 39 dB of range, offset so that it starts just below 0
        return exponential(4.462f * x - 4.45f) - 0.0117f;
    case 6: // about 100 dB: never reaches 0
        return exponential(11.5f * x - 11.5f);
    default:
        return 0.0f;
    }
}

} // namespace

const char16_t* curveTableName(int32_t curve) {
    switch (curve) {
    case 0:
        return u"Shaper_Exp+";
    case 1:
        return u"Shaper_Exp";
    case 3:
        return u"Shaper_Exp_Inv";
    case 4:
        return u"Shaper_Exp_Inv+";
    case 5:
        return u"Shaper_SE_Db";
    case 6:
        return u"Shaper_SE_Db+";
    default:
        return nullptr;
    }
}

void fillCurveTable(int32_t curve, float* table) {
    for (int32_t i = 0; i < kTablePoints; ++i)
        table[i] = entry(curve, static_cast<float>(i) * 0.0001f);
}

} // namespace envelo
