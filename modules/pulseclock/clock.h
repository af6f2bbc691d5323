// The clock's phase against the beat grid. Host-free: phases are in cycles, positions in beats.
#pragma once

#include <cmath>
#include <cstdint>

namespace pulseclock {

// Beats per cycle: -d for d < 0, 8 for d = 0, 1/d for d > 0 (single precision).
inline float cycleLength(int32_t division) {
    if (division < 0) return -static_cast<float>(division);
    if (division == 0) return 8.0f;
    return 1.0f / static_cast<float>(division);
}

// Cycles per sample, computed in single precision. 0 stands for "no usable step": a tempo of 0
// or below, or non-finite; a step beyond half a cycle (an edge every sample) is held there.
inline double phaseStep(float tempo, float sampleRate, int32_t division) {
    const float step = tempo / (sampleRate * cycleLength(division) * 60.0f);
    if (!(step > 0.0f) || !std::isfinite(step)) return 0.0;
    return step > 0.5f ? 0.5 : static_cast<double>(step);
}

// Where in its cycle the beat grid is at a song position: the fraction of position / cycle
// length. Short cycles take the position's fraction first, so large positions keep it.
inline double gridPhase(float position, int32_t division) {
    const float c = cycleLength(division);
    if (c >= 1.0f) {
        const double q = static_cast<double>(position / c);
        return q - std::floor(q);
    }
    const float fraction = position - std::floor(position);
    const float q = fraction / c;
    return static_cast<double>(q - std::floor(q));
}

// The clock's phase error against the grid, -0.5..0.5 cycles.
inline double phaseError(double phase, float position, int32_t division) {
    double e = phase - gridPhase(position, division);
    if (e > 0.5)
        e -= 1.0;
    else if (e < -0.5)
        e += 1.0;
    return e;
}

} // namespace pulseclock
