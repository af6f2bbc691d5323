// An independent evaluation of Syncwave's sync routines, sample by sample, built on the
// Phasewave reference (pitch law, zones, offsets, reads and wraps): the follower blend, the sync
// event with its sub-sample reset phase and crossfade step, the main voice and the crossfade,
// all in single precision in the defined order. Free and gated routines are Phasewave's own
// (ReferenceOsc::step, "Out" only).
#pragma once

#include <cmath>
#include <cstdint>

#include "waves/phasewave_reference.h"

namespace syncwave_test {

struct MasterOut {
    float sync, delta, kw, vh;
};

struct ReferenceSync : waves::ReferenceOsc {
    int blt = 0; // "Sync BLT" value: the blend width in volts, 0 off
    float followerPhase = 0.0f;
    float lastSyncValue = 0.0f;
    float lastMixWeight = 1.0f; // for the tests that look at the blend itself

    using ReferenceOsc::ReferenceOsc;

    // The follower's read of table T at phase q in the zone the master names: "vh in" taken to
    // the zone base at or below it (zones 0 to 59), both zones crossfaded by "kw in" below the
    // top zone when the weight is within [0, 1].
    static float followerRead(const float* T, float q, float vh, float kw) {
        float z = (vh - 4360.0f) * (1.0f / 2048.0f);
        if (!(z >= 0.0f)) z = 0.0f;
        if (z > 59.0f) z = 59.0f;
        int zone = static_cast<int>(z);
        double x = static_cast<double>(q + static_cast<float>(4360 + 2048 * zone));
        int j = static_cast<int>(x);
        float f = static_cast<float>(x - j);
        float lower = T[j] + (T[j + 1] - T[j]) * f;
        if (zone < 59 && kw >= 0.0f && kw <= 1.0f) {
            float upper = T[j + 2048] + (T[j + 2049] - T[j + 2048]) * f;
            return lower + (upper - lower) * kw;
        }
        return lower;
    }

    // One sample of the sync routine; v, pm, pw, rp are the slave's inputs (buffer units).
    float syncStep(float v, float pm, float pw, float rp, const MasterOut& m) {
        if (silent) return 0.0f;
        pitchAt(v);
        offsetsAt(pm, pw);
        float mix = 1.0f;
        float fa = 0.0f, fb = 0.0f;
        if (m.vh != 0.0f) {
            float B = static_cast<float>(static_cast<uint16_t>(blt));
            if (B > 0.0f && rp >= 0.55f) {
                float d = std::fmin(10.0f * rp, 10.0f);
                mix = (B + 5.5f - d) * (1.0f / B);
                if (mix < 0.0f) mix = 0.0f;
                if (mix > 1.0f) mix = 1.0f;
                followerPhase = wrap(followerPhase + (std::isfinite(m.delta) ? m.delta : 0.0f));
                fa = followerRead(tableA(), wrap(followerPhase + pmOffset), m.vh, m.kw);
                if (twoReads())
                    fb = followerRead(saw, wrap(followerPhase + pwOffset + pmOffset), m.vh, m.kw);
            }
            if (m.sync != 0.0f) {
                lastSyncValue = m.sync;
                if (m.delta > 0.0f) {
                    float reset = increment / m.delta * m.sync;
                    if (std::isfinite(reset)) {
                        fadePhase = reset;
                        fade = 1.0f;
                        float step = std::trunc((1.1f * rp - 0.5765f) * 20.0f) * 0.05f;
                        fadeStep = !(step >= 0.05f) ? 0.05f : step > 0.25f ? 0.25f : step;
                    }
                }
            }
        }
        lastMixWeight = mix;
        phase = wrap(phase + increment);
        float ma, mb;
        readVoice(phase, ma, mb);
        if (fade != -1.0f) crossfade(ma, mb);
        // The follower counts only while the own voice's weight is below 1.
        if (mix < 1.0f) {
            ma = fa + (ma - fa) * mix;
            mb = fb + (mb - fb) * mix;
        }
        return output(ma, mb, pw);
    }
};

} // namespace syncwave_test
