// The oscilloscope's capture arithmetic: how long a capture is and how a sample becomes a byte.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TRACER_SSE2 1
#else
#define TRACER_SSE2 0
#endif

namespace tracer {

inline constexpr int32_t kCaptureBytes = 4800; // the longest capture, one byte per sample
inline constexpr int32_t kShortestCapture = 11;

// Samples per capture for a Time input (buffer units: 1.0 = 10 V = 10 ms): the truncation of
// time x samplesPerMs x 10, at or below 11 giving 11 (NaN too), at or above 4800 giving 4800.
inline int32_t captureLength(float time, float samplesPerMs) {
    const float samples = time * samplesPerMs * 10.0f;
    if (!(samples >= 12.0f)) return kShortestCapture;
    if (samples >= 4800.0f) return kCaptureBytes;
    return static_cast<int32_t>(samples);
}

// One signed byte per sample: the truncation of x x 127 limited to -127..127; NaN reads as 0
// (the centre line).
inline int8_t captureByte(float x) {
    float v = x * 127.0f;
    v = v == v ? v : 0.0f;
    v = v < 127.0f ? v : 127.0f;
    v = v > -127.0f ? v : -127.0f;
    return static_cast<int8_t>(static_cast<int32_t>(v));
}

inline void captureBytes(const float* in, int8_t* out, int32_t count) {
    int32_t k = 0;
#if TRACER_SSE2
    // Sixteen at a time, the same arithmetic: the limits make the saturating packs exact.
    const __m128 scale = _mm_set1_ps(127.0f), hi = _mm_set1_ps(127.0f), lo = _mm_set1_ps(-127.0f);
    for (; k + 16 <= count; k += 16) {
        __m128i q[4];
        for (int j = 0; j < 4; ++j) {
            __m128 v = _mm_mul_ps(_mm_loadu_ps(in + k + 4 * j), scale);
            v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
            v = _mm_max_ps(_mm_min_ps(v, hi), lo);
            q[j] = _mm_cvttps_epi32(v);
        }
        const __m128i bytes =
            _mm_packs_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
    }
#endif
    for (; k < count; ++k)
        out[k] = captureByte(in[k]);
}

} // namespace tracer
