// The ZEMOPM oscillator's state and its free and gated routines, shared by every oscillator that
// plays the wave tables: the pitch law and zones, phase and pulse-width modulation, restarts on
// a voice or gate edge (hard or crossfaded), and, for a master, the outputs a synchronised
// oscillator follows. One instantiation per waveform and restart family keeps mode tests out
// of the sample loops.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "zemopm/control_span.h"
#include "zemopm/pitch.h"
#include "zemopm/restart_fade.h"
#include "zemopm/wave_table.h"

namespace zemopm {

// "Gate On" modes: Free −1, Voice 0, Gate 1; larger values are crossfade lengths in 0.1 ms.
inline constexpr int16_t GATE_HARD = 1;

// What sets the oscillators apart inside a free or gated routine.
struct Traits {
    bool masterOutputs;   // writes "Sync out", "Delta out", "kw out", "vh out"
    bool phaseModulation; // reads "Phase Mod" (and "PW Mod" for the two-read waves)
    bool roughRestart;    // the restarted voice is read without interpolation, per zone
};

// The three slot tables and their output gains ("Test1" to "Test3").
struct Slots {
    const float* sine;
    const float* saw;
    const float* tri;
    float sineGain, sawGain, triGain;
};

// The tables and gains of read a and read b of a waveform.
struct Reads {
    const float* ta;
    const float* tb;
    float ga, gb;
};

template <Wave W> Reads readsOf(const Slots& s) {
    if constexpr (W == Wave::Sine) return {s.sine, s.saw, s.sineGain, s.sawGain};
    if constexpr (W == Wave::Tri || W == Wave::TrSw) return {s.tri, s.saw, s.triGain, s.sawGain};
    return {s.saw, s.saw, s.sawGain, s.sawGain};
}

// The buffers of one process call, offset to its first sample. The master outputs are only
// touched by routines with masterOutputs.
struct Buffers {
    const float* volt;
    const float* phaseMod;
    const float* pwMod;
    float* out;
    float* sync = nullptr;
    float* delta = nullptr;
    float* kw = nullptr;
    float* vh = nullptr;
};

// The output from read a and read b (lanes 0 and 1) of a two-read wave; y1 is "PW Mod" + 1.
template <Wave W> float combine(__m128 m, float ga, float gb, float y1) {
    if constexpr (W == Wave::Pw) {
        __m128 g = _mm_mul_ps(m, _mm_set1_ps(gb));
        return _mm_cvtss_f32(_mm_sub_ss(g, _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1))));
    } else {
        __m128 g = _mm_mul_ps(m, _mm_setr_ps(ga, gb, ga, gb));
        float t = _mm_cvtss_f32(g);
        float s = _mm_cvtss_f32(_mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1)));
        return t + (s - t) * y1 * 0.5f;
    }
}

// combine for four samples: read a in `a`, read b in `b`, "PW Mod" + 1 in y1.
template <Wave W> __m128 combineLanes(__m128 a, __m128 b, float ga, float gb, __m128 y1) {
    const __m128 g = _mm_set1_ps(gb);
    if constexpr (W == Wave::Pw) {
        return _mm_sub_ps(_mm_mul_ps(a, g), _mm_mul_ps(b, g));
    } else {
        const __m128 t = _mm_mul_ps(a, _mm_set1_ps(ga));
        const __m128 d = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(b, g), t), y1);
        return _mm_add_ps(t, _mm_mul_ps(d, _mm_set1_ps(0.5f)));
    }
}

// Both reads of a two-read wave at phase q in (0, 2048]: a at q + pm, b at (q + pw) + pm.
// pwLane holds the pulse-width offset in lanes 1 and 3 and 0 elsewhere (q > 0, so the added 0
// leaves lane 0 exact).
template <bool TwoZones>
inline __m128 readBoth(const float* ta, const float* tb, float base, float weight, float q,
                       __m128 pwLane, __m128 pmAll) {
    __m128 x = _mm_add_ps(_mm_add_ps(_mm_set1_ps(q), pwLane), pmAll);
    return readZonePair<TwoZones>(ta, tb, base, weight, wrapRead(x));
}

// The same for two voices at once, q in lanes 0, 1 and r in lanes 2, 3; r's reads come back in
// `second`.
template <bool TwoZones>
inline __m128 readBothOfTwo(const float* ta, const float* tb, float base, float weight, float q,
                            float r, __m128 pwLane, __m128 pmAll, __m128& second) {
    __m128 x = _mm_add_ps(_mm_add_ps(_mm_setr_ps(q, q, r, r), pwLane), pmAll);
    return readZoneQuad<TwoZones>(ta, tb, base, weight, wrapRead(x), second);
}

inline __m128 pulseWidthLane(float pwOffset) {
    return _mm_setr_ps(0.0f, pwOffset, 0.0f, pwOffset);
}

// A restart crossfade whose restarted voice is read without interpolation, each zone mixed on
// its own before the zone crossfade: the main voice at q, the restarted one at r.
template <bool TwoZones>
inline float readRoughFade(const float* t, float base, float weight, float q, float r, float fade) {
    float x = q + base;
    int32_t j = static_cast<int32_t>(x);
    float f = x - static_cast<float>(j);
    int32_t jr = static_cast<int32_t>(r + base);
    float lower = t[j] + (t[j + 1] - t[j]) * f;
    lower = fadeMix(lower, t[jr], fade);
    if constexpr (!TwoZones) {
        (void)weight;
        return lower;
    } else {
        float upper = t[j + WAVE_LENGTH] + (t[j + WAVE_LENGTH + 1] - t[j + WAVE_LENGTH]) * f;
        upper = fadeMix(upper, t[jr + WAVE_LENGTH], fade);
        return lower + (upper - lower) * weight;
    }
}

// True when every value equals the first (NaN never does), so a refresh test on the first
// sample decides for the whole block.
inline bool heldOver(const float* x, int32_t n) {
    const __m128 first = _mm_set1_ps(x[0]);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128 e = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(x + k), first),
                              _mm_cmpeq_ps(_mm_loadu_ps(x + k + 4), first));
        if (_mm_movemask_ps(e) != 0xF) return false;
    }
    for (; k < n; ++k)
        if (!(x[k] == x[0])) return false;
    return true;
}

inline void fill(float* __restrict d, int32_t n, float v) {
    for (int32_t k = 0; k < n; ++k)
        d[k] = v;
}

// The first n values of a span to an output; a whole span as four vector moves.
inline void copySpan(float* __restrict d, const float* __restrict span, int32_t n) {
    if (n == SPAN)
        std::memcpy(d, span, sizeof(float) * SPAN);
    else
        std::memcpy(d, span, sizeof(float) * static_cast<size_t>(n));
}

// One oscillator: pitch, phase, offsets, the restart crossfade and the edges that restart it.
struct Oscillator {
    Pitch pitch;         // voltage, increment, zoneBase, zoneWeight
    RestartFade restart; // fadePhase, fade, fadeStep
    float phase = 0.0f;  // table samples, (0, 2048]
    float pmOffset = 0.0f, pwOffset = 0.0f;
    float syncAmount = 0.0f; // masters: phase after a wrap in the last sample, else 0
    float lastVolt = 0.0f, lastPm = 0.0f, lastPw = 0.0f, lastVoice = 0.0f;
    int8_t trigger = 0;     // a gate edge waits for a gated routine
    float gateLatch = 0.0f; // 1 from a trigger until "Gate" falls to 0 or below
    int16_t running = 0, wasRunning = 0;
    uint8_t fresh = 0; // FRESH_* bits: refreshed values that are what their last input gives

    // At open and after silence: one more than the inputs, so the first sample recomputes pitch
    // and offsets.
    void prime(float volt, float pm, float pw) {
        lastVolt = volt + 1.0f;
        lastPm = pm + 1.0f;
        lastPw = pw + 1.0f;
        fresh = 0;
    }

    // At open, from the inputs' current values.
    void open(float volt, float pm, float pw) {
        phase = 0.0f;
        trigger = 0;
        restart.fade = NO_FADE;
        prime(volt, pm, pw);
        lastVoice = 0.0f;
    }

    // A status event of "Voice": a rise from 0 V or below restarts hard unless free-running.
    void voiceEvent(float v, int16_t gateOn) {
        if (v != lastVoice) {
            if (lastVoice <= 0.0f && v > 0.0f && gateOn >= 0) phase = 0.0f;
            lastVoice = v;
        }
    }

    // Any status event: a rising "Gate" arms one restart in the Gate modes; the latch opens
    // again once "Gate" is at 0 V or below, whichever pin spoke.
    void gateEvent(bool gatePinChanged, float g, int16_t gateOn) {
        if (gatePinChanged && g > 0.0f && gateLatch == 0.0f && gateOn > 0) {
            trigger = 1;
            gateLatch = 1.0f;
        }
        if (g <= 0.0f) gateLatch = 0.0f;
    }

    // A sounding routine is chosen; coming from silence the phase starts at 0.
    void sound() {
        fresh = 0; // the pulse-width offset depends on the waveform
        running = 1;
        if (wasRunning != 1) phase = 0.0f;
        wasRunning = 1;
    }

    void silence(float volt, float pm, float pw) {
        phase = 0.0f;
        running = wasRunning = 0;
        trigger = 0;
        restart.fade = NO_FADE;
        prime(volt, pm, pw);
    }

    // A gate edge left for a gated routine: a hard restart in mode Gate, else a crossfade of
    // "Gate On" tenths of a millisecond.
    void takeTrigger(int16_t gateOn, int32_t samplesPerMs) {
        if (trigger != 1) return;
        trigger = 0;
        if (gateOn <= GATE_HARD)
            phase = 0.0f;
        else
            restart.start(gateOn, samplesPerMs);
    }

    // One free (Gated false) or gated routine over `count` samples.
    template <Traits T, Wave W, bool Gated>
    void play(const float* pitchTable, const Reads& r, const Buffers& b, int32_t count,
              int16_t gateOn, int32_t samplesPerMs) {
        if (count <= 0) return;
        if constexpr (Gated) takeTrigger(gateOn, samplesPerMs);
        // Held inputs (a held note) skip the per-sample refresh tests and fill the pitch outputs.
        if (heldOver(b.volt, count) &&
            (!T.phaseModulation ||
             (heldOver(b.phaseMod, count) && (!twoReadsOf(W) || heldOver(b.pwMod, count)))))
            playHeld<T, W, Gated>(pitchTable, r, b, count);
        else
            playMoving<T, W, Gated>(pitchTable, r, b, count);
    }

  private:
    template <Traits T, Wave W, bool Gated>
    void playHeld(const float* pitchTable, const Reads& r, const Buffers& b, int32_t count) {
        // The first sample's refreshes, exactly as the per-sample loop would do them; the
        // rest of the block compares equal and would refresh nothing.
        const float v = b.volt[0];
        if (v != lastVolt && setPitch(pitch, pitchTable, v)) {
            lastVolt = v;
            fresh |= FRESH_PITCH;
        }
        float y1 = 0.0f;
        if constexpr (T.phaseModulation) {
            const float x = b.phaseMod[0];
            if (x != lastPm) {
                lastPm = x;
                pmOffset = phaseModOffset(x);
                fresh |= FRESH_PM;
            }
            if constexpr (twoReadsOf(W)) {
                const float y = b.pwMod[0];
                if (y != lastPw) {
                    lastPw = y;
                    pwOffset = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
                    fresh |= FRESH_PW;
                }
                y1 = y + 1.0f;
            }
        }
        if constexpr (T.masterOutputs) {
            fill(b.delta, count, pitch.increment);
            fill(b.kw, count, pitch.zone.zoneWeight);
            fill(b.vh, count, pitch.zone.zoneBase);
            fill(b.sync, count, 0.0f);
        }
        if (pitch.zone.twoZones)
            heldRun<T, W, Gated, true>(r, b, count, y1);
        else
            heldRun<T, W, Gated, false>(r, b, count, y1);
    }

    template <Traits T, Wave W, bool Gated, bool TZ>
    void heldRun(const Reads& r, const Buffers& b, int32_t count, float y1) {
        constexpr bool twoReads = twoReadsOf(W);
        float* __restrict o = b.out;
        float* __restrict so = b.sync;
        const float* ta = r.ta;
        const float* tb = r.tb;
        const float ga = r.ga, gb = r.gb;
        const float inc = pitch.increment;
        const float base = pitch.zone.zoneBase, weight = pitch.zone.zoneWeight;
        const float pmOff = pmOffset;
        const __m128 pmAll = _mm_set1_ps(pmOff);
        const __m128 pwLane = pulseWidthLane(pwOffset);
        float ph = phase;
        // Sync out is already 0; only wraps write it.
        int32_t lastWrap = -1;
        float lastSync = 0.0f;
        auto advance = [&](int32_t k) {
            ph += inc;
            if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                ph = wrapPhase(ph);
                if constexpr (T.masterOutputs) {
                    so[k] = ph;
                    lastWrap = k;
                    lastSync = ph;
                }
            }
        };
        int32_t k = 0;
        if constexpr (Gated) {
            float fp = restart.fadePhase, fd = restart.fade;
            const float fs = restart.fadeStep;
            // Up to where the restarted voice takes over, the phases of both voices walk a
            // span, then the reads go four samples at a time (the rough restart's reads stay
            // one by one).
            while (!T.roughRestart && fd != NO_FADE && k < count) {
                const int32_t n = count - k < SPAN ? count - k : SPAN;
                alignas(16) float q[SPAN], rq[SPAN], f[SPAN];
                int32_t m = 0;
                for (; m < n && fd != NO_FADE; ++m) {
                    advance(k + m);
                    fp = wrapPhase(fp + inc);
                    q[m] = ph, rq[m] = fp, f[m] = fd;
                    fadeAdvance(fd, fs, fp, ph);
                }
                int32_t i = 0;
                for (; i + 4 <= m; i += 4) {
                    const __m128 p = _mm_load_ps(q + i), r = _mm_load_ps(rq + i);
                    const __m128 fade = _mm_load_ps(f + i);
                    auto voices = [&](const float* t, __m128 offset) {
                        const __m128 main = readZoneLanesAs<TZ>(
                            t, wrapRead(_mm_add_ps(_mm_add_ps(p, offset), pmAll)), base, weight);
                        const __m128 re = readZoneLanesAs<TZ>(
                            t, wrapRead(_mm_add_ps(_mm_add_ps(r, offset), pmAll)), base, weight);
                        return _mm_add_ps(re, _mm_mul_ps(_mm_sub_ps(main, re), fade));
                    };
                    // Read a's offset is 0, which leaves a phase in (0, 2048] as it is.
                    const __m128 a = voices(ta, _mm_setzero_ps());
                    if constexpr (twoReads)
                        _mm_storeu_ps(o + k + i,
                                      combineLanes<W>(a, voices(tb, _mm_set1_ps(pwOffset)), ga, gb,
                                                      _mm_set1_ps(y1)));
                    else
                        _mm_storeu_ps(o + k + i, _mm_mul_ps(_mm_set1_ps(ga), a));
                }
                for (; i < m; ++i) {
                    if constexpr (twoReads) {
                        __m128 rr;
                        __m128 mm =
                            readBothOfTwo<TZ>(ta, tb, base, weight, q[i], rq[i], pwLane, pmAll, rr);
                        o[k + i] = combine<W>(fadeMix(mm, rr, f[i]), ga, gb, y1);
                    } else {
                        float ma = readZoneAs<TZ>(ta, base, weight, wrapRead(q[i] + pmOff));
                        float ra = readZoneAs<TZ>(ta, base, weight, wrapRead(rq[i] + pmOff));
                        o[k + i] = ga * fadeMix(ma, ra, f[i]);
                    }
                }
                k += m;
            }
            while (fd != NO_FADE && k < count) {
                advance(k);
                fp = wrapPhase(fp + inc);
                if constexpr (twoReads) {
                    // Lanes 0, 1 the running voice, 2, 3 the restarted one.
                    __m128 rr;
                    __m128 m = readBothOfTwo<TZ>(ta, tb, base, weight, ph, fp, pwLane, pmAll, rr);
                    o[k] = combine<W>(fadeMix(m, rr, fd), ga, gb, y1);
                } else if constexpr (T.roughRestart) {
                    o[k] = ga * readRoughFade<TZ>(ta, base, weight, wrapRead(ph + pmOff),
                                                  wrapRead(fp + pmOff), fd);
                } else {
                    float ma = readZoneAs<TZ>(ta, base, weight, wrapRead(ph + pmOff));
                    float ra = readZoneAs<TZ>(ta, base, weight, wrapRead(fp + pmOff));
                    o[k] = ga * fadeMix(ma, ra, fd);
                }
                ++k;
                // Once the restarted voice takes over, the rest of the block runs free.
                fadeAdvance(fd, fs, fp, ph);
            }
            restart.fadePhase = fp;
            restart.fade = fd;
        }
        // The phase walks a span, then the reads go four samples at a time.
        while (k < count) {
            const int32_t n = count - k < SPAN ? count - k : SPAN;
            alignas(16) float q[SPAN];
            for (int32_t i = 0; i < n; ++i) {
                advance(k + i);
                q[i] = ph;
            }
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const __m128 p = _mm_load_ps(q + i);
                const __m128 a =
                    readZoneLanesAs<TZ>(ta, wrapRead(_mm_add_ps(p, pmAll)), base, weight);
                if constexpr (twoReads) {
                    const __m128 xb = _mm_add_ps(_mm_add_ps(p, _mm_set1_ps(pwOffset)), pmAll);
                    const __m128 b = readZoneLanesAs<TZ>(tb, wrapRead(xb), base, weight);
                    _mm_storeu_ps(o + k + i, combineLanes<W>(a, b, ga, gb, _mm_set1_ps(y1)));
                } else {
                    _mm_storeu_ps(o + k + i, _mm_mul_ps(_mm_set1_ps(ga), a));
                }
            }
            for (; i < n; ++i) {
                if constexpr (twoReads)
                    o[k + i] = combine<W>(readBoth<TZ>(ta, tb, base, weight, q[i], pwLane, pmAll),
                                          ga, gb, y1);
                else
                    o[k + i] = ga * readZoneAs<TZ>(ta, base, weight, wrapRead(q[i] + pmOff));
            }
            k += n;
        }
        phase = ph;
        if constexpr (T.masterOutputs) syncAmount = lastWrap == count - 1 ? lastSync : 0.0f;
    }

    // The outputs of a span from the phases q of its samples; pmOff is the phase-modulation
    // offset of an oscillator without that input. With Fading, a sample whose weight f is not
    // NO_FADE crossfades to the restarted voice at phase rq.
    template <Traits T, Wave W, bool Fading>
    [[gnu::always_inline]] static void readSpan(const Reads& r, const Span& s, const float* q,
                                                const float* rq, const float* f, float pmOff,
                                                float* __restrict o, int32_t n) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 ph = _mm_load_ps(q + i);
            const __m128 pm = T.phaseModulation ? _mm_load_ps(s.pmOffset + i) : _mm_set1_ps(pmOff);
            const __m128 base = _mm_load_ps(s.zoneBase + i);
            const __m128 weight = _mm_load_ps(s.zoneWeight + i);
            const __m128 two = _mm_load_ps(reinterpret_cast<const float*>(s.twoZones + i));
            auto read = [&](const float* t, __m128 x) {
                return readZoneLanes(t, wrapRead(x), base, weight, two);
            };
            // Each read at the running voice's phase plus an offset (read a's is 0, which leaves a
            // phase in (0, 2048] as it is), crossfaded to the restarted voice's.
            auto voices = [&](const float* t, __m128 offset) {
                __m128 m = read(t, _mm_add_ps(_mm_add_ps(ph, offset), pm));
                if constexpr (Fading) {
                    const __m128 fade = _mm_load_ps(f + i);
                    const __m128 fading = _mm_cmpneq_ps(fade, _mm_set1_ps(NO_FADE));
                    const __m128 rr =
                        read(t, _mm_add_ps(_mm_add_ps(_mm_load_ps(rq + i), offset), pm));
                    const __m128 mixed = _mm_add_ps(rr, _mm_mul_ps(_mm_sub_ps(m, rr), fade));
                    m = _mm_or_ps(_mm_and_ps(fading, mixed), _mm_andnot_ps(fading, m));
                }
                return m;
            };
            const __m128 a = voices(r.ta, _mm_setzero_ps());
            if constexpr (twoReadsOf(W)) {
                const __m128 b = voices(r.tb, _mm_load_ps(s.pwOffset + i));
                _mm_storeu_ps(o + i, combineLanes<W>(a, b, r.ga, r.gb, _mm_load_ps(s.y1 + i)));
            } else {
                _mm_storeu_ps(o + i, _mm_mul_ps(_mm_set1_ps(r.ga), a));
            }
        }
        for (; i < n; ++i) {
            const float base = s.zoneBase[i], weight = s.zoneWeight[i];
            const float pm = T.phaseModulation ? s.pmOffset[i] : pmOff;
            const bool two = s.twoZones[i] != 0;
            const bool fading = Fading && f[i] != NO_FADE;
            if constexpr (twoReadsOf(W)) {
                const __m128 pwLane = pulseWidthLane(s.pwOffset[i]);
                const __m128 pmAll = _mm_set1_ps(pm);
                auto read = [&](float x) {
                    return two ? readBoth<true>(r.ta, r.tb, base, weight, x, pwLane, pmAll)
                               : readBoth<false>(r.ta, r.tb, base, weight, x, pwLane, pmAll);
                };
                __m128 m = read(q[i]);
                if (fading) m = fadeMix(m, read(rq[i]), f[i]);
                o[i] = combine<W>(m, r.ga, r.gb, s.y1[i]);
            } else {
                auto read = [&](float x) {
                    x = wrapReadFlat(x + pm);
                    return two ? readTwoZones(r.ta, base, weight, x) : readOneZone(r.ta, base, x);
                };
                float m = read(q[i]);
                if (fading) m = fadeMix(m, read(rq[i]), f[i]);
                o[i] = r.ga * m;
            }
        }
    }

    template <Traits T, Wave W, bool Gated>
    void playMoving(const float* pitchTable, const Reads& r, const Buffers& b, int32_t count) {
        constexpr bool twoReads = twoReadsOf(W);
        float* __restrict o = b.out;
        float* __restrict so = b.sync;
        float* __restrict dout = b.delta;
        float* __restrict kw = b.kw;
        float* __restrict vh = b.vh;
        const float* ta = r.ta;
        const float* tb = r.tb;
        const float ga = r.ga, gb = r.gb;

        // The refreshes run a span ahead of the sample loop; the restart fade and the phase
        // live in scalars.
        Controls c{pitch, lastVolt, lastPm, lastPw, pmOffset, pwOffset, fresh};
        float fp = restart.fadePhase, fd = restart.fade;
        const float fs = restart.fadeStep;
        float ph = phase, sync = syncAmount;
        const __m128 pwLanes = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
        Span s;
        for (int32_t at = 0; at < count; at += SPAN) {
            const int32_t n = count - at < SPAN ? count - at : SPAN;
            c.fill<W, T.phaseModulation>(s, pitchTable, b.volt + at,
                                         T.phaseModulation ? b.phaseMod + at : nullptr,
                                         twoReads ? b.pwMod + at : nullptr, n);
            if constexpr (T.masterOutputs) {
                copySpan(dout + at, s.increment, n);
                copySpan(kw + at, s.zoneWeight, n);
                copySpan(vh + at, s.zoneBase, n);
            }
            if (!(Gated && T.roughRestart) || fd == NO_FADE) {
                // The phases walk the span, then the reads go four samples at a time.
                alignas(16) float q[SPAN], rq[SPAN], f[SPAN];
                for (int32_t i = 0; i < n; ++i) {
                    sync = 0.0f;
                    ph += s.increment[i];
                    if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                        ph = wrapPhase(ph);
                        sync = ph;
                    }
                    q[i] = ph;
                    if constexpr (Gated) {
                        f[i] = fd;
                        rq[i] = ph;
                        if (fd != NO_FADE) {
                            fp = wrapPhase(fp + s.increment[i]);
                            rq[i] = fp;
                            fadeAdvance(fd, fs, fp, ph);
                        }
                    }
                    if constexpr (T.masterOutputs) so[at + i] = sync;
                }
                readSpan<T, W, Gated>(r, s, q, rq, f, c.pmOffset, o + at, n);
                continue;
            }
            for (int32_t i = 0; i < n; ++i) {
                const int32_t k = at + i;
                const float inc = s.increment[i];
                const float base = s.zoneBase[i], weight = s.zoneWeight[i];
                const bool two = s.twoZones[i] != 0;
                const float pmOff = T.phaseModulation ? s.pmOffset[i] : c.pmOffset;
                sync = 0.0f;
                ph += inc;
                if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                    ph = wrapPhase(ph);
                    sync = ph;
                }
                if constexpr (twoReads) {
                    const __m128 pmAll = _mm_set1_ps(pmOff);
                    const __m128 pwLane = _mm_and_ps(_mm_set1_ps(s.pwOffset[i]), pwLanes);
                    __m128 m = two ? readBoth<true>(ta, tb, base, weight, ph, pwLane, pmAll)
                                   : readBoth<false>(ta, tb, base, weight, ph, pwLane, pmAll);
                    if constexpr (Gated) {
                        if (fd != NO_FADE) {
                            fp = wrapPhase(fp + inc);
                            __m128 rr =
                                two ? readBoth<true>(ta, tb, base, weight, fp, pwLane, pmAll)
                                    : readBoth<false>(ta, tb, base, weight, fp, pwLane, pmAll);
                            m = fadeMix(m, rr, fd);
                            fadeAdvance(fd, fs, fp, ph);
                        }
                    }
                    o[k] = combine<W>(m, ga, gb, s.y1[i]);
                } else {
                    auto read = [&](float q) {
                        return two ? readTwoZones(ta, base, weight, q) : readOneZone(ta, base, q);
                    };
                    float ma;
                    if constexpr (Gated && T.roughRestart) {
                        if (fd != NO_FADE) {
                            fp = wrapPhase(fp + inc);
                            ma = two ? readRoughFade<true>(ta, base, weight,
                                                           wrapReadFlat(ph + pmOff),
                                                           wrapReadFlat(fp + pmOff), fd)
                                     : readRoughFade<false>(ta, base, weight,
                                                            wrapReadFlat(ph + pmOff),
                                                            wrapReadFlat(fp + pmOff), fd);
                            fadeAdvance(fd, fs, fp, ph);
                        } else {
                            ma = read(wrapReadFlat(ph + pmOff));
                        }
                    } else {
                        ma = read(wrapReadFlat(ph + pmOff));
                        if constexpr (Gated) {
                            if (fd != NO_FADE) {
                                fp = wrapPhase(fp + inc);
                                ma = fadeMix(ma, read(wrapReadFlat(fp + pmOff)), fd);
                                fadeAdvance(fd, fs, fp, ph);
                            }
                        }
                    }
                    o[k] = ga * ma;
                }
                if constexpr (T.masterOutputs) so[k] = sync;
            }
        }
        pitch = c.pitch;
        restart.fadePhase = fp;
        restart.fade = fd;
        phase = ph;
        lastVolt = c.lastVolt;
        lastPm = c.lastPm;
        lastPw = c.lastPw;
        pmOffset = c.pmOffset;
        pwOffset = c.pwOffset;
        fresh = c.fresh;
        if constexpr (T.masterOutputs) syncAmount = sync;
    }
};

} // namespace zemopm
