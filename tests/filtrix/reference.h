// An independent, plain evaluation of every Filtrix mode's recurrence, one sample at a time, in
// single precision and in the order the filter is defined. Tables come from the shared store
// (their content is checked on its own); everything else is computed here.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/shared_store.h"

namespace filtrix_test {

// Holds one mode's coefficients and filter state; each call to operator() advances them by one
// sample. Coefficients depend only on cutoff, resonance and, for some modes, poles. refresh
// recomputes them only when those inputs change, and step then runs the recurrence with them.
class Reference {
  public:
    // Fetches all fourteen tables for the given rate whether or not the mode reads them, so each
    // name must already be in the store at that rate. The pointers are borrowed, so the store must
    // outlive this object.
    Reference(const host::SharedStore& store, float sampleRate, int mode)
        : mode_(mode), sr_(sampleRate) {
        auto get = [&](const char* name) { return store.findTable(name, sampleRate)->data(); };
        ok0 = get("CS-ok0-pitch"), ok2 = get("CS-ok0_2-pitch"), os0 = get("CS-os0-pitch");
        oslo0 = get("CS-oslo0-pitch"), oslo1 = get("CS-oslo1-pitch"), ohp = get("CS-ohp-pitch");
        osloo1 = get("CS-osloo1-pitch"), th = get("CS-o_Tanh"), svVolt = get("CS-ZEMO-SV-volt");
        svRes = get("CS-ZEMO-SV-res"), ok18 = get("CS-ok0_18_b"), or18 = get("CS-or0_18_b");
        ok18o = get("CS-ok0_18_bo"), or18o = get("CS-or0_18_bo");
        // Above 44.1 kHz only the top two T3 entries change, which Ls reaches for cutoffs above
        // 0.9, along with the Synthi* factor SRfac; at 44.1 kHz and below the initialisers stand.
        if (sampleRate > 44100.0f) T3[10] = T3[11] = 0.179f, SRfac = 0.918f;
    }

    // The first call always refreshes. Later calls refresh on any cutoff change and, except in
    // modes 1 and 29 whose coefficients ignore resonance, on a resonance change. A change of poles
    // alone does not refresh, so modes 30 and 31 keep the cAdj computed with the poles of the last
    // refresh.
    float operator()(float in, float c, float res, float poles) {
        const bool watchesRes = mode_ != 1 && mode_ != 29;
        if (first_ || c != cachedC || (watchesRes && res != cachedR)) {
            first_ = false;
            cachedC = c, cachedR = res;
            refresh(c, res, poles);
        }
        return step(in, res, poles);
    }

  private:
    // Linear interpolation in a table holding 10000 entries per unit: v = 0.12345 gives x =
    // 1234.5, j = 1234 and the midpoint of T[1234] and T[1235]. It reads T[j + 1], so v must lie
    // in [0, (size − 2)/10000]; the cast truncates toward zero.
    static float L(const float* T, float v) {
        float x = v * 10000.0f;
        int j = (int)x;
        return T[j] + (T[j + 1] - T[j]) * (x - (float)j);
    }
    // Same interpolation with a caller-given number of entries per unit. For example res 1 with
    // scale 20 gives x = 20, so gA = RsvA[20] = 0.125 and gB = RsvB[20] = 2.
    static float Ls(const float* T, float v, float scale) {
        float x = v * scale;
        int j = (int)x;
        return T[j] + (T[j + 1] - T[j]) * (x - (float)j);
    }
    static float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static float res01(float r) { return clampTo(r, 0.0f, 1.0f); }

    // Recomputes the coefficients for the current mode; mode 0 and numbers without a case leave
    // them untouched. In the ladder modes p is the stage pole, g = (p + 1)/2 the weight on the sum
    // of current and previous stage input, and k the feedback amount built from the table value s.
    void refresh(float c, float res, float poles) {
        switch (mode_) {
        case 1:
        case 2:
        case 3:
        case 4: {
            // Each mode group clamps cutoff to its own top (0.99, 1.039, 1.0, 0.9, 0.93 or 1.054);
            // a higher control gives the same output as that top.
            float cut = clampTo(c, 0.0f, 0.99f);
            p = L(ok0, cut);
            g = (p + 1.0f) * 0.5f;
            if (mode_ == 4) s = L(osloo1, cut), k = res * 0.171f * s;
            if (mode_ == 2) s = L(os0, cut), k = s * res * 0.9f;
            if (mode_ == 3) s = L(os0, cut), k = res * 0.74f * s;
            break;
        }
        case 5:
        case 6: {
            // Cutoff is first shifted down by a small fixed offset, so any cutoff below the offset
            // maps to table entry 0.
            float cut = clampTo(c - (mode_ == 5 ? 0.0009f : 0.00395f), 0.0f, 1.039f);
            p = L(ok2, cut);
            g = (p + 1.0f) * 0.5f;
            s = L(oslo0, cut);
            k = mode_ == 5 ? res * 0.935f * s : s * res;
            break;
        }
        case 7:
        case 8: {
            float cut = clampTo(c, 0.0f, 1.039f);
            p = L(ok18o, cut);
            g = (p + 1.0f) * 0.5f;
            s = L(or18o, cut);
            k = mode_ == 7 ? res * 0.171f * s : (res * 0.2f) * s;
            break;
        }
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18: {
            float cut = clampTo(c, 0.0f, 1.039f);
            p = L(ok18, cut);
            g = (p + 1.0f) * 0.5f;
            s = L(or18, cut);
            k = res * 0.171f * s;
            // Only the band-pass and high-pass modes read ph and gh; gh = (ph + 1)/2 weights the
            // difference of current and previous input in hpStage.
            ph = L(ohp, cut);
            gh = (ph + 1.0f) * 0.5f;
            break;
        }
        case 23:
        case 24:
        case 25: {
            float cut = clampTo(c, 0.0f, 0.9f);
            // Damping falls linearly with resonance: res 0 gives q1 = 1, res 1 gives 0.12. The
            // frequency coefficient is then capped by the svRes entry for that damping, e.g. res
            // 0.5 reads svRes[4400].
            q1 = 1.0f - res01(res) * 0.88f;
            f1 = L(svVolt, cut);
            float lim = svRes[(int)(res01(res) * 0.88f * 10000.0f)];
            if (lim < f1) f1 = lim;
            break;
        }
        case 19:
        case 20:
        case 21:
        case 22:
        case 26:
        case 27:
        case 28: {
            // Modes 26 to 28 take extra gains from RsvA and RsvB. All seven modes here cut their
            // resonance by up to a quarter when the last output's magnitude exceeds 1: |prevOut| =
            // 1.6 gives m = 0.15, so resonance is scaled by 0.85.
            bool rsv = mode_ >= 26;
            if (rsv) gA = Ls(RsvA, res01(res), 20.0f), gB = Ls(RsvB, res01(res), 20.0f);
            float cut = clampTo(c, 0.0f, 1.0f);
            // The magnitude is written back, so prevOut stays non-negative until step next
            // overwrites it.
            prevOut = std::fabs(prevOut);
            float m = clampTo((prevOut - 1.0f) * 0.25f, 0.0f, 0.25f);
            float fc = L(svVolt, cut);
            if (rsv) {
                float r = res01(res) * 0.996f * (1.0f - m);
                q1 = 1.0f - r;
                // The second stage of these modes always uses damping 1 and a coefficient capped
                // by svRes[0].
                f1 = std::min(fc, svRes[(int)(r * 10000.0f)]);
                f2 = std::min(fc, svRes[0]);
                q2 = 1.0f;
            } else if (mode_ == 22) {
                // SvBr keeps resonance between 0.82 and 0.95 before the output-level cut, and uses
                // it for both stages.
                float r = (res01(res) * 0.13f + 0.82f) * (1.0f - m);
                q1 = q2 = 1.0f - r;
                f1 = f2 = std::min(fc, svRes[(int)(r * 10000.0f)]);
            } else {
                float r = res01(res) * 0.98f * (1.0f - m);
                q1 = 1.0f - r;
                // The second stage uses r − r², which never exceeds 0.25: r = 0.5 gives r2 = 0.25
                // and q2 = 0.75, while r = 0.98 gives r2 ≈ 0.0196.
                float r2 = r - r * r;
                q2 = 1.0f - r2;
                f1 = f2 = fc;
                if (svRes[(int)(r * 10000.0f)] < fc) f1 = svRes[(int)(r * 10000.0f)];
                if (svRes[(int)(r2 * 10000.0f)] < fc) f2 = svRes[(int)(r2 * 10000.0f)];
            }
            break;
        }
        case 29: {
            float cut = clampTo(c, 0.0f, 0.93f);
            f1 = f2 = L(svVolt, cut);
            q1 = q2 = 1.0f;
            break;
        }
        case 30:
        case 31: {
            gR = Ls(GR, res01(res), 10.0f);
            float cc = clampTo(c, 0.0f, 1.054f);
            // The offset blends T1 at poles 0 into T2 at poles 1, both read at 10 entries per
            // unit. A negative adjusted cutoff is raised to 0 before the ok2 lookup.
            cAdj = cc + Ls(T1, cc, 10.0f) + (Ls(T2, cc, 10.0f) - Ls(T1, cc, 10.0f)) * poles;
            if (cAdj < 0.0f) cAdj = 0.0f;
            p = L(ok2, cAdj);
            g = (p + 1.0f) * 0.5f;
            s = L(oslo1, cAdj);
            // The feedback also scales by T3 read at the unadjusted cutoff; Synthi* (mode 30)
            // multiplies by SRfac on top.
            k = s * res * Ls(T3, cc, 10.0f);
            if (mode_ == 30) k = k * SRfac;
            break;
        }
        }
    }

    float lp(int i, float u) { // stage i of the main ladder
        // One pole with a zero at half the rate: the output is the sum of current and previous
        // input weighted by g, minus the previous output weighted by p. x1 holds the previous
        // input, so calling a stage twice in one sample advances it twice.
        y[i] = (u + x1[i]) * g - y[i] * p;
        x1[i] = u;
        return y[i];
    }
    // The same stage on the separate z/zx1 registers, giving modes 2 and 3 a second ladder without
    // feedback beside the resonant one.
    float lpz(int i, float u) {
        z[i] = (u + zx1[i]) * g - z[i] * p;
        zx1[i] = u;
        return z[i];
    }
    float hpStage(int i, float u) {
        // First-order high-pass: the difference of current and previous input weighted by gh, plus
        // the previous output weighted by ph.
        h[i] = (u - hx1[i]) * gh + h[i] * ph;
        hx1[i] = u;
        return h[i];
    }
    static float cubic(float v, float res) {
        // Values within ±0.5 pass unchanged. Above that, v³/6 scaled by res·0.015 is subtracted,
        // e.g. v = 1 and res = 1 give 0.9975.
        if (std::fabs(v) > 0.5f) v = v - v * v * v * 0.16666667f * res * 0.015f;
        return v;
    }
    float sat4(float v) {
        v = clampTo(v, -4.0f, 4.0f);
        // The value is clamped to ±4 and mapped onto tanh-table positions 0 to 2 (entries 0 to
        // 20000, entry 10000 holding 0). The result is close to 4·tanh(v/4); v = 4 reads entry
        // 20000 and gives about 3.05.
        return 4.0f * L(th, (v * 0.25f + 1.0f));
    }
    static float iir(float* xs, float* ys, float x) {
        // Both histories shift one place, newest at index 0, then the sixth-order recurrence is
        // evaluated with B and A (A[0] is never read). The stored output is unscaled; only the
        // returned value is multiplied by 0.98.
        for (int i = 6; i > 0; --i)
            xs[i] = xs[i - 1], ys[i] = ys[i - 1];
        xs[0] = x;
        float acc = B[0] * xs[0];
        for (int i = 1; i <= 6; ++i)
            acc = acc + (B[i] * xs[i] - A[i] * ys[i]);
        ys[0] = acc;
        return acc * 0.98f;
    }
    void svf(float in, float f, float q, float& low, float& band, float& high) {
        // The order matters: low uses the previous band, high uses the new low, and band then uses
        // the new high.
        low = low + f * band;
        high = (in - low) - q * band;
        band = band + f * high;
    }

    float step(float in, float res, float poles) {
        const int m = mode_;
        if (m == 0) return in;
        if (m == 1) return lp(3, lp(2, lp(1, lp(0, in))));
        if (m == 4) {
            // Feedback is the last stage's previous output, subtracted after the input is divided
            // by res + 1; the ladder input is held at ±2.
            float x = clampTo(in / (res + 1.0f) - y[3] * k, -2.0f, 2.0f);
            return lp(3, lp(2, lp(1, lp(0, x))));
        }
        if (m == 2 || m == 3) {
            float lim = m == 2 ? 15.0f : 1.5f;
            float zin = m == 3 ? clampTo(in, -1.5f, 1.5f) : in;
            // The clean ladder z always runs, while the resonant ladder y runs only when res > 0
            // and otherwise keeps its registers frozen. Mode 3 clips both of its inputs at ±1.5;
            // mode 2 clips only its resonant input, at ±15.
            float z4 = lpz(3, lpz(2, lpz(1, lpz(0, zin))));
            if (res > 0.0f) {
                float x = cubic(clampTo(in - k * y[3], -lim, lim), res);
                lp(3, lp(2, lp(1, lp(0, x))));
            }
            // HqM mixes the two ladders by resonance: res 0 gives z4, res 1 gives (3.2·y[3] +
            // z4)/3.
            if (m == 3) return (res * y[3] * 3.2f + z4) / (res * 2.0f + 1.0f);
            // Hq returns the clean ladder when res ≤ 0; otherwise it moves 15 % of the way toward
            // the resonant one.
            return res <= 0.0f ? z4 : z4 + (y[3] - z4) * 0.15f;
        }
        if (m >= 9 && m <= 17) {
            float x = clampTo(((res * 6.65f + 1.0f) * in) / (res + 1.0f) - k * y[2], -2.0f, 2.0f);
            lp(2, lp(1, lp(0, x)));
            // The mode is 9 + 3·family + kind. Family picks the ladder tap (y[2], y[1] or y[0])
            // and kind the number of high-pass stages (0, 4 or 3). Mode 13 is family 1, kind 1, so
            // y[1] goes through four high-pass stages and is scaled by 1 − res/2.
            int family = (m - 9) / 3, kind = (m - 9) % 3;
            float v = y[2 - family];
            int stages = kind == 0 ? 0 : kind == 1 ? 4 : 3;
            for (int i = 0; i < stages; ++i)
                v = hpStage(i, v);
            return family == 0 ? v : (1.0f - res * 0.5f) * v;
        }
        if (m == 18) {
            // HP clamps its input to ±2 and uses only the four high-pass stages; the ladder
            // registers stay untouched.
            float v = clampTo(in, -2.0f, 2.0f);
            for (int i = 0; i < 4; ++i)
                v = hpStage(i, v);
            return v;
        }
        if (m >= 23 && m <= 25) {
            svf(in, f1, q1, low1, band1, high1);
            return m == 23 ? low1 : m == 24 ? high1 : band1;
        }
        if ((m >= 19 && m <= 22) || m == 29) {
            svf(in, f1, q1, low1, band1, high1);
            // Modes 22 and 29 take low + high from each stage. Poles crossfades from one stage (0)
            // to two stages (1), and the result is kept for the next refresh's level check.
            float o1 = m == 19 ? low1 : m == 20 ? high1 : m == 21 ? band1 : high1 + low1;
            svf(o1, f2, q2, low2, band2, high2);
            float o2 = m == 19 ? low2 : m == 20 ? high2 : m == 21 ? band2 : high2 + low2;
            prevOut = o1 + (o2 - o1) * poles;
            return prevOut;
        }
        if (m >= 26 && m <= 28) {
            // The first stage here is the svf recurrence written out, with the input at a quarter
            // and low held at ±50.
            low1 = clampTo(low1 + f1 * band1, -50.0f, 50.0f);
            high1 = (in * 0.25f - low1) - q1 * band1;
            band1 = band1 + f1 * high1;
            float o1 = m == 26 ? low1 : m == 27 ? high1 : band1;
            svf(o1, f2, q2, low2, band2, high2);
            float o2 = m == 26 ? low2 : m == 27 ? high2 : band2;
            // Poles crossfades as above, with 0.98 on the difference. prevOut keeps the value
            // before the ×4·gB output gain.
            float pre = ((o2 - o1) * poles * 0.98f + o1) * gA;
            prevOut = pre;
            return pre * 4.0f * gB;
        }
        // Oversampled modes.
        float scaled = in;
        // Modes 7 and 8 raise the input with resonance before oversampling; mode 8 also triples it
        // and halves the final result.
        if (m == 7) scaled = (res * 6.65f + 1.0f) * in;
        if (m == 8) scaled = ((res * 0.2f) * 6.65f + 1.0f) * in * 3.0f;
        float P = poles - cAdj;
        if (P < 0.0f) P = 0.0f;
        float result = 0.0f;
        // Modes 7 and 8 restore these three input memories before each substep. Both substeps
        // therefore use the previous sample's stage inputs, and only the second substep's inputs
        // remain afterwards.
        float frozen[3] = {x1[0], x1[1], x1[2]};
        for (int sub = 1; sub <= 2; ++sub) {
            // Sub 1 is the midpoint between the previous and current scaled input; sub 2 is the
            // current value. Both substeps pass through the upsampling filter and update every
            // state, but only sub 1's downsampled output is returned.
            float u = prevIn + (float)sub * ((scaled - prevIn) * 0.5f);
            u = iir(upX, upY, u);
            float o = 0.0f;
            if (m == 5) {
                float x = sat4(u - k * y[3]);
                o = lp(3, lp(2, lp(1, lp(0, x))));
            } else if (m == 6) {
                lp(3, lp(2, lp(1, lp(0, u - k * y[3]))));
                // Held where the cubic would start to run away (a mended fault).
                if (res != 0.0f) {
                    // The hold shrinks as resonance grows: res 3 gives ±2, res 12 gives ±1.
                    float hold = std::sqrt(12.0f / std::fabs(res));
                    y[3] = clampTo(y[3], -hold, hold);
                }
                y[3] = y[3] - y[3] * y[3] * y[3] * res * 0.16666667f;
                o = y[3];
            } else if (m == 7 || m == 8) {
                x1[0] = frozen[0], x1[1] = frozen[1], x1[2] = frozen[2];
                float x = sat4(u / (res + 1.0f) - k * y[2]);
                o = lp(2, lp(1, lp(0, x)));
            } else {
                bool vcs = m == 31;
                // Each clip/scale pair brings the clamped input to about ±1 (1.687 × 0.5927682 and
                // 3.38 × 0.29585797 are both close to 1), keeping sv + 1 inside the tanh table's
                // range of 0 to 2.
                float clip = vcs ? 3.38f : 1.687f, scale = vcs ? 0.29585797f : 0.5927682f;
                // Synthi* feeds back y[3] pushed 7.9 % further toward y[4]; Vcs3* feeds back y[3]
                // alone.
                float fb = vcs ? y[3] : (y[4] - y[3]) * 1.079f + y[3];
                float x = clampTo(u - fb * k, -clip, clip);
                float sv = x * scale;
                float t = L(th, sv + 1.0f);
                float mn = sv <= 0.0f ? sv : 0.0f;
                float A_ = ((mn + t) - t) * P + t;
                // ((mn + t) − t) gives mn up to rounding, so A_ is t plus the negative part of sv
                // times P. With res 0, Bv is sv·clip, about the clamped x. Higher res adds (A_ −
                // sv)·|sv|, scaled by res and clip.
                float Bv = ((((A_ - sv) * std::fabs(sv) + sv) - sv) * res + sv) * clip;
                float v = Bv;
                // Synthi* runs five stages and returns the fourth; Vcs3* runs four and returns the
                // third.
                for (int i = 0; i < (vcs ? 4 : 5); ++i)
                    v = lp(i, v);
                o = vcs ? y[2] : y[3];
            }
            float d = iir(dnX, dnY, o);
            if (sub == 1) result = d;
        }
        // The scaled input is kept as the start of the next sample's interpolation.
        prevIn = scaled;
        if (m == 8) return 0.5f * result;
        if (m >= 30) return gR * result;
        return result;
    }

    // Coefficients shared by the up- and downsampling filters, which keep separate histories
    // (upX/upY and dnX/dnY).
    static constexpr float B[7] = {0.00312097f, 0.01872582f, 0.04681455f, 0.0624194f,
                                   0.04681455f, 0.01872582f, 0.00312097f};
    static constexpr float A[7] = {1.0f,       -2.7638726f, 4.4769044f, -4.6205797f,
                                   3.1924593f, -1.3892148f, 0.3078565f};
    // Read with Ls at 10 entries per unit, so entries 10 and 11 cover cutoffs from 1.0 to the
    // 1.054 clamp. These are members because the constructor edits T3 per rate.
    float T1[12] = {-0.001f,    -0.001f,    -0.000907f, -0.000907f, -0.000873f, -0.000793f,
                    -0.000633f, -0.000323f, 0.00015f,   0.000644f,  -0.000317f, -0.000317f};
    float T2[12] = {0.000868f,  0.000868f,  0.000868f, 0.000465f, 0.000049f,  -0.000221f,
                    -0.000334f, -0.000207f, 0.000185f, 0.000645f, -0.000317f, -0.000317f};
    float T3[12] = {0.174f, 0.174f, 0.174f, 0.174f, 0.174f,   0.173f,
                    0.172f, 0.171f, 0.17f,  0.17f,  0.18146f, 0.18146f};
    float GR[12] = {1, 1, 1, 1, 1, 1, 1.05f, 1.1f, 1.05f, 1, 0.5f, 0.5f};
    // Read at 20 entries per unit over resonance 0 to 1; the last entry is read only as the
    // neighbour of entry 20.
    float RsvA[22] = {1, 1, 1, 1, 1, 1, 1,     1,    1,     1,      1,
                      1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
    float RsvB[22] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5f, 2, 2};
    float SRfac = 0.93f;

    int mode_;
    float sr_;
    // Forces the first call to refresh even when cutoff and res equal the zero-initialised cache.
    bool first_ = true;
    float cachedC = 0, cachedR = 0;
    const float *ok0, *ok2, *os0, *oslo0, *oslo1, *ohp, *osloo1, *th, *svVolt, *svRes, *ok18, *or18,
        *ok18o, *or18o;
    float p = 0, g = 0, s = 0, k = 0, ph = 0, gh = 0, f1 = 0, f2 = 0, q1 = 0, q2 = 0;
    float gA = 0, gB = 0, gR = 0, cAdj = 0;
    // The main ladder holds five stages for Synthi*; the clean and high-pass ladders hold four.
    float y[5] = {}, x1[5] = {}, z[4] = {}, zx1[4] = {}, h[4] = {}, hx1[4] = {};
    float low1 = 0, band1 = 0, high1 = 0, low2 = 0, band2 = 0, high2 = 0, prevOut = 0;
    float prevIn = 0, upX[7] = {}, upY[7] = {}, dnX[7] = {}, dnY[7] = {};
};

} // namespace filtrix_test
