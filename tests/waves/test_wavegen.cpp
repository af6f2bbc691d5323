// The wave generator: file layout, and no harmonic above Nyquist anywhere a zone is played.
#include <gtest/gtest.h>

#include <cmath>

#include "wavegen/wavegen.h"
#include "waves_common.h"

namespace {

using namespace waves;
using wavegen::WaveType;

// Highest pitch reading zone z: (z + 1)/6 V, the top zone up to the 10.333333 V clamp.
double topHz(int z) {
    double volts = std::min((z + 1) / 6.0, 10.333333);
    return 440.0 * std::pow(2.0, volts - 5.0);
}

TEST(Wavegen, ZonesHoldNoHarmonicAboveNyquistAtTheirTopPitch) {
    // A few variants per type (the ends and the loader's default numbers); each of the 60
    // zones is transformed on its own.
    for (WaveType type : wavegen::ALL_TYPES) {
        for (int variant : {0, 3, 17, 31}) {
            SCOPED_TRACE(wavegen::waveFileName(type, variant));
            std::vector<float> file = wavegen::makeWave(type, variant);
            ASSERT_EQ(file.size(), static_cast<size_t>(FILE_SIZE));
            ASSERT_EQ(file[3], 2.0f);
            double worst = -400.0;
            int harmonicsAtZone0 = 0;
            for (int z = 0; z < 60; ++z) {
                std::vector<double> zone(file.begin() + LEAD + ZONE * z,
                                         file.begin() + LEAD + ZONE * (z + 1));
                std::vector<double> m = magnitudes(zone);
                double total = 0.0, above = 0.0;
                int audible = 0;
                for (int h = 1; h <= ZONE / 2; ++h) {
                    double e = m[h] * m[h];
                    total += e;
                    if (h * topHz(z) >= 22050.0)
                        above += e;
                    else if (m[h] > 1e-4 * m[1] || m[h] > 1e-3)
                        audible = h;
                }
                ASSERT_GT(total, 0.0) << "zone " << z;
                double db = 10.0 * std::log10(std::max(above, 1e-300) / total);
                worst = std::max(worst, db);
                EXPECT_LT(db, -100.0) << "zone " << z;
                if (z == 0) harmonicsAtZone0 = audible;
            }
            // The lowest zone of the bright types is not just band-limited but full.
            if (type == WaveType::Saw || type == WaveType::Sqr) {
                EXPECT_GT(harmonicsAtZone0, 20);
            }
        }
    }
}

TEST(Wavegen, FreeWaveFollowsTheGivenCycleAndLevel) {
    // A cycle of 100 samples: a sine at harmonic 1 and a third at harmonic 3.
    wavegen::Options options;
    for (int i = 0; i < 100; ++i) {
        double t = 2.0 * M_PI * i / 100.0;
        options.freeCycle.push_back(static_cast<float>(std::sin(t) + std::sin(3.0 * t) / 3.0));
    }
    std::vector<float> file = wavegen::makeWave(WaveType::Free, 0, options);
    std::vector<double> zone(file.begin() + LEAD, file.begin() + LEAD + ZONE);
    std::vector<double> m = magnitudes(zone);
    EXPECT_NEAR(m[3] / m[1], 1.0 / 3.0, 1e-3);
    for (int h : {2, 4, 5, 10, 40})
        EXPECT_LT(m[h], 1e-5 * m[1]) << h;
    double peak = 0.0;
    for (double y : zone)
        peak = std::max(peak, std::abs(y));
    EXPECT_NEAR(peak, 0.5, 1e-6);
    EXPECT_THROW(wavegen::makeWave(WaveType::Free, 0, wavegen::Options{{1.0f, -1.0f}}),
                 std::invalid_argument);
    EXPECT_THROW(wavegen::makeWave(WaveType::Saw, 32), std::invalid_argument);
}

} // namespace
