// A restart that crossfades: a second voice starts (at phase 0 for a gate, at the phase a master
// implies for a sync) and takes over from the running one within a few samples or milliseconds;
// when the old voice's weight reaches 0 the new phase becomes the main phase.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zemopm {

inline constexpr float NO_FADE = -1.0f;

// The old voice's value m against the restarted voice's r.
inline float fadeMix(float m, float r, float fade) {
    return r + (m - r) * fade;
}

// The same on every lane, rounding as the scalar form does.
inline __m128 fadeMix(__m128 m, __m128 r, float fade) {
    return _mm_add_ps(r, _mm_mul_ps(_mm_sub_ps(m, r), _mm_set1_ps(fade)));
}

// After the sample: one step down, or hand the phase over once the weight reached 0 (the last
// crossfaded sample is the first whose weight is at or below 0).
inline void fadeAdvance(float& fade, float fadeStep, float fadePhase, float& mainPhase) {
    if (fade > 0.0f && fade <= 1.0f) {
        fade -= fadeStep;
    } else {
        mainPhase = fadePhase;
        fade = NO_FADE;
    }
}

struct RestartFade {
    float fadePhase = 0.0f; // the restarted voice, in table samples
    float fade = NO_FADE;   // weight of the old voice; NO_FADE when none runs
    float fadeStep = 0.0f;

    // A gate restart at phase 0; `lengthTenthsMs` is the "Gate On" value: 10, 50, 150 for 1,
    // 5, 15 ms.
    void start(int32_t lengthTenthsMs, int32_t samplesPerMs) {
        int64_t samples = static_cast<int64_t>(lengthTenthsMs) * samplesPerMs;
        startAt(0.0f, 10.0f / static_cast<float>(samples));
    }
    // A restart at `phase` (table samples) that takes 1 / `step` samples.
    void startAt(float phase, float step) {
        fadePhase = phase;
        fade = 1.0f;
        fadeStep = step;
    }
};

} // namespace zemopm
