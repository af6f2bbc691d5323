// Hard sync to a master oscillator: whenever the master's phase wraps, the oscillator restarts
// at the phase it would have travelled since the wrap, sub-sample accurate, and crossfades from
// the running voice to the restarted one in 4 to 20 samples. A follower voice at the master's
// pitch and zone can be blended in as "Sync RP" rises above 5.5 V.
#pragma once

#include <cmath>
#include <cstdint>

#include "zemopm/oscillator.h"

namespace syncwave {

using namespace zemopm;

// The master's zone as the follower reads it: "vh in" brought to the zone base at or below it
// (zone 0 for NaN or anything lower, zone 59 for anything higher), so a value that is not a
// zone base never reads outside the table. Two zones, crossfaded by "kw in", where the master
// reads two: below the top zone and with a weight in [0, 1] (a master below 0 V sends a
// negative one; NaN reads one zone).
inline Zone followerZone(float vh, float kw) {
    float z = (vh - static_cast<float>(LEAD_LENGTH)) * (1.0f / WAVE_LENGTH_F);
    if (!(z >= 0.0f)) z = 0.0f;
    if (z > static_cast<float>(ZONE_COUNT - 1)) z = static_cast<float>(ZONE_COUNT - 1);
    const float index = std::trunc(z);
    Zone zone;
    zone.zoneBase = static_cast<float>(LEAD_LENGTH) + WAVE_LENGTH_F * index;
    zone.twoZones = index < static_cast<float>(ZONE_COUNT - 1) && kw >= 0.0f && kw <= 1.0f;
    zone.zoneWeight = zone.twoZones ? kw : 0.0f;
    return zone;
}

// Crossfade step of a sync restart from "Sync RP" (buffer units): trunc((1.1·r − 0.5765)·20)
// twentieths, at least one (20 samples, below about 6.15 V or NaN) and at most five (4 samples,
// from about 7.52 V).
inline float syncFadeStep(float r) {
    float t = (1.1f * r - 0.5765f) * 20.0f;
    if (!(t >= 1.0f)) t = 1.0f;
    if (t > 5.0f) t = 5.0f;
    return static_cast<float>(static_cast<int32_t>(t)) * 0.05f;
}

// Weight of the oscillator's own voice against the follower for "Sync RP" r ≥ 0.55 and a blend
// width of B volts: 1 at 5.5 V falling to 0 at 5.5 + B V.
inline float mixWeight(float r, float B, float invB) {
    float d = 10.0f * r;
    if (d > 10.0f) d = 10.0f;
    float w = ((B + 5.5f) - d) * invB;
    if (w < 0.0f) w = 0.0f;
    if (w > 1.0f) w = 1.0f;
    return w;
}

// The follower and what the last sync event left.
struct SyncState {
    float followerPhase = 0.0f; // advanced by the master's increment, table samples
    float lastSync = 0.0f;      // the "Sync" value of the latest event
    float lastVh = 0.0f, lastKw = 0.0f;
    Zone follower = followerZone(0.0f, 0.0f);
};

// The buffers of one call, offset to its first sample.
struct SyncBuffers {
    const float* volt;
    const float* phaseMod;
    const float* pwMod;
    const float* rp;    // "Sync RP"
    const float* sync;  // master's phase after a wrap, else 0
    const float* delta; // master's increment
    const float* kw;    // master's zone weight
    const float* vh;    // master's zone base; 0 without a master
    float* out;
};

// The state of one sync routine call in locals (so it stays in registers), loaded from the
// oscillator and the follower and saved back at the end, with the steps both loops share.
template <Wave W, bool Follower> struct SyncVoices {
    static constexpr bool twoReads = twoReadsOf(W);
    const float* pitchTable;
    const float* ta;
    const float* tb;
    float ga, gb;
    float B, invB; // blend width in volts and its inverse
    Pitch p;
    float inc;
    Zone z;
    float fp, fd, fs; // the restarted voice (sync or gate), the old voice's weight, its step
    float ph, lv, lp, lw, pmOff, pwOff;
    __m128 pmAll, pwLane;
    float fph, lastSync, lastVh, lastKw;
    Zone fz;
    uint8_t fresh;

    SyncVoices(const Oscillator& osc, const SyncState& st, const float* table, const Reads& r,
               float width)
        : pitchTable(table), ta(r.ta), tb(r.tb), ga(r.ga), gb(r.gb), B(width),
          invB(Follower ? 1.0f / width : 0.0f), p(osc.pitch), inc(osc.pitch.increment),
          z(osc.pitch.zone), fp(osc.restart.fadePhase), fd(osc.restart.fade),
          fs(osc.restart.fadeStep), ph(osc.phase), lv(osc.lastVolt), lp(osc.lastPm), lw(osc.lastPw),
          pmOff(osc.pmOffset), pwOff(osc.pwOffset), pmAll(_mm_set1_ps(pmOff)),
          pwLane(pulseWidthLane(pwOff)), fph(st.followerPhase), lastSync(st.lastSync),
          lastVh(st.lastVh), lastKw(st.lastKw), fz(st.follower), fresh(osc.fresh) {}

    void save(Oscillator& osc, SyncState& st) const {
        osc.pitch = p;
        osc.restart = {fp, fd, fs};
        osc.phase = ph;
        osc.lastVolt = lv;
        osc.lastPm = lp;
        osc.lastPw = lw;
        osc.pmOffset = pmOff;
        osc.pwOffset = pwOff;
        osc.fresh = fresh;
        st.followerPhase = fph;
        st.lastSync = lastSync;
        st.lastVh = lastVh;
        st.lastKw = lastKw;
        st.follower = fz;
    }

    // Pitch, phase-modulation and pulse-width refreshes when their inputs changed.
    void refresh(float v, float x, float y) {
        if (v != lv && setPitch(p, pitchTable, v)) {
            lv = v;
            inc = p.increment;
            z = p.zone;
        }
        if (x != lp) {
            lp = x;
            pmOff = phaseModOffset(x);
            pmAll = _mm_set1_ps(pmOff);
        }
        if constexpr (twoReads) {
            if (y != lw) {
                lw = y;
                pwOff = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
                pwLane = pulseWidthLane(pwOff);
            }
        }
    }

    // The reads of one voice at phase q (lanes 0 and 1 for the two-read waves).
    __m128 read(const Zone& zone, float q) const {
        if constexpr (twoReads)
            return zone.twoZones
                       ? readBoth<true>(ta, tb, zone.zoneBase, zone.zoneWeight, q, pwLane, pmAll)
                       : readBoth<false>(ta, tb, zone.zoneBase, zone.zoneWeight, q, pwLane, pmAll);
        else
            return _mm_set_ss(readZone(ta, zone, wrapRead(q + pmOff)));
    }

    // The follower's zone from the master's zone base and weight, when they changed.
    void followMaster(float vh, float kw) {
        if (vh != lastVh || !(kw == lastKw)) {
            lastVh = vh, lastKw = kw;
            fz = followerZone(vh, kw);
        }
    }

    // A master wrap with its new phase s: restart at the phase this oscillator travelled since,
    // unless the master's increment is not positive or the phase is not a number.
    void syncEvent(float s, float dl, float rp) {
        lastSync = s;
        if (dl > 0.0f) {
            const float reset = inc / dl * s;
            if (std::isfinite(reset)) {
                fp = reset;
                fd = 1.0f;
                fs = syncFadeStep(rp);
            }
        }
    }

    // The main voice, the crossfade from it to a restarted one, the follower blended in with
    // weight w (when `blend`), and the output; y1 is "PW Mod" + 1.
    float play(bool blend, __m128 f, float w, float y1) {
        ph += inc;
        if (ph >= WAVE_LENGTH_F || ph <= 0.0f) ph = wrapPhase(ph);
        __m128 m;
        if (fd != NO_FADE) {
            fp = wrapPhase(fp + inc);
            if constexpr (twoReads) {
                // Lanes 0, 1 the running voice, 2, 3 the restarted one.
                __m128 n;
                m = z.twoZones ? readBothOfTwo<true>(ta, tb, z.zoneBase, z.zoneWeight, ph, fp,
                                                     pwLane, pmAll, n)
                               : readBothOfTwo<false>(ta, tb, z.zoneBase, z.zoneWeight, ph, fp,
                                                      pwLane, pmAll, n);
                m = fadeMix(m, n, fd);
            } else {
                m = fadeMix(read(z, ph), read(z, fp), fd);
            }
            fadeAdvance(fd, fs, fp, ph);
        } else {
            m = read(z, ph);
        }
        if (blend) m = fadeMix(m, f, w);
        if constexpr (twoReads)
            return combine<W>(m, ga, gb, y1);
        else
            return ga * _mm_cvtss_f32(m);
    }
};

// Inputs that change every sample: each sample refreshes what moved. (Both loops are inlined
// into playSync, which owns the state as a local: reached through a reference it could alias the
// output and would go to memory on every sample.)
template <Wave W, bool Follower>
[[gnu::always_inline]] inline void syncMoving(SyncVoices<W, Follower>& v, const SyncBuffers& b,
                                              int32_t count) {
    constexpr bool twoReads = SyncVoices<W, Follower>::twoReads;
    // The refreshes run a span ahead of the sample loop.
    Controls c{v.p, v.lv, v.lp, v.lw, v.pmOff, v.pwOff, v.fresh};
    Span s;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = k % SPAN;
        if (i == 0) {
            const int32_t n = count - k < SPAN ? count - k : SPAN;
            c.fill<W, true>(s, v.pitchTable, b.volt + k, b.phaseMod + k,
                            twoReads ? b.pwMod + k : nullptr, n);
        }
        const float y = twoReads ? b.pwMod[k] : 0.0f;
        v.inc = s.increment[i];
        v.z = {s.zoneBase[i], s.zoneWeight[i], s.twoZones[i] != 0};
        v.pmOff = s.pmOffset[i];
        v.pmAll = _mm_set1_ps(v.pmOff);
        if constexpr (twoReads) {
            v.pwOff = s.pwOffset[i];
            v.pwLane = pulseWidthLane(v.pwOff);
        }
        bool blend = false;
        __m128 f = _mm_setzero_ps();
        float w = 1.0f;
        const float vh = b.vh[k];
        if (vh != 0.0f) {
            const float rp = b.rp[k];
            if constexpr (Follower) {
                if (rp >= 0.55f) {
                    w = mixWeight(rp, v.B, v.invB);
                    float dl = b.delta[k];
                    if (!std::isfinite(dl)) dl = 0.0f;
                    v.fph = wrapPhase(v.fph + dl);
                    // Its value only counts while the own voice's weight is below 1.
                    if (w < 1.0f) {
                        v.followMaster(vh, b.kw[k]);
                        f = v.read(v.fz, v.fph);
                        blend = true;
                    }
                }
            }
            const float s = b.sync[k];
            if (s != 0.0f) v.syncEvent(s, b.delta[k], rp);
        }
        b.out[k] = v.play(blend, f, w, y + 1.0f);
    }
    v.p = c.pitch;
    v.lv = c.lastVolt, v.lp = c.lastPm, v.lw = c.lastPw;
    v.pmOff = c.pmOffset, v.pwOff = c.pwOffset;
    v.fresh = c.fresh;
}

// The held loop for one case, all its choices made outside: Master (a master is there),
// Blend (the follower is heard), TZ and FZ (the own and the follower's pitch read two zones).
// The state lives in scalars for the loop.
template <bool Master, bool Blend, bool TZ, bool FZ, Wave W, bool Follower>
[[gnu::always_inline]] inline void syncHeldRun(SyncVoices<W, Follower>& v, const SyncBuffers& b,
                                               int32_t count, bool follows, float w, float step,
                                               float dl, float rp, float y1) {
    constexpr bool twoReads = twoReadsOf(W);
    const float* ta = v.ta;
    const float* tb = v.tb;
    const float ga = v.ga, gb = v.gb, inc = v.inc, pmOff = v.pmOff;
    const float base = v.z.zoneBase, weight = v.z.zoneWeight;
    const float fbase = v.fz.zoneBase, fweight = v.fz.zoneWeight;
    const __m128 pmAll = v.pmAll, pwLane = v.pwLane;
    float ph = v.ph, fp = v.fp, fd = v.fd, fs = v.fs, fph = v.fph;
    for (int32_t k = 0; k < count; ++k) {
        if constexpr (Master && Follower) {
            if (Blend || follows) {
                fph += step;
                if (fph >= WAVE_LENGTH_F || fph <= 0.0f) fph = wrapPhase(fph);
            }
        }
        if constexpr (Master) {
            const float s = b.sync[k];
            if (s != 0.0f) [[unlikely]] {
                v.lastSync = s;
                if (dl > 0.0f) {
                    const float reset = v.inc / dl * s;
                    if (std::isfinite(reset)) {
                        fp = reset;
                        fd = 1.0f;
                        fs = syncFadeStep(rp);
                    }
                }
            }
        }
        ph += inc;
        if (ph >= WAVE_LENGTH_F || ph <= 0.0f) ph = wrapPhase(ph);
        const bool fading = fd != NO_FADE;
        if (fading) fp = wrapPhase(fp + inc);
        if constexpr (twoReads) {
            __m128 m;
            if (fading) {
                __m128 n;
                m = readBothOfTwo<TZ>(ta, tb, base, weight, ph, fp, pwLane, pmAll, n);
                m = fadeMix(m, n, fd);
            } else {
                m = readBoth<TZ>(ta, tb, base, weight, ph, pwLane, pmAll);
            }
            if constexpr (Blend)
                m = fadeMix(m, readBoth<FZ>(ta, tb, fbase, fweight, fph, pwLane, pmAll), w);
            b.out[k] = combine<W>(m, ga, gb, y1);
        } else {
            float m = readZoneAs<TZ>(ta, base, weight, wrapRead(ph + pmOff));
            if (fading) m = fadeMix(m, readZoneAs<TZ>(ta, base, weight, wrapRead(fp + pmOff)), fd);
            if constexpr (Blend)
                m = fadeMix(m, readZoneAs<FZ>(ta, fbase, fweight, wrapRead(fph + pmOff)), w);
            b.out[k] = ga * m;
        }
        if (fading) fadeAdvance(fd, fs, fp, ph);
    }
    v.ph = ph, v.fp = fp, v.fd = fd, v.fs = fs, v.fph = fph;
}

template <bool Master, bool Blend, Wave W, bool Follower>
[[gnu::always_inline]] inline void syncHeldZones(SyncVoices<W, Follower>& v, const SyncBuffers& b,
                                                 int32_t count, bool follows, float w, float step,
                                                 float dl, float rp, float y1) {
    const bool tz = v.z.twoZones, fzz = Blend && v.fz.twoZones;
    if (tz && fzz)
        syncHeldRun<Master, Blend, true, true>(v, b, count, follows, w, step, dl, rp, y1);
    else if (tz)
        syncHeldRun<Master, Blend, true, false>(v, b, count, follows, w, step, dl, rp, y1);
    else if (fzz)
        syncHeldRun<Master, Blend, false, true>(v, b, count, follows, w, step, dl, rp, y1);
    else
        syncHeldRun<Master, Blend, false, false>(v, b, count, follows, w, step, dl, rp, y1);
}

// Every input but "Sync" held over the call (a held note under a steady master): the refreshes
// of the first sample hold for the whole call, so the loop only follows and plays.
template <Wave W, bool Follower>
[[gnu::always_inline]] inline void syncHeld(SyncVoices<W, Follower>& v, const SyncBuffers& b,
                                            int32_t count) {
    const float y = SyncVoices<W, Follower>::twoReads ? b.pwMod[0] : 0.0f;
    v.refresh(b.volt[0], b.phaseMod[0], y);
    const float vh = b.vh[0], rp = b.rp[0], dl = b.delta[0];
    const bool master = vh != 0.0f;
    const bool follows = Follower && master && rp >= 0.55f;
    const float w = follows ? mixWeight(rp, v.B, v.invB) : 1.0f;
    const float step = std::isfinite(dl) ? dl : 0.0f;
    const bool blend = follows && w < 1.0f;
    if (blend) v.followMaster(vh, b.kw[0]);
    if (!master)
        syncHeldZones<false, false>(v, b, count, false, w, step, dl, rp, y + 1.0f);
    else if (!blend)
        syncHeldZones<true, false>(v, b, count, follows, w, step, dl, rp, y + 1.0f);
    else
        syncHeldZones<true, true>(v, b, count, true, w, step, dl, rp, y + 1.0f);
}

// One sync routine: waveform W; Follower when "Sync BLT" is above 0 (its value B in volts).
template <Wave W, bool Follower>
void playSync(Oscillator& osc, SyncState& st, const float* pitchTable, const Reads& r,
              const SyncBuffers& b, int32_t count, float B) {
    if (count <= 0) return;
    SyncVoices<W, Follower> v(osc, st, pitchTable, r, B);
    if (heldOver(b.volt, count) && heldOver(b.phaseMod, count) &&
        (!twoReadsOf(W) || heldOver(b.pwMod, count)) && heldOver(b.vh, count) &&
        heldOver(b.rp, count) && heldOver(b.delta, count) && heldOver(b.kw, count))
        syncHeld(v, b, count);
    else
        syncMoving(v, b, count);
    v.save(osc, st);
}

} // namespace syncwave
