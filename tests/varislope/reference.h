// An independent evaluation of Varislope: its six tables computed here from their definitions,
// and every mode's recurrence one sample at a time, in single precision in the defined order.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace varislope_test {

// Entry i stands for i/1000 V of control, so entries 0 to 10000 cover 0 to 10 V.
constexpr int ENTRIES = 10001; // 0..10000

// Each one element longer than it is filled, as the shared tables are: an interpolating read at
// the top entry touches it (with weight 0).
struct RefTables {
    std::vector<float> volt, res, p6, cosa, expa, expb;

    // Entry i holds the frequency 440 × 2^(i/1000 − 5) Hz, which is 13.75 Hz at entry 0 and 440 Hz
    // at entry 5000, as fn, a fraction of the rate sr. Each step rounds to float, as the shared
    // tables do, and entry 10001 stays 0.
    explicit RefTables(float sr)
        : volt(ENTRIES + 1), res(ENTRIES + 1), p6(ENTRIES + 1), cosa(ENTRIES + 1),
          expa(ENTRIES + 1), expb(ENTRIES + 1) {
        for (int i = 0; i < ENTRIES; ++i) {
            const float power = static_cast<float>(
                std::pow(2.0, static_cast<double>(static_cast<float>(i) * 0.001f - 5.0f)));
            const float fn = (440.0f * power) * (1.0f / sr);
            volt[i] = 2.0f * static_cast<float>(std::sin(static_cast<double>(fn * 3.1415927f)));
            const float x = static_cast<float>(i) * 0.0512f;
            // This runs from 0.78 at entry 0 to about 1.896 at entry 10000, where x = 512.
            res[i] = ((x * 0.000025f + 0.009f) * x + 7.8f) * 0.1f;
            // e = exp(−2π·fn) serves both p6 and expb; it is the square of expa's exp(−π·fn), so
            // the all-pass gets c2 = r².
            const float e = static_cast<float>(std::exp(static_cast<double>(fn * -6.2831855f)));
            p6[i] = e;
            cosa[i] = 2.0f * static_cast<float>(std::cos(static_cast<double>(fn * 6.2831855f)));
            expa[i] = static_cast<float>(std::exp(static_cast<double>(fn * -3.1415927f)));
            expb[i] = e;
        }
    }
};

// The order matters: operator() treats every mode up to BP, and ALLP, as depending on resonance.
enum Mode { NONE, LP, HP, BP, BR, LP6, HP6, EQ, ALLP };

class Reference {
  public:
    Reference(const RefTables& t, int mode) : t_(t), mode_(mode) {}

    // Coefficients are recomputed only on the first call, or when the cutoff changes from the last
    // call (or the resonance, for modes that watch it), so prevOut reaches refresh only then.
    float operator()(float in, float c, float res, float poles) {
        const bool watchesRes = mode_ <= BP || mode_ == ALLP;
        if (first_ || c != cachedC_ || (watchesRes && res != cachedR_)) {
            first_ = false;
            cachedC_ = c, cachedR_ = res;
            refresh(c, res);
        }
        return step(in, poles);
    }

    float c1 = 0, c2 = 0; // the all-pass coefficients, for the tests of its pole radius

  private:
    // L(T, v): linear interpolation at v × 10000 (v × 20 for the gain tables).
    static float L(const std::vector<float>& T, float v) {
        float x = v * 10000.0f;
        int j = static_cast<int>(x);
        return T[j] + (T[j + 1] - T[j]) * (x - static_cast<float>(j));
    }
    // This works the same way over the 22-entry gain tables: v = 1 gives j = 20 and reads T[21]
    // with weight 0.
    static float L20(const float* T, float v) {
        float x = v * 20.0f;
        int j = static_cast<int>(x);
        return T[j] + (T[j + 1] - T[j]) * (x - static_cast<float>(j));
    }
    static float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // Magnitudes far below 1e-18 round to exactly 0 on the way through, so a decaying state
    // settles at zero; larger values pass through, rounded to float.
    static float flush(float v) { return (v + 1e-18f) - 1e-18f; }

    void refresh(float c, float res) {
        const float r01 = clampTo(res, 0.0f, 1.0f);
        switch (mode_) {
        case LP:
        case HP:
        case BP: {
            // A stays 1 up to r01 = 0.8 and B up to 0.9; at r01 = 1, A is 0.125 and B is 2, so
            // with the input's quarter and the output's × 4 the overall gain is 0.25.
            gA = L20(A, r01), gB = L20(B, r01);
            const float fc = L(t_.volt, clampTo(c, 0.0f, 1.0f));
            // A last output above 1 in magnitude trims the resonance: |prevOut| = 1.5 gives m =
            // 0.125 and r = r01 × 0.996 × 0.875, while 2 or more gives the most, m = 0.25.
            prevOut = std::fabs(prevOut);
            const float m = clampTo((prevOut - 1.0f) * 0.25f, 0.0f, 0.25f);
            const float r = r01 * 0.996f * (1.0f - m);
            // r never exceeds 0.996, so q1 stays at least 0.004.
            q1 = 1.0f - r;
            // Both frequencies are capped: f1 by the res entry at r × 10000, which is at most
            // 9960, and f2 by res[0].
            f1 = std::fmin(fc, t_.res[static_cast<int>(r * 10000.0f)]);
            f2 = std::fmin(fc, t_.res[0]);
            break;
        }
        case BR:
            // Both band-reject stages share one coefficient, with the cutoff held to at most 0.93.
            f1 = f2 = L(t_.volt, clampTo(c, 0.0f, 0.93f));
            break;
        case LP6:
        case HP6:
            a1 = L(t_.p6, clampTo(c, 0.0f, 1.0f));
            break;
        case EQ:
            // The cutoff's two halves drive the two poles: c = 0.25 puts a1 at 0.5 and a2 at 0,
            // and c = 0.75 puts a1 at 1 and a2 at 0.5.
            a1 = L(t_.p6, clampTo(2.0f * c, 0.0f, 1.0f));
            a2 = L(t_.p6, clampTo(2.0f * c - 1.0f, 0.0f, 1.0f));
            break;
        case ALLP: {
            const float cc = clampTo(c, 0.0f, 1.0f);
            // Resonance sets the pole frequency as a multiple of the cutoff: res 0 gives 0.5 × cc
            // and res 1 gives 2 × cc, with the multiple stopping at 4 and w at 1.
            const float w = clampTo(clampTo(res * 1.5f + 0.5f, 0.5f, 4.0f) * cc, 0.0f, 1.0f);
            // c1 = r × 2cos(2π·fn at cc) and c2 = r², with r taken at w.
            c1 = L(t_.expa, w) * L(t_.cosa, cc);
            c2 = L(t_.expb, w);
            break;
        }
        default:
            break;
        }
    }

    // Each update uses the value computed just before it: low from the old band, high from the new
    // low, and band from the new high.
    static void svf(float in, float f, float q, float& low, float& band, float& high) {
        low = low + f * band;
        high = (in - low) - q * band;
        band = band + f * high;
    }

    float step(float in, float poles) {
        switch (mode_) {
        case NONE:
            return in;
        case LP:
        case HP:
        case BP: {
            // The input enters at a quarter and low1 is held within ±50; the × 4 at the output
            // undoes the quarter.
            low1 = clampTo(low1 + f1 * band1, -50.0f, 50.0f);
            high1 = (in * 0.25f - low1) - q1 * band1;
            band1 = band1 + f1 * high1;
            const float o1 = mode_ == LP ? low1 : mode_ == HP ? high1 : band1;
            // The second stage runs on the first stage's chosen output, with damping 1 and the
            // frequency capped by res[0].
            svf(o1, f2, 1.0f, low2, band2, high2);
            const float o2 = mode_ == LP ? low2 : mode_ == HP ? high2 : band2;
            // poles blends the stages: 0 gives o1 and 1 gives 0.98·o2 + 0.02·o1. prevOut keeps the
            // level before the × 4 × gB gain, which is the level refresh measures.
            const float pre = ((o2 - o1) * poles * 0.98f + o1) * gA;
            prevOut = pre;
            return pre * 4.0f * gB;
        }
        case BR: {
            svf(in, f1, 1.0f, low1, band1, high1);
            // Each stage's notch is high + low, and poles crossfades from the first notch to the
            // second.
            const float n1 = high1 + low1;
            svf(n1, f2, 1.0f, low2, band2, high2);
            prevOut = n1 + ((high2 + low2) - n1) * poles;
            return prevOut;
        }
        case LP6:
        case HP6:
            // A one-pole low-pass, y = a·y + (1 − a)·in; the high-pass is what it removes.
            y1 = flush((y1 - in) * a1 + in);
            return mode_ == LP6 ? y1 : in - y1;
        case EQ:
            y1 = flush((y1 - in) * a1 + in);
            y2 = flush((y2 - y1) * a2 + y1);
            // The difference of two cascaded low-passes, with a1 giving the higher corner, leaves
            // the band between the two corners.
            return y1 - y2;
        case ALLP: {
            // With z1 and z2 holding the last two values of v, out/in is (c2 − c1·z⁻¹ + z⁻²)/(1 −
            // c1·z⁻¹ + c2·z⁻²), whose numerator mirrors the denominator.
            const float tz = z1 * c1;
            const float v = (in + tz) - c2 * z2;
            const float out = (c2 * v + z2) - tz;
            z2 = z1;
            z1 = flush(v);
            return out;
        }
        }
        // Reached only for a mode outside 0..8.
        return 0.0f;
    }

    static constexpr float A[22] = {1, 1, 1, 1, 1, 1, 1,     1,    1,     1,      1,
                                    1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
    static constexpr float B[22] = {1, 1, 1, 1, 1, 1, 1, 1, 1,    1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1.5f, 2, 2};

    // Held by reference, so the RefTables passed in must outlive the Reference.
    const RefTables& t_;
    int mode_;
    // Forces the first refresh even though the cached controls start at 0 and may equal the first
    // inputs.
    bool first_ = true;
    float cachedC_ = 0, cachedR_ = 0;
    float f1 = 0, f2 = 0, q1 = 0, gA = 0, gB = 0, a1 = 0, a2 = 0;
    // All state starts at 0, so each new Reference models a filter restarted from silence.
    float low1 = 0, band1 = 0, high1 = 0, low2 = 0, band2 = 0, high2 = 0, prevOut = 0;
    float y1 = 0, y2 = 0, z1 = 0, z2 = 0;
};

} // namespace varislope_test
