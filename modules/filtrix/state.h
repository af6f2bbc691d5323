// What every Filtrix kernel shares: the filter registers, the coefficient cache, the buffers of
// one process call, and the loop that refreshes coefficients only when a control moves.
#pragma once

#include <cstdint>

#include "oversampler.h"
#include "stages.h"
#include "tables.h"
#include "tuning.h"

namespace filtrix {

struct Registers {
    float x = 0;                          // main ladder input
    float y[5] = {}, x1[5] = {};          // main ladder stage outputs and previous inputs
    float z[4] = {}, zx1[4] = {};         // second, non-resonant ladder (Hq, HqM)
    float h0 = 0, h[4] = {}, hx1[4] = {}; // high-pass chain
    float low1 = 0, band1 = 0, high1 = 0, low2 = 0, band2 = 0, high2 = 0;
    float prevOut = 0; // state-variable modes: drives their amplitude term
    Oversampler os;
};

struct Coefficients {
    float cachedCutoff = 0, cachedRes = 0; // raw inputs the coefficients belong to
    float cutoff = 0;                      // clamped
    float adjusted = 0;                    // Synthi*/Vcs3* corrected cutoff
    LowPass lp;
    HighPass hp;
    float s = 0, k = 0;
    float f1 = 0, f2 = 0, q1 = 0, q2 = 0, m = 0;
    float gA = 0, gB = 0, gR = 0;
    float inGain = 1, divisor = 1, outGain = 1;
    float limit = 0; // Mgd*: saturation of the corrected output
};

struct Filter {
    Registers reg;
    Coefficients co;

    // Zeroed registers, and a cache that differs from the controls so the next sample
    // recomputes every coefficient.
    void reset(float cutoffNow, float resNow) {
        reg = Registers{};
        co.cachedCutoff = differentFrom(cutoffNow);
        co.cachedRes = differentFrom(resNow);
    }

  private:
    static float differentFrom(float v) {
        const float c = v + 0.001f;
        // Far beyond any control range +0.001 vanishes; NaN compares unequal to everything.
        return c != v ? c : __builtin_nanf("");
    }
};

// The buffers of one process call, already offset to its first sample.
struct Io {
    const float* in;
    const float* cutoff;
    const float* res;
    const float* poles;
    float* out;
    int32_t count;
    bool controlsMove; // "Cutoff" or "Res" streams; otherwise constant over the call
};

struct Env {
    const Tables& tables;
    const Tuning& tuning;
};

// Drives kernel K over one call. K loads what it needs from the filter, refreshes
// coefficients through refresh(c, res, poles), computes through step(in, poles) and writes its
// state back through save().
template <class K> void run(Filter& filter, const Env& env, const Io& io) {
    K k(filter, env);
    float cachedC = filter.co.cachedCutoff, cachedR = filter.co.cachedRes;
    auto changed = [&](float c, float r) {
        if constexpr (K::kWatchesRes)
            return c != cachedC || r != cachedR;
        else
            return c != cachedC;
    };
    if (io.controlsMove) {
        for (int32_t i = 0; i < io.count; ++i) {
            const float c = io.cutoff[i], r = io.res[i];
            if (changed(c, r)) {
                cachedC = c, cachedR = r;
                k.refresh(c, r, io.poles[i]);
            }
            io.out[i] = k.step(io.in[i], io.poles[i]);
        }
    } else if (io.count > 0) {
        const float c = io.cutoff[0], r = io.res[0];
        if (changed(c, r)) {
            cachedC = c, cachedR = r;
            k.refresh(c, r, io.poles[0]);
        }
        for (int32_t i = 0; i < io.count; ++i)
            io.out[i] = k.step(io.in[i], io.poles[i]);
    }
    k.save(filter);
    filter.co.cachedCutoff = cachedC;
    filter.co.cachedRes = cachedR;
}

// Resonance as 0..1 for everything that indexes a table by it.
inline float unitRes(float r) {
    return limitIndex(r, 0.0f, 1.0f);
}

} // namespace filtrix
