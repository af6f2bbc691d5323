// Varislope's kernels: the resonant and notch cascades it shares with the multimode filter, two
// one-pole modes, a two-corner band (EQ) and a second-order all-pass. Each loads its part of
// the filter state, refreshes through refresh(c, res, poles), computes through step(in,
// poles) and saves its state back.
#pragma once

#include "tables.h"
#include "zemofilter/drive.h"
#include "zemofilter/one_pole.h"
#include "zemofilter/state_variable.h"

namespace varislope {

using namespace zemofilter;

struct Filter {
    CascadeState sv;                                  // low1 .. high2, prevOut
    CascadeCoefficients co;                           // f1, f2, q1, q2, m, gA, gB
    float y1 = 0.0f, y2 = 0.0f, z1 = 0.0f, z2 = 0.0f; // one-pole and all-pass states
    float a1 = 0.0f, a2 = 0.0f, c1 = 0.0f, c2 = 0.0f; // their coefficients
    float cachedCutoff = 0.0f, cachedRes = 0.0f;      // raw inputs the coefficients belong to

    // Zeroed registers, and a cached cutoff that differs from the control so the next sample
    // recomputes the coefficients.
    void reset(float cutoffNow) {
        sv = CascadeState{};
        co.m = 0.0f;
        y1 = y2 = z1 = z2 = 0.0f;
        cachedCutoff = differentFrom(cutoffNow);
    }
};

// LP, HP, BP (resonant cascade) and BR (notch cascade) on this filter's registers.
template <class Cascade> struct OnFilter : Cascade {
    OnFilter(const Filter& f, const Tables& t) : Cascade(SvTables{t.volt, t.res}, f.co, f.sv) {}
    void save(Filter& f) const { Cascade::save(f.co, f.sv); }
};

// Lp6 and Hp6 (High): one pole, 6 dB per octave, the high-pass as the input minus the low-pass.
template <bool High> struct OnePole {
    static constexpr bool kWatchesRes = false;
    const float* p6;
    float a1, y1;
    OnePole(const Filter& f, const Tables& t) : p6(t.p6), a1(f.a1), y1(f.y1) {}
    void refresh(float c, float, float) { a1 = lookup(p6, limitCutoff(c, 1.0f)); }
    float step(float in, float) {
        const float y = onePole(y1, in, a1);
        return High ? in - y : y;
    }
    void save(Filter& f) const { f.a1 = a1, f.y1 = y1; }
};

// EQ: the band of two one-poles in series; the lower half of the cutoff range moves the first
// corner, the upper half the second.
struct Eq {
    static constexpr bool kWatchesRes = false;
    const float* p6;
    Corners corners;
    Band band;
    Eq(const Filter& f, const Tables& t) : p6(t.p6), corners{f.a1, f.a2}, band{f.y1, f.y2} {}
    void refresh(float c, float, float) { corners = bandCorners(p6, c); }
    float step(float in, float) { return band(in, corners); }
    void save(Filter& f) const {
        f.a1 = corners.a1, f.a2 = corners.a2, f.y1 = band.y1, f.y2 = band.y2;
    }
};

// Second-order all-pass: its centre follows the cutoff, its pole radius exp(−π·f(w)/SR) narrows
// the phase turn as "Res" rises (w from 0.5 to 4 times the cutoff, at most the top of the table).
// Steady, its inner state reaches a few million times the input at the lowest corners and the
// highest rates; coefficients that jump at audio rate can pump the direct form past that to
// infinity, so the state is held at ±1e10 (NaN restarts it from 0).
struct AllPass {
    static constexpr bool kWatchesRes = true;
    static constexpr float kMaxState = 1e10f;
    const Tables& t;
    float c1, c2, z1, z2;
    AllPass(const Filter& f, const Tables& tables)
        : t(tables), c1(f.c1), c2(f.c2), z1(f.z1), z2(f.z2) {}
    void refresh(float c, float res, float) {
        const float cc = limitCutoff(c, 1.0f);
        const float w = limitIndex(limitIndex(res * 1.5f + 0.5f, 0.5f, 4.0f) * cc, 0.0f, 1.0f);
        c1 = lookup(t.expa, w) * lookup(t.cosa, cc);
        c2 = lookup(t.expb, w);
    }
    float step(float in, float) {
        const float tz = z1 * c1;
        const float v = (in + tz) - c2 * z2;
        const float out = (c2 * v + z2) - tz;
        z2 = z1;
        z1 = flushTiny(held(v));
        return out;
    }
    void save(Filter& f) const { f.c1 = c1, f.c2 = c2, f.z1 = z1, f.z2 = z2; }

  private:
    static float held(float v) {
        if (!(v <= kMaxState && v >= -kMaxState)) [[unlikely]]
            v = v > 0.0f ? kMaxState : v < 0.0f ? -kMaxState : 0.0f;
        return v;
    }
};

} // namespace varislope
