// The pitch and the phase-modulation and pulse-width offsets of every sample of a span, worked
// out four samples at a time ahead of the sample loop, bit for bit as the per-sample refreshes
// give them: a value is recomputed where its input differs from the last one taken, and a
// pitch input below −10 V (or NaN) keeps the last pitch. A noisy input changes every sample, and
// refreshing it sample by sample, with its table read and its tests, costs several times what
// the oscillator costs.
//
// Once a value is known to be what its last input gives ("fresh"), a lane whose input compares
// equal to the one before may take what its own input gives (equal inputs give equal values,
// +0 and −0 included), so four lanes go without a test. Priming, or choosing a routine (the
// pulse-width offset depends on the waveform), makes them stale, and the next change goes the
// per-sample way.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "zemopm/pitch.h"
#include "zemopm/wave_table.h"

namespace zemopm {

inline constexpr int32_t SPAN = 64;

// Per-sample values of one span.
struct Span {
    alignas(16) float increment[SPAN];
    alignas(16) float zoneBase[SPAN];
    alignas(16) float zoneWeight[SPAN];
    alignas(16) int32_t twoZones[SPAN]; // all bits set or 0
    alignas(16) float pmOffset[SPAN];
    alignas(16) float pwOffset[SPAN];
    alignas(16) float y1[SPAN]; // "PW Mod" + 1
};

// Bits of Controls::fresh.
inline constexpr uint8_t FRESH_PITCH = 1, FRESH_PM = 2, FRESH_PW = 4;

// What the refreshes keep from sample to sample.
struct Controls {
    Pitch pitch;
    float lastVolt, lastPm, lastPw;
    float pmOffset, pwOffset;
    uint8_t fresh;

    // One sample's refreshes, as the per-sample loops do them, into lane k of the span.
    template <Wave W, bool PhaseMod>
    void refreshOne(Span& s, int32_t k, const float* table, float v, float x, float y) {
        if (v != lastVolt && setPitch(pitch, table, v)) {
            lastVolt = v;
            fresh |= FRESH_PITCH;
        }
        s.increment[k] = pitch.increment;
        s.zoneBase[k] = pitch.zone.zoneBase;
        s.zoneWeight[k] = pitch.zone.zoneWeight;
        s.twoZones[k] = pitch.zone.twoZones ? -1 : 0;
        if constexpr (PhaseMod) {
            if (x != lastPm) {
                lastPm = x;
                pmOffset = phaseModOffset(x);
                fresh |= FRESH_PM;
            }
            s.pmOffset[k] = pmOffset;
            if constexpr (twoReadsOf(W)) {
                if (y != lastPw) {
                    lastPw = y;
                    pwOffset = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
                    fresh |= FRESH_PW;
                }
                s.pwOffset[k] = pwOffset;
                s.y1[k] = y + 1.0f;
            }
        }
    }

    // Fills the first n (at most SPAN) samples of `s` from the inputs.
    template <Wave W, bool PhaseMod>
    [[gnu::always_inline]] inline void fill(Span& s, const float* table, const float* volt,
                                            const float* pm, const float* pw, int32_t n);
};

namespace lanes {

// std::trunc on values of magnitude below 2^31, keeping the sign of a zero result.
inline __m128 trunc(__m128 x) {
    const __m128 sign = _mm_and_ps(x, _mm_set1_ps(-0.0f));
    return _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), sign);
}

// Interpolated reads table[k] + (table[k + 1] − table[k])·(m − k), k = (int)m, m ≥ 0.
inline __m128 readAt(const float* table, __m128 m) {
    const __m128i j = _mm_cvttps_epi32(m);
    const __m128 frac = _mm_sub_ps(m, _mm_cvtepi32_ps(j));
    __m128 a, b;
    detail::gatherPairs(table, j, a, b);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));
}

// phaseModOffset on four values.
inline __m128 phaseModOffset(__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128 half = _mm_set1_ps(0.5f);
    return _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(half, x), half), _mm_set1_ps(WAVE_LENGTH_F));
}

// pulseWidthOffset on four values.
inline __m128 pulseWidthOffset(__m128 y) {
    y = _mm_and_ps(y, _mm_cmpord_ps(y, y));
    y = _mm_max_ps(_mm_min_ps(y, _mm_set1_ps(0.99f)), _mm_set1_ps(-0.99f));
    const __m128 half = _mm_set1_ps(0.5f);
    return _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(half, y), half), _mm_set1_ps(WAVE_LENGTH_F));
}

} // namespace lanes

template <Wave W, bool PhaseMod>
[[gnu::always_inline]] inline void Controls::fill(Span& s, const float* table, const float* volt,
                                                  const float* pm, const float* pw, int32_t n) {
    constexpr bool twoReads = twoReadsOf(W);
    constexpr uint8_t needed =
        FRESH_PITCH | (PhaseMod ? FRESH_PM : 0) | (PhaseMod && twoReads ? FRESH_PW : 0);
    const float width = zoneWidth();
    const float perZone = 1.0f / width;
    const float top = 10.0f - width;
    // Where the top zone plays alone the index stays at that zone's (an index never exceeds it
    // below `top`, never falls short of it above), and below 0 V the base is zone 0's.
    const __m128 topIndex = _mm_set1_ps(std::trunc(top * perZone));
    // The scalar state is that after sample k − 1 unless four lanes ran since.
    bool settled = true;
    auto settle = [&](int32_t at) {
        pitch.increment = s.increment[at - 1];
        pitch.zone = {s.zoneBase[at - 1], s.zoneWeight[at - 1], s.twoZones[at - 1] != 0};
        lastVolt = volt[at - 1];
        if constexpr (PhaseMod) {
            lastPm = pm[at - 1];
            pmOffset = s.pmOffset[at - 1];
            if constexpr (twoReads) {
                lastPw = pw[at - 1];
                pwOffset = s.pwOffset[at - 1];
            }
        }
        settled = true;
    };
    auto allPitches = [&](int32_t at) {
        const __m128 v = _mm_loadu_ps(volt + at);
        return _mm_movemask_ps(_mm_cmpge_ps(v, _mm_set1_ps(-1.0f))) == 0xF;
    };
    // Four samples whose values are all fresh and pitches.
    auto four = [&](int32_t k) {
        const __m128 v = _mm_loadu_ps(volt + k);
        const __m128 voltage =
            _mm_min_ps(_mm_mul_ps(_mm_set1_ps(10.0f), v), _mm_set1_ps(PITCH_TOP_VOLTS));
        const __m128 position = _mm_mul_ps(voltage, _mm_set1_ps(perZone));
        const __m128 index = lanes::trunc(position);
        const __m128 zoneIndex = _mm_max_ps(_mm_min_ps(index, topIndex), _mm_setzero_ps());
        const __m128 m =
            _mm_add_ps(_mm_mul_ps(voltage, _mm_set1_ps(1000.0f)), _mm_set1_ps(10000.0f));
        _mm_store_ps(s.increment + k, lanes::readAt(table, m));
        _mm_store_ps(s.zoneBase + k, _mm_add_ps(_mm_set1_ps(static_cast<float>(LEAD_LENGTH)),
                                                _mm_mul_ps(_mm_set1_ps(WAVE_LENGTH_F), zoneIndex)));
        _mm_store_ps(s.zoneWeight + k, _mm_sub_ps(position, index));
        _mm_store_si128(reinterpret_cast<__m128i*>(s.twoZones + k),
                        _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(voltage, _mm_setzero_ps()),
                                                    _mm_cmplt_ps(voltage, _mm_set1_ps(top)))));
        if constexpr (PhaseMod) {
            _mm_store_ps(s.pmOffset + k, lanes::phaseModOffset(_mm_loadu_ps(pm + k)));
            if constexpr (twoReads) {
                const __m128 y = _mm_loadu_ps(pw + k);
                const __m128 y1 = _mm_add_ps(y, _mm_set1_ps(1.0f));
                _mm_store_ps(s.y1 + k, y1);
                _mm_store_ps(s.pwOffset + k, lanes::pulseWidthOffset(W == Wave::TrSw ? y1 : y));
            }
        }
    };
    int32_t k = 0;
    if ((fresh & needed) == needed) {
        for (; k + 4 <= n && allPitches(k); k += 4)
            four(k);
        settled = k == 0;
    }
    while (k < n) {
        if (k + 4 <= n && (fresh & needed) == needed && allPitches(k)) {
            four(k);
            settled = false;
            k += 4;
            continue;
        }
        // The last few samples, a pitch input that holds the pitch, or stale values: one at a
        // time.
        if (!settled) settle(k);
        const int32_t end = k + 4 < n ? k + 4 : n;
        for (; k < end; ++k)
            refreshOne<W, PhaseMod>(s, k, table, volt[k], PhaseMod ? pm[k] : 0.0f,
                                    twoReads ? pw[k] : 0.0f);
    }
    if (!settled) settle(n);
}

} // namespace zemopm
