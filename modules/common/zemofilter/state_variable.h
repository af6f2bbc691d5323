// The state-variable core and the cascades two filters share: the resonant cascade (low-pass,
// high-pass, band-pass) and the notch cascade without resonance. "SVF Poles" crossfades from
// the first filter's output (0 V) to the second's (10 V).
#pragma once

#include <cmath>
#include <cstdint>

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
    void refresh(float c, float res, float) {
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
