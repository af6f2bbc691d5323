// Phasewave playing the generated saw, measured by FFT: the fundamental where the pitch law
// puts it, and no aliased (non-harmonic) component above −60 dB over five octaves.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "phasewave_patch.h"
#include "wavegen/wavegen.h"

using namespace waves;

namespace {

constexpr int N = 16384;
constexpr double RATE = 44100.0;

struct Spectrum {
    std::vector<double> m;
    double binHz = RATE / N;
};

// Phasewave's saw output at `volts`, Blackman-Harris windowed, in magnitudes.
Spectrum sawSpectrum(double volts, const std::vector<float>& wave) {
    OscPatch p(RATE, 1024);
    float* t = p.store.table(TABLE_NAMES[1], -1.0f, TABLE_SIZE).data;
    std::copy(wave.begin(), wave.end(), t);
    p.addOscillator();
    p.engine.setValue(p.osc, VOLT_IN, volts);
    p.run(N / 1024 + 1);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        double w = 2.0 * M_PI * i / (N - 1);
        double win =
            0.35875 - 0.48829 * std::cos(w) + 0.14128 * std::cos(2 * w) - 0.01168 * std::cos(3 * w);
        x[i] = p.outs[0][1024 + i] * win;
    }
    return {magnitudes(x)};
}

TEST(PhasewaveSpectrum, SawAt5VoltsHasItsFundamentalAt440Hz) {
    Spectrum s = sawSpectrum(5.0, wavegen::makeWave(wavegen::WaveType::Saw, 0));
    size_t peak = 1;
    for (size_t k = 1; k < s.m.size(); ++k)
        if (s.m[k] > s.m[peak]) peak = k;
    // Parabolic interpolation between bins for the peak's frequency.
    double a = s.m[peak - 1], b = s.m[peak], c = s.m[peak + 1];
    double hz = (peak + 0.5 * (a - c) / (a - 2 * b + c)) * s.binHz;
    EXPECT_NEAR(hz, 440.0, 0.5);
}

TEST(PhasewaveSpectrum, NoAliasAboveMinus60dBOverFiveOctaves) {
    std::vector<float> saw = wavegen::makeWave(wavegen::WaveType::Saw, 0);
    double worst = -400.0, worstVolts = 0.0;
    // 440 Hz to 14080 Hz in quarter-volt steps, plus the top pitch.
    for (int q = 0; q <= 21; ++q) {
        double volts = q <= 20 ? 5.0 + 0.25 * q : 10.333;
        Spectrum s = sawSpectrum(volts, saw);
        double f0 = 440.0 * std::pow(2.0, volts - 5.0);
        double fundamental = 0.0;
        for (int k = static_cast<int>(f0 / s.binHz) - 6; k <= static_cast<int>(f0 / s.binHz) + 6;
             ++k)
            fundamental = std::max(fundamental, s.m[k]);
        double alias = 0.0;
        for (size_t k = 0; k < s.m.size(); ++k) {
            double hz = k * s.binHz;
            double harmonic = std::round(hz / f0) * f0;
            // Blackman-Harris main lobe: four bins either side of every harmonic (and DC).
            if (std::abs(hz - harmonic) <= 6 * s.binHz) continue;
            alias = std::max(alias, s.m[k]);
        }
        double db = 20.0 * std::log10(std::max(alias, 1e-30) / fundamental);
        EXPECT_LT(db, -60.0) << volts << " V";
        if (db > worst) worst = db, worstVolts = volts;
    }
    std::cout << "[ alias    ] worst non-harmonic component " << worst << " dB at " << worstVolts
              << " V\n";
    RecordProperty("worst_alias_db", std::to_string(worst));
}

} // namespace
