// Four samples at a time of the scalar pieces in stages.h, bit for bit: the same operations in
// the same order, each lane rounding as the scalar does. For coefficients that a moving control
// recomputes at every sample, worked out ahead of the filter loop.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zemofilter::lanes {

// limitIndex: NaN and values below lo give lo, values above hi give hi.
inline __m128 limitIndex(__m128 v, float lo, float hi) {
    const __m128 upper = _mm_min_ps(_mm_set1_ps(hi), v);  // hi where v > hi, else v (NaN too)
    const __m128 keep = _mm_cmpge_ps(v, _mm_set1_ps(lo)); // false for NaN
    return _mm_or_ps(_mm_and_ps(keep, upper), _mm_andnot_ps(keep, _mm_set1_ps(lo)));
}

// readAt at four positions already scaled to entries and inside the table.
inline __m128 readAt(const float* table, __m128 x) {
    const __m128i j = _mm_cvttps_epi32(x);
    const __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
    const __m128 a = _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
    const __m128 b =
        _mm_setr_ps(table[at[0] + 1], table[at[1] + 1], table[at[2] + 1], table[at[3] + 1]);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));
}

// lookup: cutoff tables, one entry per millivolt.
inline __m128 lookup(const float* table, __m128 v) {
    return readAt(table, _mm_mul_ps(v, _mm_set1_ps(10000.0f)));
}

// A value that stays below a limit: the limit where v > limit, else v (NaN passes).
inline __m128 atMost(__m128 v, float limit) {
    return _mm_min_ps(_mm_set1_ps(limit), v);
}

// A value that stays above a limit: the limit where v < limit, else v (NaN passes).
inline __m128 atLeast(__m128 v, float limit) {
    return _mm_max_ps(_mm_set1_ps(limit), v);
}

// True when no lane is zero: a control at exactly 0 V (of either sign) goes the per-sample way,
// where the cache compares +0 and −0 equal and keeps the coefficients of the first.
inline bool noZero(const float* x, int32_t n) {
    __m128 zero = _mm_setzero_ps();
    for (int32_t k = 0; k < n; k += 4)
        zero = _mm_or_ps(zero, _mm_cmpeq_ps(_mm_loadu_ps(x + k), _mm_setzero_ps()));
    return _mm_movemask_ps(zero) == 0;
}

} // namespace zemofilter::lanes
