// State-variable modes: one filter (LpCS, HpCS, BpCS), two in cascade (SvLp .. SvBr), and the
// resonant cascade (RsvLp .. RsvBr) shared with the state-variable filter. "SVF Poles"
// crossfades from the first filter's output (0 V) to the second's (10 V).
#pragma once

#include "state.h"

namespace filtrix {

// Pairs this filter's frequency table with its damping-indexed limit table, the form the shared
// cascade code reads.
inline SvTables svTables(const Tables& t) {
    return {t.svVolt, t.svRes};
}

template <Response R> struct SingleSvf {
    static constexpr bool kWatchesRes = true;
    SvTables t;
    Coefficients co;
    Svf a;
    SingleSvf(const Filter& f, const Env& e) : t(svTables(e.tables)), co(f.co), a(f.reg.sv.first) {}
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c, 0.9f);
        const float rl = unitRes(r);
        // Damping falls as resonance rises: unitRes 1 gives q1 = 1 − 0.88 = 0.12, and unitRes 0
        // gives 1.
        co.sv.q1 = 1.0f - rl * 0.88f;
        // The table's frequency coefficient is capped at the stability limit for that resonance,
        // so a high cutoff cannot push the filter past it.
        co.sv.f1 = atMost(lookup(t.volt, co.cutoff), svLimit(t, rl * 0.88f));
    }
    float step(float in, float) {
        a.step(in, co.sv.f1, co.sv.q1);
        return a.out<R>();
    }
    void save(Filter& f) const {
        f.co = co;
        // Only the first filter's registers are written back; the second one in the shared state
        // is left as it was.
        f.reg.sv.first = a;
    }
};

// Two filters in cascade, the second fed with the first's output of the same kind. The notch
// keeps a fixed resonance floor of 0.82.
template <Response R> struct Cascaded : Cascade {
    static constexpr bool kWatchesRes = true;
    using Cascade::Cascade;
    [[gnu::always_inline]] void refresh(float c, float res, float) {
        // The amplitude term taken from the previous output scales both resonances by (1 − m).
        co.m = amplitudeTerm(prevOut);
        const float fc = lookup(t.volt, limitCutoff(c, 1.0f));
        const float rl = unitRes(res);
        if constexpr (R == Response::Notch) {
            // Before that scaling, the notch keeps r between 0.82 (rl 0) and 0.95 (rl 1).
            const float r = (rl * 0.13f + 0.82f) * (1.0f - co.m);
            co.q1 = co.q2 = 1.0f - r;
            co.f1 = co.f2 = atMost(fc, svLimit(t, r));
        } else {
            const float r = rl * 0.98f * (1.0f - co.m);
            co.q1 = 1.0f - r;
            // r − r² peaks at 0.25 when r = 0.5, so the second filter stays much less resonant: r
            // 0.98 gives r2 ≈ 0.0196.
            const float r2 = r - r * r;
            co.q2 = 1.0f - r2;
            co.f1 = atMost(fc, svLimit(t, r));
            co.f2 = atMost(fc, svLimit(t, r2));
        }
    }
    using Lanes = CascadeLanes;
    // Computes a whole block's coefficients four lanes at a time, leaving out the amplitude term.
    // The aligned stores need 16-byte aligned lane arrays and a block length that is a multiple of
    // four.
    [[gnu::always_inline]] void lanes(const float* c, const float* res, const float* poles,
                                      Lanes& l, float cachedC, float cachedR) const {
        l.start(c, res, poles, cachedC, cachedR);
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 fc = lanes::svCutoff(t, c + j);
            const __m128 rl = lanes::unitRes(res + j);
            const __m128 one = _mm_set1_ps(1.0f);
            if constexpr (R == Response::Notch) {
                const __m128 r = _mm_add_ps(_mm_mul_ps(rl, _mm_set1_ps(0.13f)), _mm_set1_ps(0.82f));
                const __m128 q = _mm_sub_ps(one, r);
                const __m128 f = lanes::atMost(fc, lanes::svLimit(t, r));
                _mm_store_ps(l.q1 + j, q);
                _mm_store_ps(l.q2 + j, q);
                _mm_store_ps(l.f1 + j, f);
                _mm_store_ps(l.f2 + j, f);
            } else {
                const __m128 r = _mm_mul_ps(rl, _mm_set1_ps(0.98f));
                const __m128 r2 = _mm_sub_ps(r, _mm_mul_ps(r, r));
                _mm_store_ps(l.q1 + j, _mm_sub_ps(one, r));
                _mm_store_ps(l.q2 + j, _mm_sub_ps(one, r2));
                _mm_store_ps(l.f1 + j, lanes::atMost(fc, lanes::svLimit(t, r)));
                _mm_store_ps(l.f2 + j, lanes::atMost(fc, lanes::svLimit(t, r2)));
            }
        }
    }
    void take(const Lanes& l, int32_t j) {
        // m is zeroed because the lane coefficients were computed without it.
        co.m = 0.0f;
        co.f1 = l.f1[j], co.f2 = l.f2[j], co.q1 = l.q1[j], co.q2 = l.q2[j];
    }
    [[gnu::always_inline]] float stepLane(float in, const Lanes& l, int32_t j) {
        return stepCascadeLane(*this, in, l, j);
    }
    float step(float in, float poles) {
        a.step(in, co.f1, co.q1);
        const float o1 = a.out<R>();
        b.step(o1, co.f2, co.q2);
        const float o2 = b.out<R>();
        // poles 0 returns the first output, 1 the second and 0.5 their mean; the result is kept
        // for the next refresh's amplitude term.
        prevOut = o1 + (o2 - o1) * poles;
        return prevOut;
    }
};

// The shared cascades on this filter's registers and tables.
template <class Cascade> struct OnFilter : Cascade {
    // Binds the shared cascade to this filter's state-variable coefficients and registers, and
    // writes both back on save.
    OnFilter(const Filter& f, const Env& e) : Cascade(svTables(e.tables), f.co.sv, f.reg.sv) {}
    void save(Filter& f) const { Cascade::save(f.co.sv, f.reg.sv); }
};
template <Response R> using CascadeSvf = OnFilter<Cascaded<R>>;
template <Response R> using ResonantSvf = OnFilter<ResonantCascade<R>>;
using RsvNotch = OnFilter<NotchCascade>; // RsvBr

} // namespace filtrix
