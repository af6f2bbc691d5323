// The starred modes: saturating ladders run twice per sample inside the oversampling frame,
// with coefficients from the twice-rate tables.
#pragma once

#include <cmath>

#include "ladders.h"

namespace filtrix {

// Twice-rate four-stage ladder; Mg* saturates the feedback sum through 4·tanh(x/4).
struct Mg {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    Chain4 main;
    Oversampler os;
    Mg(const Filter& f, const Env& e) : t(e.tables), co(f.co), os(f.reg.os) {
        main.load(f.reg.y, f.reg.x1);
    }
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c - 0.0009f, 1.039f);
        co.lp.set(limitPoleTwiceRate(lookup(t.ok0x2, co.cutoff)));
        co.s = lookup(t.oslo0, co.cutoff);
        co.k = r * 0.935f * co.s;
    }
    float step(float in, float) {
        return os(in,
                  [&](float u) { return main(co.lp, tanhSaturate4(t.tanh, u - co.k * main.y3)); });
    }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        f.reg.x = main.p0;
        f.reg.os = os;
    }
};

// Twice-rate four-stage ladder whose last output is bent by y − y³·res/6, its only limiter. Fed
// back, that cubic runs away to infinity once |y| passes √(12/res), where it starts to return
// more than it was given; y is held at that point, so the runaway is cut off and everything up
// to it (fold-back included) stays as it was.
struct Mgd {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    Chain4 main;
    Oversampler os;
    float res;
    Mgd(const Filter& f, const Env& e) : t(e.tables), co(f.co), os(f.reg.os), res(f.co.cachedRes) {
        main.load(f.reg.y, f.reg.x1);
    }
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c - 0.00395f, 1.039f);
        co.lp.set(limitPoleTwiceRate(lookup(t.ok0x2, co.cutoff)));
        co.s = lookup(t.oslo0, co.cutoff);
        co.k = co.s * r;
        res = r;
        // Negative resonance makes the cubic expand instead: the same hold keeps it finite.
        const float mag = r < 0.0f ? -r : r;
        co.limit = mag > 0.0f ? std::sqrt(12.0f / mag) : INFINITY;
    }
    float step(float in, float) {
        return os(in, [&](float u) {
            float y = main(co.lp, u - co.k * main.y3);
            if (!(y <= co.limit && y >= -co.limit)) [[unlikely]]
                y = y > 0.0f ? co.limit : -co.limit;
            main.y3 = y - y * y * y * res * 0.16666667f;
            return main.y3;
        });
    }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        f.reg.x = main.p0;
        f.reg.os = os;
    }
};

// Twice-rate three-stage ladder with the tanh saturator. The stages' previous inputs advance
// once per input sample, after both sub-steps. LP18d* (Driven) runs at a fifth of the feedback
// with three times the input and halves the output.
template <bool Driven> struct Lp18x2 {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    float y0, y1, y2, p0, p1, p2;
    Oversampler os;
    Lp18x2(const Filter& f, const Env& e) : t(e.tables), co(f.co), os(f.reg.os) {
        y0 = f.reg.y[0], y1 = f.reg.y[1], y2 = f.reg.y[2];
        p0 = f.reg.x1[0], p1 = f.reg.x1[1], p2 = f.reg.x1[2];
    }
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c, 1.039f);
        co.lp.set(limitPoleTwiceRate(lookup(t.ok18x2, co.cutoff)));
        co.s = lookup(t.or18x2, co.cutoff);
        const float rf = Driven ? r * 0.2f : r;
        co.k = Driven ? rf * co.s : rf * 0.171f * co.s;
        co.inGain = rf * 6.65f + 1.0f;
        co.divisor = limitDivisor(r + 1.0f);
    }
    float step(float in, float) {
        const float scaled = Driven ? co.inGain * in * 3.0f : co.inGain * in;
        float n0 = p0, n1 = p1, n2 = p2;
        const float out = os(scaled, [&](float u) {
            const float x = tanhSaturate4(t.tanh, u / co.divisor - co.k * y2);
            const LowPass& lp = co.lp;
            y0 = (x + p0) * lp.g - y0 * lp.p;
            y1 = (y0 + p1) * lp.g - y1 * lp.p;
            y2 = (y1 + p2) * lp.g - y2 * lp.p;
            n0 = x, n1 = y0, n2 = y1;
            return y2;
        });
        p0 = n0, p1 = n1, p2 = n2;
        return Driven ? 0.5f * out : out;
    }
    void save(Filter& f) const {
        f.co = co;
        f.reg.y[0] = y0, f.reg.y[1] = y1, f.reg.y[2] = y2;
        f.reg.x1[0] = p0, f.reg.x1[1] = p1, f.reg.x1[2] = p2;
        f.reg.x = p0;
        f.reg.os = os;
    }
};

// Synthi* (five stages, feedback from y4 pushed towards y5) and Vcs3* (four stages, output at
// the third). Cutoff corrections blend with "SVF Poles", which also lets the negative half of
// the tanh saturator pass more linearly.
template <bool Vcs3> struct Synthi {
    static constexpr bool kWatchesRes = true;
    static constexpr float kClip = Vcs3 ? 3.38f : 1.687f;
    static constexpr float kScale = Vcs3 ? 0.29585797f : 0.5927682f; // ≈ 1 / kClip
    // Highest corrected cutoff the pitch tables can serve (entry 10550).
    static constexpr float kMaxAdjusted = 1.055f;
    const Tables& t;
    const Tuning& tu;
    Coefficients co;
    float y[5], p[5];
    Oversampler os;
    float res;
    Synthi(const Filter& f, const Env& e)
        : t(e.tables), tu(e.tuning), co(f.co), os(f.reg.os), res(f.co.cachedRes) {
        for (int i = 0; i < 5; ++i)
            y[i] = f.reg.y[i], p[i] = f.reg.x1[i];
    }
    void refresh(float c, float r, float poles) {
        co.gR = tenths(tu.gR, unitRes(r));
        const float cc = limitCutoff(c, 1.054f);
        co.cutoff = cc;
        const float t1 = tenths(tu.t1, cc), t2 = tenths(tu.t2, cc);
        co.adjusted = limitIndex(cc + t1 + (t2 - t1) * poles, 0.0f, kMaxAdjusted);
        co.lp.set(limitPoleTwiceRate(lookup(t.ok0x2, co.adjusted)));
        co.s = lookup(t.oslo1, co.adjusted);
        co.k = co.s * r * tenths(tu.t3, cc);
        if constexpr (!Vcs3) co.k = co.k * tu.srFactor;
        res = r;
    }
    float step(float in, float poles) {
        float P = poles - co.adjusted;
        if (!(P >= 0.0f)) P = 0.0f;
        const float out = os(in, [&](float u) {
            const float fb = Vcs3 ? y[3] : (y[4] - y[3]) * 1.079f + y[3];
            const float x = clampSym(u - fb * co.k, kClip);
            const float sv = x * kScale;
            const float th = readAt(t.tanh, (sv + 1.0f) * 10000.0f);
            const float mn = sv <= 0.0f ? sv : 0.0f;
            const float a = ((mn + th) - th) * P + th;
            const float as = sv < 0.0f ? -sv : sv;
            float v = ((((a - sv) * as + sv) - sv) * res + sv) * kClip;
            const LowPass& lp = co.lp;
            constexpr int kStages = Vcs3 ? 4 : 5;
            for (int i = 0; i < kStages; ++i)
                v = lp(v, y[i], p[i]);
            return Vcs3 ? y[2] : y[3];
        });
        return co.gR * out;
    }
    void save(Filter& f) const {
        f.co = co;
        for (int i = 0; i < 5; ++i)
            f.reg.y[i] = y[i], f.reg.x1[i] = p[i];
        f.reg.x = p[0];
        f.reg.os = os;
    }
};

struct Bypass {
    static constexpr bool kWatchesRes = false;
    Bypass(const Filter&, const Env&) {}
    void refresh(float, float, float) {}
    float step(float in, float) { return in; }
    void save(Filter&) const {}
};

} // namespace filtrix
