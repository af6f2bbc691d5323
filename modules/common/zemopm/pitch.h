// The oscillators' pitch law: 1 V per octave, 5 V = 440 Hz, as a phase increment in table
// samples per sample, tabulated per millivolt so no power function runs per sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "zemopm/wave_table.h"

namespace zemopm {

inline constexpr int32_t PITCH_LOW_MV = -10000;
inline constexpr int32_t PITCH_HIGH_MV = 10340;
inline constexpr int32_t PITCH_ENTRIES = PITCH_HIGH_MV - PITCH_LOW_MV + 1; // 20341
// Highest pitch played, in volts (about 17740 Hz); the table reaches a little beyond it so
// that the interpolation's right neighbour exists.
inline constexpr float PITCH_TOP_VOLTS = 10.333333f;

inline float zoneWidth() {
    return 1.0f / (12.0f / (120.0f / static_cast<float>(ZONE_COUNT))); // 1/6 V
}

// Fills `table` (PITCH_ENTRIES floats) for `sampleRate`.
inline void buildPitchTable(float* table, float sampleRate) {
    float scale = WAVE_LENGTH_F / sampleRate;
    for (int32_t i = PITCH_LOW_MV; i <= PITCH_HIGH_MV; ++i) {
        float volts = static_cast<float>(i) * 0.001f;
        double hz = std::pow(2.0, static_cast<double>(volts) - 5.0) * 440.0;
        table[i - PITCH_LOW_MV] = static_cast<float>(hz * static_cast<double>(scale));
    }
}

// Pitch state derived from the "Volt in" value; refreshed only when that value changes.
struct Pitch {
    float increment = 0.0f;
    Zone zone;
};

// `in` in buffer units (1.0 = 10 V). Below −10 V (and NaN) the last pitch stays; above the
// top it plays at the top. Returns false when the value was ignored.
inline bool setPitch(Pitch& p, const float* table, float in) {
    if (!(in >= -1.0f)) return false;
    float voltage = 10.0f * in;
    if (voltage >= PITCH_TOP_VOLTS) voltage = PITCH_TOP_VOLTS;
    const float width = zoneWidth();
    const float perZone = 1.0f / width;
    const float top = 10.0f - width; // zone 59 plays alone from here
    float position = voltage * perZone;
    float index = std::trunc(position);
    p.zone.zoneWeight = position - index;
    if (!(voltage < top)) index = std::trunc(top * perZone);
    p.zone.zoneBase =
        voltage < 0.0f ? static_cast<float>(LEAD_LENGTH)
                       : static_cast<float>(LEAD_LENGTH) + static_cast<float>(WAVE_LENGTH) * index;
    p.zone.twoZones = voltage >= 0.0f && voltage < top;
    float m = voltage * 1000.0f + 10000.0f;
    int32_t k = static_cast<int32_t>(m);
    p.increment = table[k] + (table[k + 1] - table[k]) * (m - static_cast<float>(k));
    return true;
}

// Whole samples per millisecond, at least 1 so a restart fade always has a finite step.
inline int32_t samplesPerMs(float sampleRate) {
    float s = sampleRate * 0.001f;
    if (!(s >= 1.0f)) return 1;
    if (s >= 1.0e6f) return 1000000;
    return static_cast<int32_t>(s);
}

} // namespace zemopm
