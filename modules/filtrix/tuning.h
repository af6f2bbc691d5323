// Small per-instance tables of the Synthi*/Vcs3* modes, written at open.
#pragma once

#include "zemofilter/stages.h"

namespace filtrix {

using namespace zemofilter;

struct Tuning {
    // Synthi*/Vcs3*, indexed by cutoff (or resonance for gR) in tenths: cutoff correction low
    // (t1) and high (t2), feedback scale (t3), output gain by resonance (gR).
    float t1[12] = {-0.001f,    -0.001f,    -0.000907f, -0.000907f, -0.000873f, -0.000793f,
                    -0.000633f, -0.000323f, 0.00015f,   0.000644f,  -0.000317f, -0.000317f};
    float t2[12] = {0.000868f,  0.000868f,  0.000868f, 0.000465f, 0.000049f,  -0.000221f,
                    -0.000334f, -0.000207f, 0.000185f, 0.000645f, -0.000317f, -0.000317f};
    float t3[12] = {0.174f, 0.174f, 0.174f, 0.174f, 0.174f,   0.173f,
                    0.172f, 0.171f, 0.17f,  0.17f,  0.18146f, 0.18146f};
    float gR[12] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.05f, 1.1f, 1.05f, 1.0f, 0.5f, 0.5f};
    float srFactor = 0.93f; // Synthi* feedback trim

    // The Synthi* trim and the top of t3 were tuned separately for 44.1 kHz and below.
    void setSampleRate(float sampleRate) {
        const bool low = sampleRate <= 44100.0f;
        srFactor = low ? 0.93f : 0.918f;
        t3[10] = t3[11] = low ? 0.18146f : 0.179f;
    }
};

// Reader of t1, t2, t3 and gR; v within the tables' range.
inline float tenths(const float* table, float v) {
    return readAt(table, v * 10.0f);
}

} // namespace filtrix
