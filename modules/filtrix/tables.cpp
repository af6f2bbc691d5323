#include "tables.h"

#include <cmath>

#include "zemofilter/cutoff_tables.h"

namespace filtrix {

using namespace zemofilter;

namespace {

// The high-pass polynomial is only a pole inside the unit circle for v (the distance from half
// the sample rate, 1 at 0 Hz) within about 0..0.99975. Far from 44.1/48 kHz the table would
// leave that: above half the rate at low rates, and near 0 Hz at 96 kHz and more. These limits
// lie outside everything 44.1 and 48 kHz produce, so those tables stay exact.
constexpr float kHighPassVMin = 0.1f;
constexpr float kHighPassVMax = 0.9995f;

} // namespace

void fillPitchGroup(const Tables& t, float sampleRate) {
    const float sr = sampleRate;
    for (int32_t i = 0; i <= kPitchLast; ++i) {
        const float f = 440.0f * exp2f64((static_cast<float>(i) * 0.001f - 0.152999f) - 5.0f);

        const float w = (1.0f / sr) * (2.0f * f);
        const float ok0 = (3.516399f * w - (0.52505f * w) * w) - 1.0f;
        t.ok0[i] = ok0;
        const float h = (ok0 + 1.0f) * 0.5f;
        t.os0[i] = expf64((1.449986f - h) * 1.229991f) - 0.930001f;
        t.osloo1[i] = expf64(3.15f - h * 1.75f);

        float v = ((sr * 0.5f - f) * 2.0f) * (1.0f / sr);
        if (v < kHighPassVMin) v = kHighPassVMin;
        if (v > kHighPassVMax) v = kHighPassVMax;
        t.ohp[i] = (3.6f * v - (1.5999f * v) * v) - 1.0f;

        const float u = (1.0f / (2.0f * sr)) * (2.0f * f);
        const float ok2 = (3.516399f * u - (0.52505f * u) * u) - 1.0f;
        t.ok0x2[i] = ok2;
        const float h2 = (ok2 + 1.0f) * 0.5f;
        t.oslo0[i] = expf64((h2 * 0.5f - 0.78f) * -2.2f) - 1.3f;
        t.oslo1[i] = expf64(3.15f - h2 * 1.75f);
    }
}

void fillThreeStageGroup(const Tables& t, float sampleRate) {
    const float sr = sampleRate;
    for (int32_t i = 0; i <= kThreeStageLast; ++i) {
        const float tv = static_cast<float>(i) * 0.001f - 0.4f;
        // The curve bends the top of the range; the exponent stays within 0..10 V.
        float e = (tv - 9.1f) * 0.093f + tv;
        if (e > 10.0f) e = 10.0f;
        if (e < 0.0f) e = 0.0f;
        const float f = 440.0f * exp2f64(e - 5.0f);
        float g = (20.8f - (tv * 2.0f - 7.8f)) * 0.102f;
        if (g < 0.0f) g = 0.0f;

        const float w = (1.0f / sr) * (2.0f * f);
        const float k = (3.2f * w - (0.71f * w) * w) - 0.9987f;
        t.ok18[i] = k;
        t.or18[i] = expf64(3.15f - ((k + 1.0f) * 0.5f) * 1.75f) * g;

        const float u = (1.0f / (2.0f * sr)) * (2.0f * f);
        const float k2 = (3.2f * u - (0.71f * u) * u) - 0.9987f;
        t.ok18x2[i] = k2;
        t.or18x2[i] = expf64(3.15f - ((k2 + 1.0f) * 0.5f) * 1.75f) * g;
    }
}

void fillTanh(float* table) {
    for (int32_t i = 0; i <= kTanhLast; ++i)
        table[i] = static_cast<float>(
            std::tanh(static_cast<double>(static_cast<float>(i) * 0.0001f - 1.0f)));
}

void fillStateVariableGroup(const Tables& t, float sampleRate) {
    const float sr = sampleRate;
    for (int32_t i = 0; i <= CUTOFF_LAST; ++i) {
        t.svVolt[i] = svFrequency((cutoffHz(i) * 3.1415927f) * (1.0f / sr));
        t.svRes[i] = svResLimit(i);
    }
}

} // namespace filtrix
