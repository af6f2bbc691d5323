// What every Filtrix kernel shares: the filter registers, the coefficient cache, the buffers of
// one process call, and the loop that refreshes coefficients only when a control moves.
#pragma once

#include <cstdint>

#include "oversampler.h"
#include "tables.h"
#include "tuning.h"
#include "zemofilter/drive.h"
#include "zemofilter/stages.h"
#include "zemofilter/state_variable.h"

namespace filtrix {

using namespace zemofilter;

struct Registers {
    float x = 0;                          // main ladder input
    float y[5] = {}, x1[5] = {};          // main ladder stage outputs and previous inputs
    float z[4] = {}, zx1[4] = {};         // second, non-resonant ladder (Hq, HqM)
    float h0 = 0, h[4] = {}, hx1[4] = {}; // high-pass chain
    CascadeState sv;                      // state-variable modes: low1 .. high2 and prevOut
    Oversampler os;
};

struct Coefficients {
    float cachedCutoff = 0, cachedRes = 0; // raw inputs the coefficients belong to
    float cutoff = 0;                      // clamped
    float adjusted = 0;                    // Synthi*/Vcs3* corrected cutoff
    LowPass lp;
    HighPass hp;
    float s = 0, k = 0;
    CascadeCoefficients sv; // f1, f2, q1, q2, m, gA, gB
    float gR = 0;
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
};

struct Env {
    const Tables& tables;
    const Tuning& tuning;
};

// Runs kernel K over one call (see zemofilter::run); K takes the filter and the environment.
template <class K> void run(Filter& filter, const Env& env, const Io& io) {
    zemofilter::run<K>(filter, filter.co.cachedCutoff, filter.co.cachedRes, io, env);
}

} // namespace filtrix
