// A restart that crossfades: a second voice starts at phase 0 and takes over from the running
// one over a few milliseconds; when the old voice's weight reaches 0 the new phase becomes the
// main phase.
#pragma once

#include <cstdint>

#include "zemopm/wave_table.h"

namespace zemopm {

inline constexpr float NO_FADE = -1.0f;

// The old voice's value m against the restarted voice's r.
inline float fadeMix(float m, float r, float fade) {
    return r + (m - r) * fade;
}

// After the sample: one step down, or hand the phase over once the weight reached 0.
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

    // `lengthTenthsMs` is the "Gate On" value: 10, 50, 150 for 1, 5, 15 ms.
    void start(int32_t lengthTenthsMs, int32_t samplesPerMs) {
        fadePhase = 0.0f;
        fade = 1.0f;
        int64_t samples = static_cast<int64_t>(lengthTenthsMs) * samplesPerMs;
        fadeStep = 10.0f / static_cast<float>(samples);
    }
    bool running() const { return fade != NO_FADE; }
    float mix(float m, float r) const { return fadeMix(m, r, fade); }
    void advance(float& mainPhase) { fadeAdvance(fade, fadeStep, fadePhase, mainPhase); }
};

} // namespace zemopm
