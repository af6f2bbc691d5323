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

    // Repeated single wraps; a phase that steps several cycles takes several.
    static float wrap(float x, bool* wrapped = nullptr) {
        bool w = false;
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

    Out step(float v, float pm, float pw) {
        if (silent) return {0, 0, 0, 0, 0};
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
        if (pm != lastPm) {
            lastPm = pm;
            float x = std::isnan(pm) ? 0.0f : std::fmin(std::fmax(pm, -1.0f), 1.0f);
            pmOffset = (0.5f * x - 0.5f) * 2048.0f;
        }
        bool twoReads = waveform == PW || waveform == TRSW;
        if (twoReads && pw != lastPw) {
            lastPw = pw;
            float y = waveform == TRSW ? pw + 1.0f : pw;
            if (std::isnan(y)) y = 0.0f;
            if (y >= 0.99f) y = 0.99f;
            if (y <= -0.99f) y = -0.99f;
            pwOffset = (0.5f * y - 0.5f) * 2048.0f;
        }
        bool wrapped = false;
        phase = wrap(phase + increment, &wrapped);
        float sync = wrapped ? phase : 0.0f;
        float a = wrap(phase + pmOffset);
        float b = wrap(phase + pwOffset + pmOffset);
        const float* ta = waveform == SINE                        ? sine
                          : (waveform == TRI || waveform == TRSW) ? tri
                                                                  : saw;
        float ma = read(ta, a);
        float mb = twoReads ? read(saw, b) : 0.0f;
        if (gateOn > 0 && fade != -1.0f) {
            fadePhase = wrap(fadePhase + increment);
            float ra = read(ta, wrap(fadePhase + pmOffset));
            ma = ra + (ma - ra) * fade;
            if (twoReads) {
                float rb = read(saw, wrap(fadePhase + pwOffset + pmOffset));
                mb = rb + (mb - rb) * fade;
            }
            if (fade > 0.0f && fade <= 1.0f) {
                fade -= fadeStep;
            } else {
                phase = fadePhase;
                fade = -1.0f;
            }
        }
        float o = 0.0f;
        switch (waveform) {
        case SINE:
            o = test1 * ma;
            break;
        case SAW:
            o = test2 * ma;
            break;
        case TRI:
            o = test3 * ma;
            break;
        case PW:
            o = test2 * ma - test2 * mb;
            break;
        case TRSW: {
            float t = test3 * ma, s = test2 * mb;
            o = t + (s - t) * (pw + 1.0f) * 0.5f;
            break;
        }
        }
        return {o, sync, increment, zoneWeight, zoneBase};
    }
};

} // namespace waves
