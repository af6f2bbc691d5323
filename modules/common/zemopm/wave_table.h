// The shared wave table: 60 band-limited zones of one 2048-sample cycle each, behind a lead
// area that carries the file header, and what the oscillators do to read it.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zemopm {

inline constexpr int32_t WAVE_LENGTH = 2048; // samples per zone = phase range
inline constexpr float WAVE_LENGTH_F = 2048.0f;
inline constexpr int32_t ZONE_COUNT = 60;    // one per two semitones, 0 to 10 V
inline constexpr int32_t LEAD_LENGTH = 4360; // header (8) and the rest of the lead area
inline constexpr int32_t HEADER_LENGTH = 8;
inline constexpr int32_t FORMAT_INDEX = 3; // header element holding the format number
inline constexpr int32_t FORMAT_NUMBER = 2;
inline constexpr int32_t FILE_ELEMENTS = LEAD_LENGTH + WAVE_LENGTH * ZONE_COUNT; // 127240
// Sixteen spare elements let an interpolating read at phase 2048 of the top zone stay inside.
inline constexpr int32_t TABLE_ELEMENTS = FILE_ELEMENTS + 16; // 127256

inline constexpr const char* SINE_TABLE = "ZEMO-OSC-ZEMOPM-sine";
inline constexpr const char* SAW_TABLE = "ZEMO-OSC-ZEMOPM-saw";
inline constexpr const char* TRI_TABLE = "ZEMO-OSC-ZEMOPM-tri";

enum class Wave { Sine, TrSw, Saw, Tri, Pw };

// Pw and TrSw read twice per voice: at a and at the pulse-width offset from it.
constexpr bool twoReadsOf(Wave w) {
    return w == Wave::Pw || w == Wave::TrSw;
}

// Brings a phase into (0, 2048]: subtract a cycle if at or past the end, then add one if at or
// below 0. Written as selects because read positions under phase modulation wrap at random and
// a branch would mispredict. A phase that steps more than a cycle (top pitch at low sample
// rates) or offsets that add up past a cycle take the rare second pass, so a read never leaves
// its zone; whenever one wrap suffices the result is that of the single wrap.
inline float wrapFar(float x) {
    x = std::fmod(x, WAVE_LENGTH_F); // exact
    return x <= 0.0f ? x + WAVE_LENGTH_F : x;
}

[[gnu::always_inline]] inline float wrapPhase(float x) {
    x = x >= WAVE_LENGTH_F ? x - WAVE_LENGTH_F : x;
    x = x <= 0.0f ? x + WAVE_LENGTH_F : x;
    if (x > WAVE_LENGTH_F || x <= 0.0f) [[unlikely]]
        x = wrapFar(x);
    return x;
}

// A read position: a phase in (0, 2048] plus offsets in [−2048, 0] (phase modulation, and pulse
// width for the second read), so at most two cycles below the table. Two adds give exactly what
// wrapPhase gives on that range, without its tests for the rare far cases.
[[gnu::always_inline]] inline float wrapRead(float x) {
    x = x <= 0.0f ? x + WAVE_LENGTH_F : x;
    return x <= 0.0f ? x + WAVE_LENGTH_F : x;
}

// The same through a mask instead of a branch, for offsets that move with the audio: phase
// modulation puts x on either side of 0 at random (adding +0 leaves every x > 0 as it was).
[[gnu::always_inline]] inline float wrapReadFlat(float x) {
    const __m128 length = _mm_set_ss(WAVE_LENGTH_F);
    const __m128 zero = _mm_setzero_ps();
    __m128 v = _mm_set_ss(x);
    v = _mm_add_ss(v, _mm_and_ps(_mm_cmple_ss(v, zero), length));
    return _mm_cvtss_f32(_mm_add_ss(v, _mm_and_ps(_mm_cmple_ss(v, zero), length)));
}

// Where in the table a pitch reads: the lower zone's first index and the weight toward the
// zone above; `twoZones` false below 0 V and in the top zone, where one zone plays alone.
struct Zone {
    float zoneBase = static_cast<float>(LEAD_LENGTH);
    float zoneWeight = 0.0f;
    bool twoZones = false;
};

// Interpolated read at phase q in (0, 2048] of table t.
[[gnu::always_inline]] inline float readOneZone(const float* t, float base, float q) {
    float x = q + base;
    int32_t j = static_cast<int32_t>(x);
    float f = x - static_cast<float>(j);
    return t[j] + (t[j + 1] - t[j]) * f;
}

[[gnu::always_inline]] inline float readTwoZones(const float* t, float base, float weight,
                                                 float q) {
    float x = q + base;
    int32_t j = static_cast<int32_t>(x);
    float f = x - static_cast<float>(j);
    float lower = t[j] + (t[j + 1] - t[j]) * f;
    float upper = t[j + WAVE_LENGTH] + (t[j + WAVE_LENGTH + 1] - t[j + WAVE_LENGTH]) * f;
    return lower + (upper - lower) * weight;
}

[[gnu::always_inline]] inline float readZone(const float* t, const Zone& z, float q) {
    return z.twoZones ? readTwoZones(t, z.zoneBase, z.zoneWeight, q)
                      : readOneZone(t, z.zoneBase, q);
}

// For loops that already know which case the pitch is in, so the test leaves the loop.
template <bool TwoZones>
[[gnu::always_inline]] inline float readZoneAs(const float* t, float base, float weight, float q) {
    if constexpr (TwoZones)
        return readTwoZones(t, base, weight, q);
    else
        return readOneZone(t, base, q);
}

// wrapRead on every lane. Adding a masked 0 leaves a positive lane exactly as it was, so this
// is the select without its two extra operations.
inline __m128 wrapRead(__m128 x) {
    const __m128 length = _mm_set1_ps(WAVE_LENGTH_F);
    const __m128 zero = _mm_setzero_ps();
    x = _mm_add_ps(x, _mm_and_ps(_mm_cmple_ps(x, zero), length));
    return _mm_add_ps(x, _mm_and_ps(_mm_cmple_ps(x, zero), length));
}

namespace detail {
// Two adjacent elements as the low half of a vector; memcpy keeps the access well-defined.
inline double loadTwo(const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// The interpolation of two reads at `pa` and `pb` with fractions in f's lanes 0 and 1.
template <bool TwoZones>
inline __m128 interpolatePair(const float* pa, const float* pb, __m128 f, float weight) {
    if constexpr (TwoZones) {
        __m128 ac = _mm_castpd_ps(_mm_set_pd(loadTwo(pa + WAVE_LENGTH), loadTwo(pa)));
        __m128 bd = _mm_castpd_ps(_mm_set_pd(loadTwo(pb + WAVE_LENGTH), loadTwo(pb)));
        __m128 lo =
            _mm_shuffle_ps(ac, bd, _MM_SHUFFLE(2, 0, 2, 0)); // a lower, a upper, b lower, b upper
        __m128 hi = _mm_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 1, 3, 1));
        __m128 ff = _mm_unpacklo_ps(f, f);
        __m128 r = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), ff));
        __m128 lower = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 upper = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(upper, lower), _mm_set1_ps(weight)));
    } else {
        __m128 ab = _mm_castpd_ps(_mm_set_pd(loadTwo(pb), loadTwo(pa)));
        __m128 lo = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 hi = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), f));
    }
}
} // namespace detail

// Two reads at once, lane 0 from `ta` at q's lane 0 and lane 1 from `tb` at q's lane 1, in the
// same zone(s); each lane rounds exactly as readOneZone / readTwoZones does. Shares the
// conversions and the interpolation arithmetic between the reads.
template <bool TwoZones>
inline __m128 readZonePair(const float* ta, const float* tb, float base, float weight, __m128 q) {
    __m128 x = _mm_add_ps(q, _mm_set1_ps(base));
    __m128i j = _mm_cvttps_epi32(x);
    __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    // Positions are positive, so both indices come out of one 64-bit move without extension.
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(j));
    return detail::interpolatePair<TwoZones>(ta + static_cast<uint32_t>(both), tb + (both >> 32), f,
                                             weight);
}

// Two such pairs, from q's lanes 0, 1 and 2, 3, sharing the conversions; the second pair's
// results come back in `second`.
template <bool TwoZones>
inline __m128 readZoneQuad(const float* ta, const float* tb, float base, float weight, __m128 q,
                           __m128& second) {
    __m128 x = _mm_add_ps(q, _mm_set1_ps(base));
    __m128i j = _mm_cvttps_epi32(x);
    __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    const uint64_t first2 = static_cast<uint64_t>(_mm_cvtsi128_si64(j));
    const uint64_t last2 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(j, j)));
    second = detail::interpolatePair<TwoZones>(ta + static_cast<uint32_t>(last2),
                                               tb + (last2 >> 32), _mm_movehl_ps(f, f), weight);
    return detail::interpolatePair<TwoZones>(ta + static_cast<uint32_t>(first2),
                                             tb + (first2 >> 32), f, weight);
}

namespace detail {
// table[j] and table[j + 1] at the four indices in j, as `first` and `second`.
inline void gatherPairs(const float* t, __m128i j, __m128& first, __m128& second) {
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(j));
    const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(j, j)));
    const __m128 p01 =
        _mm_castpd_ps(_mm_set_pd(loadTwo(t + (lo >> 32)), loadTwo(t + static_cast<uint32_t>(lo))));
    const __m128 p23 =
        _mm_castpd_ps(_mm_set_pd(loadTwo(t + (hi >> 32)), loadTwo(t + static_cast<uint32_t>(hi))));
    first = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}
} // namespace detail

// Four samples' reads of table t, each lane as readOneZone or readTwoZones at its position q in
// (0, 2048] with its own zone: base, weight, and `two` all bits set where two zones play. Lanes
// of one zone read their upper zone at the lower one's place and keep the lower result.
inline __m128 readZoneLanes(const float* t, __m128 q, __m128 base, __m128 weight, __m128 two) {
    const __m128 x = _mm_add_ps(q, base);
    const __m128i j = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    const __m128i up =
        _mm_add_epi32(j, _mm_and_si128(_mm_castps_si128(two), _mm_set1_epi32(WAVE_LENGTH)));
    __m128 a, b, c, d;
    detail::gatherPairs(t, j, a, b);
    detail::gatherPairs(t, up, c, d);
    const __m128 lower = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
    const __m128 upper = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), f));
    const __m128 both = _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(upper, lower), weight));
    return _mm_or_ps(_mm_and_ps(two, both), _mm_andnot_ps(two, lower));
}

// Four samples' reads of one pitch, each lane as readZoneAs<TwoZones> at its position q.
template <bool TwoZones>
inline __m128 readZoneLanesAs(const float* t, __m128 q, float base, float weight) {
    const __m128 x = _mm_add_ps(q, _mm_set1_ps(base));
    const __m128i j = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    __m128 a, b;
    detail::gatherPairs(t, j, a, b);
    const __m128 lower = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
    if constexpr (!TwoZones) {
        (void)weight;
        return lower;
    } else {
        __m128 c, d;
        detail::gatherPairs(t, _mm_add_epi32(j, _mm_set1_epi32(WAVE_LENGTH)), c, d);
        const __m128 upper = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), f));
        return _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(upper, lower), _mm_set1_ps(weight)));
    }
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
