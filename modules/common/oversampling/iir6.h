// Sixth-order IIR low-pass in direct form I, the anti-imaging and anti-aliasing filter of the
// oversampling frames. Each user supplies its own coefficient set; the sample type (float or
// double) is the precision of the whole recurrence.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define OVERSAMPLING_SSE 1
#endif

namespace oversampling {

template <class T> struct Iir6Coefficients {
    T b0, b1, b2, b3, b4, b5, b6;
    T a1, a2, a3, a4, a5, a6; // a0 = 1
};

// y = b0·x + Σ (b_k·x[n-k] − a_k·y[n-k]) for k = 1..6, summed in that order. The caller gets
// 0.98·y; the history keeps y unscaled. The histories are named registers, not arrays, so a
// copy held in locals lives in registers and the shift costs no memory moves.
template <class T, const Iir6Coefficients<T>& C> struct Iir6 {
    T x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;
    T y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0, y6 = 0;

    T operator()(T x) {
        T y = C.b0 * x + (C.b1 * x1 - C.a1 * y1);
        y = y + (C.b2 * x2 - C.a2 * y2);
        y = y + (C.b3 * x3 - C.a3 * y3);
        y = y + (C.b4 * x4 - C.a4 * y4);
        y = y + (C.b5 * x5 - C.a5 * y5);
        y = y + (C.b6 * x6 - C.a6 * y6);
        x6 = x5, x5 = x4, x4 = x3, x3 = x2, x2 = x1, x1 = x;
        y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = y;
        return y * static_cast<T>(0.98);
    }
};

// Two filters of one coefficient set stepped together: what each computes is exactly what Iir6
// computes, lane by lane, at about the cost of one.
template <const Iir6Coefficients<float>& C> struct Iir6Pair {
#if OVERSAMPLING_SSE
    __m128 x1 = _mm_setzero_ps(), x2 = x1, x3 = x1, x4 = x1, x5 = x1, x6 = x1;
    __m128 y1 = x1, y2 = x1, y3 = x1, y4 = x1, y5 = x1, y6 = x1;

    // The new outputs of the two filters, each times 0.98.
    void operator()(float a, float b, float& outA, float& outB) {
        // a, b, a, b: the copies in lanes 2 and 3 only mirror 0 and 1; broadcasts cost a shuffle
        // each where zeroed lanes would go through integer registers.
        const __m128 x = _mm_unpacklo_ps(_mm_set1_ps(a), _mm_set1_ps(b));
        auto term = [](float bk, __m128 xk, float ak, __m128 yk) {
            return _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(bk), xk), _mm_mul_ps(_mm_set1_ps(ak), yk));
        };
        __m128 y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(C.b0), x), term(C.b1, x1, C.a1, y1));
        y = _mm_add_ps(y, term(C.b2, x2, C.a2, y2));
        y = _mm_add_ps(y, term(C.b3, x3, C.a3, y3));
        y = _mm_add_ps(y, term(C.b4, x4, C.a4, y4));
        y = _mm_add_ps(y, term(C.b5, x5, C.a5, y5));
        y = _mm_add_ps(y, term(C.b6, x6, C.a6, y6));
        x6 = x5, x5 = x4, x4 = x3, x3 = x2, x2 = x1, x1 = x;
        y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = y;
        const __m128 out = _mm_mul_ps(y, _mm_set1_ps(0.98f));
        outA = _mm_cvtss_f32(out);
        outB = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
    }
#else
    Iir6<float, C> a_, b_;
    void operator()(float a, float b, float& outA, float& outB) {
        outA = a_(a);
        outB = b_(b);
    }
#endif
};

// The twice-rate set of the multimode filter's saturating modes and the ring modulator: all six
// zeros at half the doubled rate (binomial numerator).
inline constexpr Iir6Coefficients<float> kTwiceRate = {
    0.00312097f, 0.01872582f, 0.04681455f, 0.0624194f, 0.04681455f, 0.01872582f, 0.00312097f,
    -2.7638726f, 4.4769044f,  -4.6205797f, 3.1924593f, -1.3892148f, 0.3078565f};

using TwiceRateLowPass = Iir6<float, kTwiceRate>;
using TwiceRateLowPassPair = Iir6Pair<kTwiceRate>;

} // namespace oversampling
