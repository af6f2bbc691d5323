// The state-variable core and the cascades two filters share: the resonant cascade (low-pass,
// high-pass, band-pass) and the notch cascade without resonance. "SVF Poles" crossfades from
// the first filter's output (0 V) to the second's (10 V).
#pragma once

#include <cmath>
#include <cstdint>

#include "zemofilter/drive.h"
#include "zemofilter/lanes.h"
#include "zemofilter/stages.h"

namespace zemofilter {

enum class Response { Low, High, Band, Notch };

// Chamberlin core: f is the frequency coefficient, q the damping.
struct Svf {
    float low = 0.0f, band = 0.0f, high = 0.0f;
    void step(float in, float f, float q) {
        low = low + f * band;
        high = (in - low) - q * band;
        band = band + f * high;
    }
    template <Response R> float out() const {
        if constexpr (R == Response::Low)
            return low;
        else if constexpr (R == Response::High)
            return high;
        else if constexpr (R == Response::Band)
            return band;
        else
            return high + low;
    }
};

// Two cores in cascade and the last output, which drives the amplitude term.
struct CascadeState {
    Svf first, second;
    float prevOut = 0.0f;
};

// Coefficients of the cascades, recomputed only when a control moves.
struct CascadeCoefficients {
    float f1 = 0.0f, f2 = 0.0f, q1 = 0.0f, q2 = 0.0f;
    float m = 0.0f;             // amplitude term
    float gA = 0.0f, gB = 0.0f; // resonant cascade: first-filter gain and output gain
};

// The frequency coefficient by cutoff (one entry per millivolt, entries 0..10000) and its
// stability limit by damping (entry = damping × 10000).
struct SvTables {
    const float* volt;
    const float* res;
};

// Stability limit of the frequency coefficient for damping r (0..1), without interpolation.
inline float svLimit(const SvTables& t, float r) {
    return t.res[static_cast<int32_t>(r * 10000.0f)];
}
inline float atMost(float v, float limit) {
    return limit < v ? limit : v;
}

// Loud output (above 10 V) lowers the resonance of the cascades a little, by up to a quarter;
// it is sampled only when the controls move. A NaN output counts as quiet. (The magnitude by
// its sign bit, not a branch on the sign: the output of a high-pass flips sign at random, and
// the stored value is overwritten by the next sample whatever its sign.)
inline float amplitudeTerm(float& prevOut) {
    prevOut = std::fabs(prevOut);
    const float m = (prevOut - 1.0f) * 0.25f;
    return limitIndex(m, 0.0f, 0.25f);
}

// Resonance as 0..1 (NaN as 0) for everything it indexes or damps: beyond 10 V the damping
// would turn negative and the filter run away.
inline float unitRes(float r) {
    return limitIndex(r, 0.0f, 1.0f);
}

// Gains of the resonant cascade by resonance in twentieths: the first filter's input gain and
// the output gain, which tame the top of the resonance range.
inline constexpr float RSV_GAIN_A[22] = {1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                         1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                         1.0f, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
inline constexpr float RSV_GAIN_B[22] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                         1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                         1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 2.0f};
inline float twentieths(const float* table, float v) {
    return readAt(table, v * 20.0f);
}

// The cascades' coefficients for kLaneBlock samples of moving controls, as a refresh gives them
// while the last output is quiet (at most 10 V, or NaN: no amplitude term), and the samples
// whose controls changed. A loud output refreshes per sample: the amplitude term puts the output
// on the coefficients' path, where quiet output leaves a predicted branch.
struct CascadeLanes {
    alignas(16) float f1[kLaneBlock], f2[kLaneBlock], q1[kLaneBlock], q2[kLaneBlock];
    alignas(16) float gA[kLaneBlock], gB[kLaneBlock];
    alignas(16) int32_t changed[kLaneBlock];
    const float* cutoff;
    const float* res;
    const float* poles;

    // The block's changes and its inputs.
    [[gnu::always_inline]] void start(const float* c, const float* r, const float* p, float cachedC,
                                      float cachedR) {
        markChanges(c, r, cachedC, cachedR);
        cutoff = c, res = r, poles = p;
    }

    // Where "Cutoff" or "Res" differs from the sample before (the cached values before the
    // first), as the per-sample cache test finds.
    [[gnu::always_inline]] void markChanges(const float* c, const float* r, float cachedC,
                                            float cachedR) {
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 cj = _mm_loadu_ps(c + j), rj = _mm_loadu_ps(r + j);
            __m128 pc, pr;
            if (j == 0) {
                pc = _mm_move_ss(_mm_shuffle_ps(cj, cj, _MM_SHUFFLE(2, 1, 0, 0)),
                                 _mm_set_ss(cachedC));
                pr = _mm_move_ss(_mm_shuffle_ps(rj, rj, _MM_SHUFFLE(2, 1, 0, 0)),
                                 _mm_set_ss(cachedR));
            } else {
                pc = _mm_loadu_ps(c + j - 1);
                pr = _mm_loadu_ps(r + j - 1);
            }
            _mm_store_si128(
                reinterpret_cast<__m128i*>(changed + j),
                _mm_castps_si128(_mm_or_ps(_mm_cmpneq_ps(cj, pc), _mm_cmpneq_ps(rj, pr))));
        }
    }
};

namespace lanes {
// svLimit at four dampings.
inline __m128 svLimit(const SvTables& t, __m128 r) {
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    _mm_cvttps_epi32(_mm_mul_ps(r, _mm_set1_ps(10000.0f))));
    return _mm_setr_ps(t.res[at[0]], t.res[at[1]], t.res[at[2]], t.res[at[3]]);
}
// atMost(v, limit) with a limit per lane.
inline __m128 atMost(__m128 v, __m128 limit) {
    return _mm_min_ps(limit, v);
}
// The frequency coefficient at four cutoffs, as lookup(t.volt, limitCutoff(c, 1)).
inline __m128 svCutoff(const SvTables& t, const float* c) {
    return lookup(t.volt, limitIndex(_mm_loadu_ps(c), 0.0f, 1.0f));
}
// unitRes at four resonances.
inline __m128 unitRes(const float* r) {
    return limitIndex(_mm_loadu_ps(r), 0.0f, 1.0f);
}
} // namespace lanes

// A cascade kernel's step with lanes: where the controls changed, the lanes' coefficients
// (k.take) while the last output is quiet, else the refresh with its amplitude term.
template <class K>
[[gnu::always_inline]] inline float stepCascadeLane(K& k, float in, const CascadeLanes& l,
                                                    int32_t j) {
    if (l.changed[j] != 0) {
        if (std::fabs(k.prevOut) > 1.0f) [[unlikely]]
            k.refresh(l.cutoff[j], l.res[j], 0.0f);
        else
            k.take(l, j);
    }
    return k.step(in, l.poles[j]);
}

// What every cascade kernel carries: its tables, its coefficients, both cores and the last
// output; loaded from and saved to the owner's state around each process call.
struct Cascade {
    SvTables t;
    CascadeCoefficients co;
    Svf a, b;
    float prevOut;
    Cascade(const SvTables& tables, const CascadeCoefficients& c, const CascadeState& s)
        : t(tables), co(c), a(s.first), b(s.second), prevOut(s.prevOut) {}
    void save(CascadeCoefficients& c, CascadeState& s) const {
        c = co;
        s.first = a, s.second = b, s.prevOut = prevOut;
    }
};

// Resonant cascade: only the first filter resonates (its low-pass held within ±500 V, its input
// at a quarter); the second, at damping 1 and its frequency limited to the undamped limit,
// rounds the slope. Both gains follow the resonance at every refresh.
template <Response R> struct ResonantCascade : Cascade {
    static constexpr bool kWatchesRes = true;
    using Cascade::Cascade;
    [[gnu::always_inline]] void refresh(float c, float res, float) {
        const float rl = unitRes(res);
        co.gA = twentieths(RSV_GAIN_A, rl);
        co.gB = twentieths(RSV_GAIN_B, rl);
        const float fc = lookup(t.volt, limitCutoff(c, 1.0f));
        co.m = amplitudeTerm(prevOut);
        const float r = rl * 0.996f * (1.0f - co.m);
        co.q1 = 1.0f - r;
        co.f1 = atMost(fc, svLimit(t, r));
        co.f2 = atMost(fc, t.res[0]);
        co.q2 = 1.0f;
    }
    using Lanes = CascadeLanes;
    [[gnu::always_inline]] void lanes(const float* c, const float* res, const float* poles,
                                      Lanes& l, float cachedC, float cachedR) const {
        l.start(c, res, poles, cachedC, cachedR);
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 rl = lanes::unitRes(res + j);
            const __m128 twenty = _mm_set1_ps(20.0f);
            _mm_store_ps(l.gA + j, lanes::readAt(RSV_GAIN_A, _mm_mul_ps(rl, twenty)));
            _mm_store_ps(l.gB + j, lanes::readAt(RSV_GAIN_B, _mm_mul_ps(rl, twenty)));
            const __m128 fc = lanes::svCutoff(t, c + j);
            const __m128 r = _mm_mul_ps(rl, _mm_set1_ps(0.996f));
            _mm_store_ps(l.q1 + j, _mm_sub_ps(_mm_set1_ps(1.0f), r));
            _mm_store_ps(l.f1 + j, lanes::atMost(fc, lanes::svLimit(t, r)));
            _mm_store_ps(l.f2 + j, lanes::atMost(fc, _mm_set1_ps(t.res[0])));
        }
    }
    void take(const Lanes& l, int32_t j) {
        co.gA = l.gA[j], co.gB = l.gB[j];
        co.m = 0.0f;
        co.q1 = l.q1[j], co.f1 = l.f1[j], co.f2 = l.f2[j];
        co.q2 = 1.0f;
    }
    [[gnu::always_inline]] float stepLane(float in, const Lanes& l, int32_t j) {
        return stepCascadeLane(*this, in, l, j);
    }
    float step(float in, float poles) {
        a.low = clampSym(a.low + co.f1 * a.band, 50.0f);
        a.high = (in * 0.25f - a.low) - co.q1 * a.band;
        a.band = a.band + co.f1 * a.high;
        const float o1 = a.out<R>();
        b.step(o1, co.f2, 1.0f);
        const float o2 = b.out<R>();
        const float pre = ((o2 - o1) * poles * 0.98f + o1) * co.gA;
        prevOut = pre;
        return pre * 4.0f * co.gB;
    }
};

// Two notches at damping 1 in cascade, no resonance at all; the cutoff alone refreshes.
struct NotchCascade : Cascade {
    // With q = 1 the core is stable for f below √5 − 1 ≈ 1.236; 44.1 kHz reaches 1.16 at the top
    // of the 9.3 V range, lower rates would pass the limit.
    static constexpr float kMaxF = 1.2f;
    static constexpr bool kWatchesRes = false;
    using Cascade::Cascade;
    void refresh(float c, float, float) {
        co.f1 = co.f2 = atMost(lookup(t.volt, limitCutoff(c, 0.93f)), kMaxF);
        co.q1 = co.q2 = 1.0f;
    }
    float step(float in, float poles) {
        a.step(in, co.f1, 1.0f);
        const float n1 = a.out<Response::Notch>();
        b.step(n1, co.f2, 1.0f);
        prevOut = n1 + (b.out<Response::Notch>() - n1) * poles;
        return prevOut;
    }
};

} // namespace zemofilter
