// State-variable modes: one filter (LpCS, HpCS, BpCS), two in cascade (SvLp .. SvBr), and the
// resonant cascade (RsvLp .. RsvBr). "SVF Poles" crossfades from the first filter's output
// (0 V) to the second's (10 V).
#pragma once

#include "state.h"

namespace filtrix {

enum class Response { Low, High, Band, Notch };

// Chamberlin core: f is the frequency coefficient, q the damping.
struct Svf {
    float low, band, high;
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

inline Svf firstSvf(const Registers& r) {
    return {r.low1, r.band1, r.high1};
}
inline Svf secondSvf(const Registers& r) {
    return {r.low2, r.band2, r.high2};
}
inline void saveSvfs(Registers& r, const Svf& a, const Svf& b) {
    r.low1 = a.low, r.band1 = a.band, r.high1 = a.high;
    r.low2 = b.low, r.band2 = b.band, r.high2 = b.high;
}

// Stability limit of the frequency coefficient for damping r (0..1) — no interpolation.
inline float svLimit(const Tables& t, float r) {
    return t.svRes[static_cast<int32_t>(r * 10000.0f)];
}
inline float atMost(float v, float limit) {
    return limit < v ? limit : v;
}

// Loud output (above 10 V) lowers the resonance of the cascades a little, by up to a quarter;
// it is sampled only when the controls move.
inline float amplitudeTerm(float& prevOut) {
    prevOut = prevOut < 0.0f ? -prevOut : prevOut;
    const float m = (prevOut - 1.0f) * 0.25f;
    return limitIndex(m, 0.0f, 0.25f);
}

template <Response R> struct SingleSvf {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    Svf a;
    SingleSvf(const Filter& f, const Env& e) : t(e.tables), co(f.co), a(firstSvf(f.reg)) {}
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c, 0.9f);
        const float rl = unitRes(r);
        co.q1 = 1.0f - rl * 0.88f;
        co.f1 = atMost(lookup(t.svVolt, co.cutoff), svLimit(t, rl * 0.88f));
    }
    float step(float in, float) {
        a.step(in, co.f1, co.q1);
        return a.out<R>();
    }
    void save(Filter& f) const {
        f.co = co;
        f.reg.low1 = a.low, f.reg.band1 = a.band, f.reg.high1 = a.high;
    }
};

// Two filters in cascade, the second fed with the first's output of the same kind. The notch
// keeps a fixed resonance floor of 0.82.
template <Response R> struct CascadeSvf {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    Svf a, b;
    float prevOut;
    CascadeSvf(const Filter& f, const Env& e)
        : t(e.tables), co(f.co), a(firstSvf(f.reg)), b(secondSvf(f.reg)), prevOut(f.reg.prevOut) {}
    void refresh(float c, float res, float) {
        co.cutoff = limitCutoff(c, 1.0f);
        co.m = amplitudeTerm(prevOut);
        const float fc = lookup(t.svVolt, co.cutoff);
        const float rl = unitRes(res);
        if constexpr (R == Response::Notch) {
            const float r = (rl * 0.13f + 0.82f) * (1.0f - co.m);
            co.q1 = co.q2 = 1.0f - r;
            co.f1 = co.f2 = atMost(fc, svLimit(t, r));
        } else {
            const float r = rl * 0.98f * (1.0f - co.m);
            co.q1 = 1.0f - r;
            const float r2 = r - r * r;
            co.q2 = 1.0f - r2;
            co.f1 = atMost(fc, svLimit(t, r));
            co.f2 = atMost(fc, svLimit(t, r2));
        }
    }
    float step(float in, float poles) {
        a.step(in, co.f1, co.q1);
        const float o1 = a.out<R>();
        b.step(o1, co.f2, co.q2);
        const float o2 = b.out<R>();
        prevOut = o1 + (o2 - o1) * poles;
        return prevOut;
    }
    void save(Filter& f) const {
        f.co = co;
        saveSvfs(f.reg, a, b);
        f.reg.prevOut = prevOut;
    }
};

// Resonant cascade: only the first filter resonates (its low-pass held within ±500 V, its input
// at a quarter); the second, undamped-limited at q = 1, rounds the slope. Gains by resonance
// keep the top of the range in level.
template <Response R> struct ResonantSvf {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    const Tuning& tu;
    Coefficients co;
    Svf a, b;
    float prevOut;
    ResonantSvf(const Filter& f, const Env& e)
        : t(e.tables), tu(e.tuning), co(f.co), a(firstSvf(f.reg)), b(secondSvf(f.reg)),
          prevOut(f.reg.prevOut) {}
    void refresh(float c, float res, float) {
        const float rl = unitRes(res);
        co.gA = twentieths(tu.rsvA, rl);
        co.gB = twentieths(tu.rsvB, rl);
        co.cutoff = limitCutoff(c, 1.0f);
        const float fc = lookup(t.svVolt, co.cutoff);
        co.m = amplitudeTerm(prevOut);
        const float r = rl * 0.996f * (1.0f - co.m);
        co.q1 = 1.0f - r;
        co.f1 = atMost(fc, svLimit(t, r));
        co.f2 = atMost(fc, t.svRes[0]);
        co.q2 = 1.0f;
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
    void save(Filter& f) const {
        f.co = co;
        saveSvfs(f.reg, a, b);
        f.reg.prevOut = prevOut;
    }
};

// RsvBr: two undamped-limited notches in cascade, no resonance at all.
struct NotchCascade {
    // With q = 1 the core is stable for f below √5 − 1 ≈ 1.236; 44.1 kHz reaches 1.16 at the top
    // of the 9.3 V range, lower rates would pass the limit.
    static constexpr float kMaxF = 1.2f;
    static constexpr bool kWatchesRes = false;
    const Tables& t;
    Coefficients co;
    Svf a, b;
    float prevOut;
    NotchCascade(const Filter& f, const Env& e)
        : t(e.tables), co(f.co), a(firstSvf(f.reg)), b(secondSvf(f.reg)), prevOut(f.reg.prevOut) {}
    void refresh(float c, float, float) {
        co.cutoff = limitCutoff(c, 0.93f);
        co.f1 = co.f2 = atMost(lookup(t.svVolt, co.cutoff), kMaxF);
        co.q1 = co.q2 = 1.0f;
    }
    float step(float in, float poles) {
        a.step(in, co.f1, 1.0f);
        const float n1 = a.out<Response::Notch>();
        b.step(n1, co.f2, 1.0f);
        prevOut = n1 + (b.out<Response::Notch>() - n1) * poles;
        return prevOut;
    }
    void save(Filter& f) const {
        f.co = co;
        saveSvfs(f.reg, a, b);
        f.reg.prevOut = prevOut;
    }
};

} // namespace filtrix
