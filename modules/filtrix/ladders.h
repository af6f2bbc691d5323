// Base-rate ladders: four-stage (NoRes, LoM, Hq, HqM), three-stage with low-pass taps and
// band-pass chains (LP18 .. BP6b), and the high-pass chain (HP).
#pragma once

#include "state.h"

namespace filtrix {

// Four bilinear stages in series; y and x1 are the stages' outputs and previous inputs.
struct Chain4 {
    float y0, y1, y2, y3, p0, p1, p2, p3;
    void load(const float* y, const float* x1) {
        y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
        p0 = x1[0], p1 = x1[1], p2 = x1[2], p3 = x1[3];
    }
    void save(float* y, float* x1) const {
        y[0] = y0, y[1] = y1, y[2] = y2, y[3] = y3;
        x1[0] = p0, x1[1] = p1, x1[2] = p2, x1[3] = p3;
    }
    template <class Stage> float operator()(const Stage& st, float u) {
        return st(st(st(st(u, y0, p0), y1, p1), y2, p2), y3, p3);
    }
};

// Base-rate pole from "CS-ok0-pitch"; cutoff 0 .. 9.9 V.
inline void ladderPole(Coefficients& co, const Tables& t, float c) {
    co.cutoff = limitCutoff(c, 0.99f);
    co.lp.set(limitPole(lookup(t.ok0, co.cutoff)));
}

struct NoRes {
    static constexpr bool kWatchesRes = false;
    const Tables& t;
    Coefficients co;
    Chain4 main;
    NoRes(const Filter& f, const Env& e) : t(e.tables), co(f.co) { main.load(f.reg.y, f.reg.x1); }
    void refresh(float c, float, float) { ladderPole(co, t, c); }
    float step(float in, float) { return main(co.lp, in); }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        f.reg.x = main.p0;
    }
};

// Resonant ladder with the input scaled down as resonance rises.
struct LoM {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    Chain4 main;
    LoM(const Filter& f, const Env& e) : t(e.tables), co(f.co) { main.load(f.reg.y, f.reg.x1); }
    void refresh(float c, float r, float) {
        ladderPole(co, t, c);
        co.s = lookup(t.osloo1, co.cutoff);
        co.k = r * 0.171f * co.s;
        co.divisor = limitDivisor(r + 1.0f);
    }
    float step(float in, float) {
        const float x = clampSym(in / co.divisor - main.y3 * co.k, 2.0f);
        return main(co.lp, x);
    }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        f.reg.x = main.p0;
    }
};

// A non-resonant ladder always runs; a resonant one with a soft-bent feedback sum joins it while
// res > 0. Hq mixes 15 % of it in; HqM (Normalised) limits both inputs to ±15 V and normalises
// the sum by resonance.
template <bool Normalised> struct HqLadder {
    static constexpr bool kWatchesRes = true;
    static constexpr float kLimit = Normalised ? 1.5f : 15.0f;
    const Tables& t;
    Coefficients co;
    Chain4 main, plain;
    float res = 0;
    HqLadder(const Filter& f, const Env& e) : t(e.tables), co(f.co), res(f.co.cachedRes) {
        main.load(f.reg.y, f.reg.x1);
        plain.load(f.reg.z, f.reg.zx1);
    }
    void refresh(float c, float r, float) {
        ladderPole(co, t, c);
        co.s = lookup(t.os0, co.cutoff);
        co.k = Normalised ? r * 0.74f * co.s : co.s * r * 0.9f;
        if constexpr (Normalised) co.divisor = limitDivisor(r * 2.0f + 1.0f);
        res = r;
    }
    float step(float in, float) {
        const float z4 = plain(co.lp, Normalised ? clampSym(in, 1.5f) : in);
        if (res > 0.0f) {
            const float x = softCubic(clampSym(in - co.k * main.y3, kLimit), res);
            main(co.lp, x);
        }
        if constexpr (Normalised)
            return (res * main.y3 * 3.2f + z4) / co.divisor;
        else
            return res > 0.0f ? z4 + (main.y3 - z4) * 0.15f : z4;
    }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        plain.save(f.reg.z, f.reg.zx1);
        f.reg.x = main.p0;
    }
};

// High-pass pole from "CS-ohp-pitch" at the clamped cutoff (stable at every rate by the table).
inline void highPassPole(Coefficients& co, const Tables& t) {
    co.hp.set(lookup(t.ohp, co.cutoff));
}

// Runs the first N stages of the high-pass chain.
template <int N> struct HighChain {
    float h[4], x1[4];
    void load(const Registers& r) {
        for (int i = 0; i < 4; ++i)
            h[i] = r.h[i], x1[i] = r.hx1[i];
    }
    void save(Registers& r) const {
        for (int i = 0; i < 4; ++i)
            r.h[i] = h[i], r.hx1[i] = x1[i];
    }
    float operator()(const HighPass& st, float u) {
        for (int i = 0; i < N; ++i)
            u = st(u, h[i], x1[i]);
        return u;
    }
};

// Three-stage ladder: Tap (1..3) picks the stage output, HpStages (0, 3 or 4) the band-pass
// chain after it; the lower taps lose level as resonance rises.
template <int Tap, int HpStages> struct ThreeStage {
    static constexpr bool kWatchesRes = true;
    static constexpr bool kScaled = Tap < 3;
    const Tables& t;
    Coefficients co;
    float y0, y1, y2, p0, p1, p2;
    HighChain<HpStages> hp;
    ThreeStage(const Filter& f, const Env& e) : t(e.tables), co(f.co) {
        y0 = f.reg.y[0], y1 = f.reg.y[1], y2 = f.reg.y[2];
        p0 = f.reg.x1[0], p1 = f.reg.x1[1], p2 = f.reg.x1[2];
        hp.load(f.reg);
    }
    void refresh(float c, float r, float) {
        co.cutoff = limitCutoff(c, 1.039f);
        co.lp.set(limitPole(lookup(t.ok18, co.cutoff)));
        co.s = lookup(t.or18, co.cutoff);
        co.k = r * 0.171f * co.s;
        co.inGain = r * 6.65f + 1.0f;
        co.divisor = limitDivisor(r + 1.0f);
        co.outGain = 1.0f - r * 0.5f;
        if constexpr (HpStages > 0) highPassPole(co, t);
    }
    float step(float in, float) {
        const float x = clampSym((co.inGain * in) / co.divisor - co.k * y2, 2.0f);
        co.lp(co.lp(co.lp(x, y0, p0), y1, p1), y2, p2);
        float v = Tap == 1 ? y0 : Tap == 2 ? y1 : y2;
        if constexpr (HpStages > 0) v = hp(co.hp, v);
        if constexpr (kScaled) v = co.outGain * v;
        return v;
    }
    void save(Filter& f) const {
        f.co = co;
        f.reg.y[0] = y0, f.reg.y[1] = y1, f.reg.y[2] = y2;
        f.reg.x1[0] = p0, f.reg.x1[1] = p1, f.reg.x1[2] = p2;
        f.reg.x = p0;
        hp.save(f.reg);
    }
};

// Four high-pass stages on the input limited to ±20 V; resonance only triggers the refresh.
struct HighPass4 {
    static constexpr bool kWatchesRes = true;
    const Tables& t;
    Coefficients co;
    HighChain<4> hp;
    HighPass4(const Filter& f, const Env& e) : t(e.tables), co(f.co) { hp.load(f.reg); }
    void refresh(float c, float, float) {
        co.cutoff = limitCutoff(c, 1.039f);
        highPassPole(co, t);
    }
    float step(float in, float) { return hp(co.hp, clampSym(in, 2.0f)); }
    void save(Filter& f) const {
        f.co = co;
        hp.save(f.reg);
        f.reg.h0 = hp.x1[0];
    }
};

} // namespace filtrix
