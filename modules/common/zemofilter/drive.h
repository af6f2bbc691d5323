// How a filter kernel runs over one process call: coefficients are refreshed only when the
// cutoff (or, for kernels that watch it, the resonance) differs from the cached value.
#pragma once

#include <cstdint>

#include "zemofilter/lanes.h"

namespace zemofilter {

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

// A cache value that differs from `v`, so the next sample refreshes: v + 0.001, or NaN where
// +0.001 vanishes (far beyond any control range); NaN compares unequal to everything.
inline float differentFrom(float v) {
    const float c = v + 0.001f;
    return c != v ? c : __builtin_nanf("");
}

// Drives kernel k over one call: k.refresh(c, res, poles) when a watched control changed,
// k.step(in, poles) for every sample. The cached values follow the controls.
// A "Voice" status event: true when the value rose from 0 V or below to above it, which
// restarts a filter from zeroed registers; `previous` follows the value.
inline bool voiceRises(float& previous, float v) {
    if (v == previous) return false;
    const bool rises = previous <= 0.0f && v > 0.0f;
    previous = v;
    return rises;
}

// Kernels whose coefficients depend on the controls alone may also work them out for
// kLaneBlock samples at once, four lanes at a time (K::Lanes, k.lanes(cutoff, res, lanes)), then
// step with those of each sample (k.stepLane(in, lanes, j)) and keep the last (k.keepLane).
inline constexpr int32_t kLaneBlock = 16;
template <class K>
concept LaneKernel = requires {
    typename K::Lanes;
};

// Kernels whose refresh also depends on their own state (the cascades' amplitude term) refresh
// only at the samples whose controls changed, as per sample: their lanes are told the cached
// controls and the block's "SVF Poles" (k.lanes(cutoff, res, poles, lanes, cachedC, cachedR)),
// and they keep their coefficients themselves as they step.
template <class K>
concept ChangeLaneKernel = requires(const K& k, const float* p, typename K::Lanes& l, float x) {
    k.lanes(p, p, p, l, x, x);
};

// Always inlined into the caller that owns k as a local: a kernel reached through a reference
// could alias io.out, and its state would go to memory on every sample.
template <class K>
[[gnu::always_inline]] inline void drive(K& k, float& cachedCutoff, float& cachedRes,
                                         const Io& io) {
    float cachedC = cachedCutoff, cachedR = cachedRes;
    auto changed = [&](float c, float r) {
        if constexpr (K::kWatchesRes)
            return c != cachedC || r != cachedR;
        else
            return c != cachedC;
    };
    // Inlined too, so that k never leaves registers for a call.
    auto perSample = [&](int32_t from, int32_t to) __attribute__((always_inline)) {
        for (int32_t i = from; i < to; ++i) {
            const float c = io.cutoff[i], r = io.res[i];
            if (changed(c, r)) {
                cachedC = c, cachedR = r;
                k.refresh(c, r, io.poles[i]);
            }
            io.out[i] = k.step(io.in[i], io.poles[i]);
        }
    };
    if (io.controlsMove) {
        int32_t i = 0;
        if constexpr (LaneKernel<K>) {
            // Coefficients from every sample's controls equal those the cache would keep, but
            // for a control at 0 V, where +0 and -0 compare equal: those blocks go per sample.
            for (; i + kLaneBlock <= io.count; i += kLaneBlock) {
                if (!lanes::noZero(io.cutoff + i, kLaneBlock) ||
                    (K::kWatchesRes && !lanes::noZero(io.res + i, kLaneBlock))) {
                    perSample(i, i + kLaneBlock);
                    continue;
                }
                typename K::Lanes l;
                if constexpr (ChangeLaneKernel<K>)
                    k.lanes(io.cutoff + i, io.res + i, io.poles + i, l, cachedC, cachedR);
                else
                    k.lanes(io.cutoff + i, io.res + i, l);
                for (int32_t j = 0; j < kLaneBlock; ++j)
                    io.out[i + j] = k.stepLane(io.in[i + j], l, j);
                if constexpr (!ChangeLaneKernel<K>) k.keepLane(l, kLaneBlock - 1);
                cachedC = io.cutoff[i + kLaneBlock - 1];
                cachedR = io.res[i + kLaneBlock - 1];
            }
        }
        perSample(i, io.count);
    } else if (io.count > 0) {
        const float c = io.cutoff[0], r = io.res[0];
        if (changed(c, r)) {
            cachedC = c, cachedR = r;
            k.refresh(c, r, io.poles[0]);
        }
        for (int32_t i = 0; i < io.count; ++i)
            io.out[i] = k.step(io.in[i], io.poles[i]);
    }
    cachedCutoff = cachedC;
    cachedRes = cachedR;
}

// Runs kernel K over one call: K is built from the owner's state (and whatever else its
// constructor takes), driven, and saves its state back; the cached controls are the owner's.
template <class K, class State, class... Env>
void run(State& state, float& cachedCutoff, float& cachedRes, const Io& io, const Env&... env) {
    float cachedC = cachedCutoff, cachedR = cachedRes;
    // A kernel of its own for held controls: the lanes that moving ones work through keep their
    // kernel in memory, and the held loop would otherwise pay for that on every sample.
    if (io.controlsMove) {
        K k(state, env...);
        drive(k, cachedC, cachedR, io);
        k.save(state);
    } else {
        K k(state, env...);
        drive(k, cachedC, cachedR, io);
        k.save(state);
    }
    cachedCutoff = cachedC;
    cachedRes = cachedR;
}

} // namespace zemofilter
