// The shared wave table: 60 band-limited zones of one 2048-sample cycle each, behind a lead
// area that carries the file header, and what the oscillators do to read it.
#pragma once

#include <cmath>
#include <cstdint>

namespace zemopm {

inline constexpr int32_t WAVE_LENGTH = 2048;     // samples per zone = phase range
inline constexpr float WAVE_LENGTH_F = 2048.0f;
inline constexpr int32_t ZONE_COUNT = 60;        // one per two semitones, 0 to 10 V
inline constexpr int32_t LEAD_LENGTH = 4360;     // header (8) and the rest of the lead area
inline constexpr int32_t HEADER_LENGTH = 8;
inline constexpr int32_t FORMAT_INDEX = 3;       // header element holding the format number
inline constexpr int32_t FORMAT_NUMBER = 2;
inline constexpr int32_t FILE_ELEMENTS = LEAD_LENGTH + WAVE_LENGTH * ZONE_COUNT; // 127240
// Sixteen spare elements let an interpolating read at phase 2048 of the top zone stay inside.
inline constexpr int32_t TABLE_ELEMENTS = FILE_ELEMENTS + 16;                     // 127256

inline constexpr const char* SINE_TABLE = "ZEMO-OSC-ZEMOPM-sine";
inline constexpr const char* SAW_TABLE = "ZEMO-OSC-ZEMOPM-saw";
inline constexpr const char* TRI_TABLE = "ZEMO-OSC-ZEMOPM-tri";

// Brings a phase into (0, 2048]: subtract a cycle if at or past the end, then add one if at or
// below 0. Written as selects because read positions under phase modulation wrap at random and
// a branch would mispredict. A phase that steps more than a cycle (top pitch at low sample
// rates) or offsets that add up past a cycle take the rare second pass, so a read never leaves
// its zone; whenever one wrap suffices the result is that of the single wrap.
inline float wrapFar(float x) {
    x = std::fmod(x, WAVE_LENGTH_F); // exact
    return x <= 0.0f ? x + WAVE_LENGTH_F : x;
}

inline float wrapPhase(float x) {
    x = x >= WAVE_LENGTH_F ? x - WAVE_LENGTH_F : x;
    x = x <= 0.0f ? x + WAVE_LENGTH_F : x;
    if (x > WAVE_LENGTH_F || x <= 0.0f) [[unlikely]]
        x = wrapFar(x);
    return x;
}

// A read position: a phase in (0, 2048] plus offsets in [−2048, 0] (phase modulation, and pulse
// width for the second read), so at most two cycles below the table. Two adds give exactly what
// wrapPhase gives on that range, without its tests for the rare far cases.
inline float wrapRead(float x) {
    x = x <= 0.0f ? x + WAVE_LENGTH_F : x;
    return x <= 0.0f ? x + WAVE_LENGTH_F : x;
}

// Where in the table a pitch reads: the lower zone's first index and the weight toward the
// zone above; `twoZones` false below 0 V and in the top zone, where one zone plays alone.
struct Zone {
    float zoneBase = static_cast<float>(LEAD_LENGTH);
    float zoneWeight = 0.0f;
    bool twoZones = false;
};

// Interpolated read at phase q in (0, 2048] of table t.
inline float readOneZone(const float* t, float base, float q) {
    float x = q + base;
    int32_t j = static_cast<int32_t>(x);
    float f = x - static_cast<float>(j);
    return t[j] + (t[j + 1] - t[j]) * f;
}

inline float readTwoZones(const float* t, float base, float weight, float q) {
    float x = q + base;
    int32_t j = static_cast<int32_t>(x);
    float f = x - static_cast<float>(j);
    float lower = t[j] + (t[j + 1] - t[j]) * f;
    float upper = t[j + WAVE_LENGTH] + (t[j + WAVE_LENGTH + 1] - t[j + WAVE_LENGTH]) * f;
    return lower + (upper - lower) * weight;
}

inline float readZone(const float* t, const Zone& z, float q) {
    return z.twoZones ? readTwoZones(t, z.zoneBase, z.zoneWeight, q) : readOneZone(t, z.zoneBase, q);
}

// "Phase Mod" in buffer units (±1 = ±10 V) to a phase offset in [−2048, 0]: +10 V is no shift,
// 0 V half a cycle. NaN counts as 0 V.
inline float phaseModOffset(float in) {
    float x = in == in ? in : 0.0f;
    if (x < -1.0f) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    return (0.5f * x - 0.5f) * WAVE_LENGTH_F;
}

// Pulse width term (already shifted by +1 for the tri/saw morph) to an offset; kept inside
// ±0.99 so the two reads never coincide. NaN counts as 0.
inline float pulseWidthOffset(float y) {
    if (!(y == y)) y = 0.0f;
    if (y >= 0.99f) y = 0.99f;
    if (y <= -0.99f) y = -0.99f;
    return (0.5f * y - 0.5f) * WAVE_LENGTH_F;
}

} // namespace zemopm
