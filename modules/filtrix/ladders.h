// Base-rate ladders: four-stage (NoRes, LoM, Hq, HqM), three-stage with low-pass taps and
// band-pass chains (LP18 .. BP6b), and the high-pass chain (HP).
#pragma once

#include "state.h"

namespace filtrix {

// Four bilinear stages in series; y and x1 are the stages' outputs and previous inputs.
struct Chain4 {
    // load copies the state into locals so the per-sample stages work on them; save must follow
    // for the state to carry over to the next call.
    float y0, y1, y2, y3, p0, p1, p2, p3;
    void load(const float* y, const float* x1) {
        y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
        p0 = x1[0], p1 = x1[1], p2 = x1[2], p3 = x1[3];
    }
    void save(float* y, float* x1) const {
        y[0] = y0, y[1] = y1, y[2] = y2, y[3] = y3;
        x1[0] = p0, x1[1] = p1, x1[2] = p2, x1[3] = p3;
    }
    // Each stage updates its own output and previous input in place. The result is y3 after this
    // sample.
    template <class Stage> float operator()(const Stage& st, float u) {
        return st(st(st(st(u, y0, p0), y1, p1), y2, p2), y3, p3);
    }
};

// Base-rate pole from "CS-ok0-pitch"; cutoff 0 .. 9.9 V.
inline void ladderPole(Coefficients& co, const Tables& t, float c) {
    // ok0 is read at the clamped cutoff, so co.cutoff is stored first; limitPole then bounds the
    // pole.
    co.cutoff = limitCutoff(c, 0.99f);
    co.lp.set(limitPole(lookup(t.ok0, co.cutoff)));
}

// A one-pole stage's coefficients for kLaneBlock samples of a moving control.
struct PoleLanes {
    // Aligned because the lane loops write these fields with _mm_store_ps. The loops take 4 lanes
    // at a time, so kLaneBlock has to be a multiple of 4.
    alignas(16) float p[kLaneBlock];
    alignas(16) float g[kLaneBlock];
    LowPass low(int32_t j) const {
        LowPass s;
        s.p = p[j], s.g = g[j];
        return s;
    }
    HighPass high(int32_t j) const {
        HighPass s;
        s.p = p[j], s.g = g[j];
        return s;
    }
};

// The clamped cutoffs of kLaneBlock samples, as limitCutoff(c, hi).
struct CutoffLanes {
    alignas(16) float v[kLaneBlock];
    // c points into a control buffer at any offset, hence the unaligned load; the result is stored
    // aligned.
    void set(const float* c, float hi) {
        for (int32_t j = 0; j < kLaneBlock; j += 4)
            _mm_store_ps(v + j, lanes::limitIndex(_mm_loadu_ps(c + j), 0.0f, hi));
    }
    __m128 at4(int32_t j) const { return _mm_load_ps(v + j); }
};

// Poles read from `table` at the clamped cutoffs (as LowPass::set and HighPass::set), limited
// to kMaxPole when `limited`.
[[gnu::always_inline]] inline void poleLanes(PoleLanes& out, const float* table,
                                             const CutoffLanes& cut, bool limited) {
    // g = (p + 1)/2 per lane: a pole of 0.6 gives g 0.8.
    for (int32_t j = 0; j < kLaneBlock; j += 4) {
        __m128 p = lanes::lookup(table, cut.at4(j));
        if (limited) p = lanes::atMost(p, kMaxPole);
        _mm_store_ps(out.p + j, p);
        _mm_store_ps(out.g + j, _mm_mul_ps(_mm_add_ps(p, _mm_set1_ps(1.0f)), _mm_set1_ps(0.5f)));
    }
}

// The moving coefficients of a plain chain of one-pole stages: the clamped cutoff and the pole.
struct OnePoleLanes {
    CutoffLanes cut;
    PoleLanes pole;
    void set(const float* c, float hi, const float* table, bool limited) {
        cut.set(c, hi);
        poleLanes(pole, table, cut, limited);
    }
};

// The resonant ladders' feedback for kLaneBlock samples: the scale s read from `table` at the
// clamped cutoffs, k = r·0.171·s and the input divisor limitDivisor(r + 1).
struct FeedbackLanes {
    alignas(16) float s[kLaneBlock];
    alignas(16) float k[kLaneBlock];
    alignas(16) float divisor[kLaneBlock];
    void set(const float* table, const CutoffLanes& cut, const float* r) {
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 rr = _mm_loadu_ps(r + j);
            const __m128 sj = lanes::lookup(table, cut.at4(j));
            _mm_store_ps(s + j, sj);
            // Example: r 0.5 and s 2 give k 0.171 and divisor 1.5, which is floored at
            // kMinDivisor.
            _mm_store_ps(k + j, _mm_mul_ps(_mm_mul_ps(rr, _mm_set1_ps(0.171f)), sj));
            _mm_store_ps(divisor + j,
                         lanes::atLeast(_mm_add_ps(rr, _mm_set1_ps(1.0f)), kMinDivisor));
        }
    }
    // Copies lane j's feedback into the scalar coefficients, so later per-sample steps and save
    // continue from it.
    void keep(Coefficients& co, int32_t j) const {
        co.s = s[j], co.k = k[j], co.divisor = divisor[j];
    }
};

// Each kernel here (NoRes, LoM, HqLadder, ThreeStage, HighPass4) has the same shape. The
// constructor loads state from the Filter, refresh sets the coefficients for held controls, step
// runs one sample, lanes/stepLane/keepLane cover a block of moving controls, and save writes
// everything back. NoRes ignores resonance in both refresh and lanes.
struct NoRes {
    static constexpr bool kWatchesRes = false;
    const Tables& t;
    Coefficients co;
    Chain4 main;
    // co starts as the Filter's saved coefficients, so a kernel that gets no refresh keeps the
    // last values.
    NoRes(const Filter& f, const Env& e) : t(e.tables), co(f.co) { main.load(f.reg.y, f.reg.x1); }
    void refresh(float c, float, float) { ladderPole(co, t, c); }
    float step(float in, float) { return main(co.lp, in); }
    using Lanes = OnePoleLanes;
    // Uses the same clamp, table and pole limit as ladderPole, lane by lane.
    void lanes(const float* c, const float*, Lanes& l) const { l.set(c, 0.99f, t.ok0, true); }
    float stepLane(float in, const Lanes& l, int32_t j) { return main(l.pole.low(j), in); }
    // Keeps lane j's cutoff and pole in co, so save stores them.
    void keepLane(const Lanes& l, int32_t j) { co.cutoff = l.cut.v[j], co.lp = l.pole.low(j); }
    void save(Filter& f) const {
        f.co = co;
        main.save(f.reg.y, f.reg.x1);
        // reg.x keeps the chain's last input, which is stage 0's previous input.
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
        // Example: r 1 and s 1 give k 0.171 and divisor 2, so the input is halved before the y3
        // feedback is subtracted.
        co.k = r * 0.171f * co.s;
        co.divisor = limitDivisor(r + 1.0f);
    }
    float step(float in, float) { return stepWith(in, co.divisor, co.k, co.lp); }
    float stepWith(float in, float divisor, float k, const LowPass& lp) {
        // The feedback uses y3 from the previous sample, and the difference is clamped to ±2 (±20
        // V) before the four stages.
        const float x = clampSym(in / divisor - main.y3 * k, 2.0f);
        return main(lp, x);
    }
    struct Lanes {
        CutoffLanes cut;
        PoleLanes lp;
        FeedbackLanes fb;
    };
    void lanes(const float* c, const float* r, Lanes& l) const {
        l.cut.set(c, 0.99f);
        poleLanes(l.lp, t.ok0, l.cut, true);
        l.fb.set(t.osloo1, l.cut, r);
    }
    float stepLane(float in, const Lanes& l, int32_t j) {
        return stepWith(in, l.fb.divisor[j], l.fb.k[j], l.lp.low(j));
    }
    void keepLane(const Lanes& l, int32_t j) {
        co.cutoff = l.cut.v[j];
        co.lp = l.lp.low(j);
        l.fb.keep(co, j);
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
    // 1.5 is ±15 V for HqM; 15.0 (±150 V) for Hq.
    static constexpr float kLimit = Normalised ? 1.5f : 15.0f;
    const Tables& t;
    Coefficients co;
    Chain4 main, plain;
    float res = 0;
    // res starts from the cached resonance, so step knows whether the resonant ladder runs even
    // before any refresh.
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
    float step(float in, float) { return stepWith(in, co.lp, co.k, co.divisor); }
    float stepWith(float in, const LowPass& lp, float k, float divisor) {
        // The plain ladder runs every sample; in HqM its input is clamped to ±15 V.
        const float z4 = plain(lp, Normalised ? clampSym(in, 1.5f) : in);
        // With res ≤ 0 the resonant ladder is not stepped. Its state stays where it stopped and
        // resumes from there when res rises again.
        if (res > 0.0f) {
            const float x = softCubic(clampSym(in - k * main.y3, kLimit), res);
            main(lp, x);
        }
        // HqM example: r 0.5 gives divisor 2 and an output of (1.6·y3 + z4)/2. Hq outputs 0.85·z4
        // + 0.15·y3 while res > 0.
        if constexpr (Normalised)
            return (res * main.y3 * 3.2f + z4) / divisor;
        else
            return res > 0.0f ? z4 + (main.y3 - z4) * 0.15f : z4;
    }
    struct Lanes {
        OnePoleLanes pole;
        alignas(16) float s[kLaneBlock];
        alignas(16) float k[kLaneBlock];
        alignas(16) float divisor[kLaneBlock];
        // The resonance buffer is kept so stepLane can set res per sample, which decides whether
        // the resonant ladder runs.
        const float* r;
    };
    // For Hq no divisor lanes are filled; stepLane passes co.divisor instead, which Hq's output
    // does not use.
    void lanes(const float* c, const float* r, Lanes& l) const {
        l.pole.set(c, 0.99f, t.ok0, true);
        l.r = r;
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 rr = _mm_loadu_ps(r + j);
            const __m128 sj = lanes::lookup(t.os0, l.pole.cut.at4(j));
            _mm_store_ps(l.s + j, sj);
            if constexpr (Normalised) {
                _mm_store_ps(l.k + j, _mm_mul_ps(_mm_mul_ps(rr, _mm_set1_ps(0.74f)), sj));
                _mm_store_ps(
                    l.divisor + j,
                    lanes::atLeast(_mm_add_ps(_mm_mul_ps(rr, _mm_set1_ps(2.0f)), _mm_set1_ps(1.0f)),
                                   kMinDivisor));
            } else {
                _mm_store_ps(l.k + j, _mm_mul_ps(_mm_mul_ps(sj, rr), _mm_set1_ps(0.9f)));
            }
        }
    }
    float stepLane(float in, const Lanes& l, int32_t j) {
        res = l.r[j];
        return stepWith(in, l.pole.pole.low(j), l.k[j], Normalised ? l.divisor[j] : co.divisor);
    }
    // res is not stored here, because stepLane already left it at the lane's value.
    void keepLane(const Lanes& l, int32_t j) {
        co.cutoff = l.pole.cut.v[j];
        co.lp = l.pole.pole.low(j);
        co.s = l.s[j], co.k = l.k[j];
        if constexpr (Normalised) co.divisor = l.divisor[j];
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
    // Reads at co.cutoff as already clamped, so callers set co.cutoff first. Unlike the low-pass
    // pole, this pole does not go through limitPole.
    co.hp.set(lookup(t.ohp, co.cutoff));
}

// Runs the first N stages of the high-pass chain.
template <int N> struct HighChain {
    // All four stages are loaded and saved whatever N is, so the unused stages keep their values.
    // N = 0 returns the input unchanged.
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
    // Only three low-pass stages are used; the fourth low-pass register is neither read nor
    // written.
    ThreeStage(const Filter& f, const Env& e) : t(e.tables), co(f.co) {
        y0 = f.reg.y[0], y1 = f.reg.y[1], y2 = f.reg.y[2];
        p0 = f.reg.x1[0], p1 = f.reg.x1[1], p2 = f.reg.x1[2];
        hp.load(f.reg);
    }
    void refresh(float c, float r, float) {
        // The cutoff is clamped at 1.039 (10.39 V) and read from ok18 and or18, a wider range than
        // the four-stage ladders' 0.99.
        co.cutoff = limitCutoff(c, 1.039f);
        co.lp.set(limitPole(lookup(t.ok18, co.cutoff)));
        co.s = lookup(t.or18, co.cutoff);
        co.k = r * 0.171f * co.s;
        // Example r 1: inGain 7.65, divisor 2 and outGain 0.5, so the input is lifted 3.825 times
        // and taps 1 and 2 are halved.
        co.inGain = r * 6.65f + 1.0f;
        co.divisor = limitDivisor(r + 1.0f);
        co.outGain = 1.0f - r * 0.5f;
        if constexpr (HpStages > 0) highPassPole(co, t);
    }
    float step(float in, float) {
        return stepWith(in, co.inGain, co.divisor, co.k, co.lp, co.hp, co.outGain);
    }
    float stepWith(float in, float inGain, float divisor, float k, const LowPass& lp,
                   const HighPass& hs, float outGain) {
        // Resonance lifts the input so far that the limit follows the audio: no branch.
        const float x = clampSymFlat((inGain * in) / divisor - k * y2, 2.0f);
        lp(lp(lp(x, y0, p0), y1, p1), y2, p2);
        // Tap is read after all three stages have run, so the resonance feedback always comes from
        // y2.
        float v = Tap == 1 ? y0 : Tap == 2 ? y1 : y2;
        if constexpr (HpStages > 0) v = hp(hs, v);
        if constexpr (kScaled) v = outGain * v;
        return v;
    }
    struct Lanes {
        CutoffLanes cut;
        PoleLanes lp, hp;
        FeedbackLanes fb;
        alignas(16) float inGain[kLaneBlock];
        alignas(16) float outGain[kLaneBlock];
    };
    void lanes(const float* c, const float* r, Lanes& l) const {
        l.cut.set(c, 1.039f);
        poleLanes(l.lp, t.ok18, l.cut, true);
        l.fb.set(t.or18, l.cut, r);
        for (int32_t j = 0; j < kLaneBlock; j += 4) {
            const __m128 rr = _mm_loadu_ps(r + j);
            _mm_store_ps(l.inGain + j,
                         _mm_add_ps(_mm_mul_ps(rr, _mm_set1_ps(6.65f)), _mm_set1_ps(1.0f)));
            _mm_store_ps(l.outGain + j,
                         _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(rr, _mm_set1_ps(0.5f))));
        }
        // The high-pass poles use ohp without the pole limit, as highPassPole does.
        if constexpr (HpStages > 0) poleLanes(l.hp, t.ohp, l.cut, false);
    }
    float stepLane(float in, const Lanes& l, int32_t j) {
        // Without band-pass stages the high-pass argument is unused, and co.hp only fills it.
        const HighPass hs = HpStages > 0 ? l.hp.high(j) : co.hp;
        return stepWith(in, l.inGain[j], l.fb.divisor[j], l.fb.k[j], l.lp.low(j), hs, l.outGain[j]);
    }
    void keepLane(const Lanes& l, int32_t j) {
        co.cutoff = l.cut.v[j];
        co.lp = l.lp.low(j);
        l.fb.keep(co, j);
        co.inGain = l.inGain[j], co.outGain = l.outGain[j];
        if constexpr (HpStages > 0) co.hp = l.hp.high(j);
    }
    void save(Filter& f) const {
        f.co = co;
        f.reg.y[0] = y0, f.reg.y[1] = y1, f.reg.y[2] = y2;
        f.reg.x1[0] = p0, f.reg.x1[1] = p1, f.reg.x1[2] = p2;
        // reg.x keeps the last input to the three stages.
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
        // Uses the three-stage clamp of 1.039; no low-pass coefficients are set.
        co.cutoff = limitCutoff(c, 1.039f);
        highPassPole(co, t);
    }
    float step(float in, float) { return hp(co.hp, clampSym(in, 2.0f)); }
    using Lanes = OnePoleLanes;
    void lanes(const float* c, const float*, Lanes& l) const { l.set(c, 1.039f, t.ohp, false); }
    float stepLane(float in, const Lanes& l, int32_t j) {
        return hp(l.pole.high(j), clampSym(in, 2.0f));
    }
    void keepLane(const Lanes& l, int32_t j) { co.cutoff = l.cut.v[j], co.hp = l.pole.high(j); }
    void save(Filter& f) const {
        f.co = co;
        hp.save(f.reg);
        // h0 keeps the chain's last clamped input, which is stage 0's previous input.
        f.reg.h0 = hp.x1[0];
    }
};

} // namespace filtrix
