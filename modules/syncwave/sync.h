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

// One sync routine: waveform W; Follower when "Sync BLT" is above 0 (its value B in volts).
template <Wave W, bool Follower>
void playSync(Oscillator& osc, SyncState& st, const float* pitchTable, const Reads& r,
              const SyncBuffers& b, int32_t count, float B) {
    constexpr bool twoReads = twoReadsOf(W);
    const float* ta = r.ta;
    const float* tb = r.tb;
    const float ga = r.ga, gb = r.gb;
    const float invB = Follower ? 1.0f / B : 0.0f;

    Pitch p = osc.pitch;
    float inc = p.increment;
    Zone z = p.zone;
    float fp = osc.restart.fadePhase, fd = osc.restart.fade, fs = osc.restart.fadeStep;
    float ph = osc.phase, lv = osc.lastVolt, lp = osc.lastPm, lw = osc.lastPw;
    float pmOff = osc.pmOffset, pwOff = osc.pwOffset;
    __m128 pmAll = _mm_set1_ps(pmOff);
    __m128 pwLane = pulseWidthLane(pwOff);
    float fph = st.followerPhase, lastSync = st.lastSync, lastVh = st.lastVh, lastKw = st.lastKw;
    Zone fz = st.follower;

    // Reads of one voice at phase q (lanes 0 and 1 for the two-read waves).
    auto readVoice = [&](const Zone& zone, float q) {
        if constexpr (twoReads)
            return zone.twoZones
                       ? readBoth<true>(ta, tb, zone.zoneBase, zone.zoneWeight, q, pwLane, pmAll)
                       : readBoth<false>(ta, tb, zone.zoneBase, zone.zoneWeight, q, pwLane, pmAll);
        else
            return _mm_set_ss(readZone(ta, zone, wrapRead(q + pmOff)));
    };

    for (int32_t k = 0; k < count; ++k) {
        const float v = b.volt[k];
        if (v != lv && setPitch(p, pitchTable, v)) {
            lv = v;
            inc = p.increment;
            z = p.zone;
        }
        const float x = b.phaseMod[k];
        if (x != lp) {
            lp = x;
            pmOff = phaseModOffset(x);
            pmAll = _mm_set1_ps(pmOff);
        }
        float y = 0.0f;
        if constexpr (twoReads) {
            y = b.pwMod[k];
            if (y != lw) {
                lw = y;
                pwOff = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
                pwLane = pulseWidthLane(pwOff);
            }
        }

        bool blend = false;
        __m128 f = _mm_setzero_ps();
        float w = 1.0f;
        const float vh = b.vh[k];
        if (vh != 0.0f) {
            const float rp = b.rp[k];
            if constexpr (Follower) {
                if (rp >= 0.55f) {
                    w = mixWeight(rp, B, invB);
                    float dl = b.delta[k];
                    if (!std::isfinite(dl)) dl = 0.0f;
                    fph = wrapPhase(fph + dl);
                    // Its value only counts while the own voice's weight is below 1.
                    if (w < 1.0f) {
                        const float kw = b.kw[k];
                        if (vh != lastVh || !(kw == lastKw)) {
                            lastVh = vh, lastKw = kw;
                            fz = followerZone(vh, kw);
                        }
                        f = readVoice(fz, fph);
                        blend = true;
                    }
                }
            }
            const float s = b.sync[k];
            if (s != 0.0f) {
                lastSync = s;
                // The phase this oscillator travelled since the master wrapped; no restart
                // without a positive master increment or for a phase that is not a number.
                const float dl = b.delta[k];
                if (dl > 0.0f) {
                    const float reset = inc / dl * s;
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
        __m128 m = readVoice(z, ph);
        if (fd != NO_FADE) {
            fp = wrapPhase(fp + inc);
            m = fadeMix(m, readVoice(z, fp), fd);
            fadeAdvance(fd, fs, fp, ph);
        }
        if (blend) m = fadeMix(m, f, w);
        if constexpr (twoReads)
            b.out[k] = combine<W>(m, ga, gb, y + 1.0f);
        else
            b.out[k] = ga * _mm_cvtss_f32(m);
    }

    osc.pitch = p;
    osc.restart = {fp, fd, fs};
    osc.phase = ph;
    osc.lastVolt = lv;
    osc.lastPm = lp;
    osc.lastPw = lw;
    osc.pmOffset = pmOff;
    osc.pwOffset = pwOff;
    st.followerPhase = fph;
    st.lastSync = lastSync;
    st.lastVh = lastVh;
    st.lastKw = lastKw;
    st.follower = fz;
}

} // namespace syncwave
