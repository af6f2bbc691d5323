// Every mode stays finite and within its bound at the ends of the control ranges, for noise and
// a full-scale square, and at every sample rate from 8 to 192 kHz.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "filtrix_patch.h"

using namespace filtrix_test;

namespace {

// Bound on |Out| (buffer units, 1.0 = 10 V) for inputs within ±1: roughly twice the worst
// peak seen over both tests, so a regression shows. Why each mode is bounded at all:
// - ladders and band-passes: every stage input is held (±2, ±15, ±1.5, the tanh saturators,
//   the Synthi*/Vcs3* clamps, the Mgd* hold at √(12/res)) and stages with a pole below 1 pass at
//   most (1 + p) times their input's peak;
// - state-variable modes are linear and stable (coefficient within the damping's stability
//   limit), so their peak is the input's times the impulse response's sum of magnitudes, which
//   high resonance near the top of the range makes large (SvHp, RsvHp, RsvBr ring near half
//   the rate).
constexpr float kBound[32] = {
    1,                                // --
    3,  4,   6,   3,                  // NoRes Hq HqM LoM
    6,  4,   15,  8,                  // Mg* Mgd* LP18* LP18d*
    8,  4,   4,   4,   4, 4, 4, 4, 4, // LP18 .. BP6b
    4,                                // HP
    40, 200, 100, 12,                 // SvLp SvHp SvBp SvBr
    30, 30,  30,                      // LpCS HpCS BpCS
    16, 100, 40,  200,                // RsvLp RsvHp RsvBp RsvBr
    4,  4,                            // Synthi* Vcs3*
};
float bound(int mode) {
    return kBound[mode];
}

struct Drive {
    const char* name;
    Signal in;
};
const Drive kDrives[] = {{"noise", noise}, {"square", square}};

float loudNoise(int64_t n) {
    return 3.0f * noise(n);
}

bool printPeaks() {
    return std::getenv("FILTRIX_PRINT_PEAKS") != nullptr;
}

TEST(FiltrixStability, EveryModeAtTheEndsOfItsControls) {
    constexpr int64_t kSeconds = 10;
    host::SharedStore store;
    for (int mode = 0; mode < 32; ++mode) {
        float worst = 0.0f;
        for (const Drive& d : kDrives)
            for (double cutoff : {0.0, 10.0})
                for (double res : {0.0, 10.0}) {
                    SCOPED_TRACE(std::string(d.name) + " mode " + std::to_string(mode) +
                                 " cutoff " + std::to_string(cutoff) + " res " +
                                 std::to_string(res));
                    Patch p(store, 44100.0, 1024);
                    p.set(MODE, mode);
                    p.set(CUTOFF, cutoff);
                    p.set(RES, res);
                    p.set(POLES, 10.0);
                    p.feed(IN, d.in);
                    const float peak = p.peak(kSeconds * 44100);
                    EXPECT_LE(peak, bound(mode));
                    worst = std::max(worst, peak);
                }
        if (printPeaks()) std::cout << "mode " << mode << " peak " << worst << "\n";
    }
}

TEST(FiltrixStability, EveryRateFrom8To192kHz) {
    const double rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
    host::SharedStore store;
    for (double sr : rates)
        for (int mode = 0; mode < 32; ++mode) {
            float worst = 0.0f;
            for (double cutoff : {0.0, 10.0, 10.6})
                for (double res : {0.0, 10.0}) {
                    SCOPED_TRACE("rate " + std::to_string(sr) + " mode " + std::to_string(mode) +
                                 " cutoff " + std::to_string(cutoff) + " res " +
                                 std::to_string(res));
                    Patch p(store, sr, 1024);
                    p.set(MODE, mode);
                    p.set(CUTOFF, cutoff);
                    p.set(RES, res);
                    p.set(POLES, 10.0);
                    p.feed(IN, [](int64_t n) { return n % 4000 < 2000 ? noise(n) : square(n); });
                    const float peak = p.peak(static_cast<int64_t>(sr / 2));
                    EXPECT_LE(peak, bound(mode));
                    worst = std::max(worst, peak);
                }
            if (printPeaks())
                std::cout << "rate " << sr << " mode " << mode << " peak " << worst << "\n";
        }
}

} // namespace

namespace {

// Controls far outside their ranges, including the poles of the resonance divisions (−10 V,
// and −5 V for HqM), NaN and huge values: every mode stays finite, and silence stays silence.
TEST(FiltrixStability, OutOfRangeControlsStayFiniteAndSilenceStaysSilent) {
    struct Case {
        const char* name;
        Signal cutoff;
        double res, poles; // volts
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"res -10 V", [](int64_t) { return 0.5f; }, -10.0, 5.0},
        {"res -5 V", [](int64_t) { return 0.8f; }, -5.0, 5.0},
        {"res 20 V", [](int64_t) { return 0.9f; }, 20.0, 5.0},
        {"poles 1000 V", [](int64_t) { return 1.0f; }, 10.0, 1000.0},
        {"poles -1000 V", [](int64_t) { return 0.3f; }, 10.0, -1000.0},
        {"cutoff NaN now and then", [nan](int64_t n) { return n % 7 == 3 ? nan : 0.7f; }, 8.0, 5.0},
        {"cutoff 1e30", [](int64_t n) { return n % 2 ? 1e30f : -1e30f; }, 8.0, 5.0},
    };
    host::SharedStore store;
    for (const Case& c : cases)
        for (int mode = 0; mode < 32; ++mode)
            for (bool silent : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) +
                             (silent ? " silent" : " noise"));
                Patch p(store, 44100.0, 256);
                p.set(MODE, mode);
                p.feed(CUTOFF, c.cutoff);
                p.set(RES, c.res);
                p.set(POLES, c.poles);
                p.feed(IN, silent ? Signal([](int64_t) { return 0.0f; }) : Signal(loudNoise));
                const float peak = p.peak(4096);
                if (silent) {
                    EXPECT_EQ(peak, 0.0f);
                } else {
                    EXPECT_TRUE(std::isfinite(peak));
                }
            }
}

} // namespace
