// An independent evaluation of Phasewave's definition, sample by sample, for comparison with
// the library's outputs: the pitch law tabulated per millivolt, zones, offsets, wraps, reads,
// waveform mixes and the restart crossfade, all in single precision in the defined order.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace waves {

struct ReferenceOsc {
    enum Waveform { SINE = 0, TRSW = 1, SAW = 2, TRI = 3, PW = 4 };
    struct Out {
        float out, sync, delta, kw, vh;
    };

    int waveform = SAW;
    int gateOn = 0;
    float test1 = 1.0f, test2 = 1.0f, test3 = 1.0f;
    const float* sine = nullptr;
    const float* saw = nullptr;
    const float* tri = nullptr;

    std::vector<float> P;
    int samplesPerMs = 0;
    float zw = 1.0f / (12.0f / (120.0f / 60.0f));
    float phase = 0, increment = 0, voltage = 0, zoneBase = 4360, zoneWeight = 0;
    float pmOffset = 0, pwOffset = 0, fadePhase = 0, fade = -1, fadeStep = 0;
    float lastVolt = 0, lastPm = 0, lastPw = 0, lastVoice = 0, gateLatch = 0;
    bool trigger = false, silent = false;

    ReferenceOsc(float rate, float v0, float pm0, float pw0) : P(20341) {
        float scale = 2048.0f / rate;
        for (int i = -10000; i <= 10340; ++i)
            P[i + 10000] = static_cast<float>(
                std::pow(2.0, static_cast<double>(static_cast<float>(i) * 0.001f) - 5.0) * 440.0 *
                static_cast<double>(scale));
        samplesPerMs = static_cast<int>(rate * 0.001f);
        lastVolt = v0 + 1.0f;
        lastPm = pm0 + 1.0f;
        lastPw = pw0 + 1.0f;
    }

    // Status events of the inputs that act between samples (buffer units).
    void gate(float g) {
        if (g > 0.0f && gateLatch == 0.0f && gateOn > 0) {
            trigger = true;
            gateLatch = 1.0f;
        }
        if (g <= 0.0f) gateLatch = 0.0f;
    }
    void voice(float v) {
        if (v != lastVoice) {
            if (lastVoice <= 0.0f && v > 0.0f && gateOn >= 0) phase = 0.0f;
            lastVoice = v;
        }
    }
    void level(float l, float v, float pm, float pw) {
        if (l > 0.0f) {
            if (silent) phase = 0.0f;
            silent = false;
        } else {
            silent = true;
            phase = 0.0f;
            trigger = false;
            fade = -1.0f;
            lastVolt = v + 1.0f;
            lastPm = pm + 1.0f;
            lastPw = pw + 1.0f;
        }
    }

    // Repeated single wraps; a phase that steps several cycles takes several. Far beyond the
    // cycle, where taking 2048 away no longer changes a float, the exact remainder first.
    static float wrap(float x, bool* wrapped = nullptr) {
        bool w = false;
        if (std::fabs(x) > 1e6f) {
            x = std::fmod(x, 2048.0f);
            w = true;
        }
        while (x >= 2048.0f)
            x -= 2048.0f, w = true;
        while (x <= 0.0f)
            x += 2048.0f, w = true;
        if (wrapped) *wrapped = w;
        return x;
    }

    float read(const float* T, float q) const {
        double x = static_cast<double>(q + zoneBase);
        int j = static_cast<int>(x);
        float f = static_cast<float>(x - j);
        if (voltage >= 0.0f && voltage < 10.0f - zw) {
            float lower = T[j] + (T[j + 1] - T[j]) * f;
            float upper = T[j + 2048] + (T[j + 2049] - T[j + 2048]) * f;
            return lower + (upper - lower) * zoneWeight;
        }
        return T[j] + (T[j + 1] - T[j]) * f;
    }

    bool twoReads() const { return waveform == PW || waveform == TRSW; }
    const float* tableA() const {
        return waveform == SINE ? sine : (waveform == TRI || waveform == TRSW) ? tri : saw;
    }

    // Step 1: pitch, zone and increment, when "Volt in" changed and is not below −10 V.
    void pitchAt(float v) {
        if (v != lastVolt && v >= -1.0f) {
            lastVolt = v;
            voltage = 10.0f * v;
            if (voltage >= 10.333333f) voltage = 10.333333f;
            float p = voltage * (1.0f / zw);
            zoneWeight = p - static_cast<float>(static_cast<int>(p));
            int zone = voltage < 10.0f - zw ? static_cast<int>(p)
                                            : static_cast<int>((10.0f - zw) * (1.0f / zw));
            zoneBase = voltage < 0.0f ? 4360.0f : static_cast<float>(4360 + 2048 * zone);
            float m = voltage * 1000.0f + 10000.0f;
            int k = static_cast<int>(m);
            increment = P[k] + (P[k + 1] - P[k]) * (m - static_cast<float>(k));
        }
    }

    // Steps 2 and 3: the phase-modulation and pulse-width offsets, when their inputs changed.
    void offsetsAt(float pm, float pw) {
        if (pm != lastPm) {
            lastPm = pm;
            float x = std::isnan(pm) ? 0.0f : std::fmin(std::fmax(pm, -1.0f), 1.0f);
            pmOffset = (0.5f * x - 0.5f) * 2048.0f;
        }
        if (twoReads() && pw != lastPw) {
            lastPw = pw;
            float y = waveform == TRSW ? pw + 1.0f : pw;
            if (std::isnan(y)) y = 0.0f;
            if (y >= 0.99f) y = 0.99f;
            if (y <= -0.99f) y = -0.99f;
            pwOffset = (0.5f * y - 0.5f) * 2048.0f;
        }
    }

    // The reads of one voice at phase q: a at q + pm, b at (q + pw) + pm.
    void readVoice(float q, float& ma, float& mb) const {
        ma = read(tableA(), wrap(q + pmOffset));
        mb = twoReads() ? read(saw, wrap(q + pwOffset + pmOffset)) : 0.0f;
    }

    // Step 7: the output from the waveform's reads.
    float output(float ma, float mb, float pw) const {
        switch (waveform) {
        case SINE:
            return test1 * ma;
        case SAW:
            return test2 * ma;
        case TRI:
            return test3 * ma;
        case PW:
            return test2 * ma - test2 * mb;
        case TRSW: {
            float t = test3 * ma, s = test2 * mb;
            return t + (s - t) * (pw + 1.0f) * 0.5f;
        }
        }
        return 0.0f;
    }

    // A gated routine's restart on a pending gate edge: hard in mode Gate, else a crossfade of
    // "Gate On" tenths of a millisecond.
    void takeTrigger() {
        if (gateOn > 0 && trigger) {
            trigger = false;
            if (gateOn <= 1) {
                phase = 0.0f;
            } else {
                fadePhase = 0.0f;
                fade = 1.0f;
                fadeStep = 10.0f / static_cast<float>(gateOn * samplesPerMs);
            }
        }
    }

    // A running restart crossfade: the restarted voice advances and is read, the running
    // voice's reads ma, mb weigh `fade` against it; then one step down, or the restarted voice
    // takes over.
    void crossfade(float& ma, float& mb) {
        fadePhase = wrap(fadePhase + increment);
        float ra, rb;
        readVoice(fadePhase, ra, rb);
        ma = ra + (ma - ra) * fade;
        mb = rb + (mb - rb) * fade;
        if (fade > 0.0f && fade <= 1.0f) {
            fade -= fadeStep;
        } else {
            phase = fadePhase;
            fade = -1.0f;
        }
    }

    Out step(float v, float pm, float pw) {
        if (silent) return {0, 0, 0, 0, 0};
        pitchAt(v);
        takeTrigger();
        offsetsAt(pm, pw);
        bool wrapped = false;
        phase = wrap(phase + increment, &wrapped);
        float sync = wrapped ? phase : 0.0f;
        float ma, mb;
        readVoice(phase, ma, mb);
        if (gateOn > 0 && fade != -1.0f) crossfade(ma, mb);
        return {output(ma, mb, pw), sync, increment, zoneWeight, zoneBase};
    }
};

} // namespace waves
