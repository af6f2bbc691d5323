// Hard sync as a listener hears it: a 220 Hz Phasewave master and a Syncwave slave on the
// generated saw, the slave from 1 to 32 times the master's frequency. The output repeats at the
// master's period, so everything that is not a harmonic of 220 Hz is aliasing; the crossfaded
// restart keeps it down but cannot remove it. The worst level measured here, with the
// crossfade at its slowest ("Sync RP" 0 V) and fastest (10 V), is held with 3 dB to spare.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "sync_patch.h"
#include "wavegen/wavegen.h"

using namespace syncwave_test;

namespace {

constexpr int N = 16384;
constexpr double RATE = 44100.0;
constexpr double MASTER_HZ = 220.0; // 4 V
// Measured: −46.7 dB, with the fastest crossfade (Sync RP 10 V) and the slave at 12.3 and 17.4
// times the master (at Sync RP 0 V at most −49.1 dB, at 1.54 times). Held 3 dB above.
constexpr double WORST_ALIAS_DB = -46.7;

struct Measure {
    double fundamentalHz; // strongest harmonic's frequency
    double aliasDb;       // strongest non-harmonic component against the strongest harmonic
};

// The slave's output at `ratio` times the master's frequency, Blackman-Harris windowed.
Measure measure(double ratio, double rpVolts, const std::vector<float>& saw) {
    SyncPatch p(RATE, 1024);
    float* t = p.store.table(waves::TABLE_NAMES[1], -1.0f, waves::TABLE_SIZE).data;
    std::copy(saw.begin(), saw.end(), t);
    p.addMaster();
    p.addSlave();
    p.wire();
    p.engine.setValue(p.master, pw::VOLT_IN, 4.0);
    p.engine.setValue(p.slave, sw::VOLT_IN, 4.0 + std::log2(ratio));
    p.engine.setValue(p.slave, sw::SYNC_ON, 1.0);
    p.engine.setValue(p.slave, sw::SYNC_RP, rpVolts);
    p.run(N / 1024 + 2);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        double w = 2.0 * M_PI * i / (N - 1);
        double win =
            0.35875 - 0.48829 * std::cos(w) + 0.14128 * std::cos(2 * w) - 0.01168 * std::cos(3 * w);
        x[i] = p.out[2048 + i] * win;
    }
    std::vector<double> m = waves::magnitudes(x);
    const double binHz = RATE / N;
    double strongest = 0.0, strongestHz = 0.0, alias = 0.0;
    for (size_t k = 1; k < m.size(); ++k) {
        double hz = k * binHz;
        double harmonic = std::round(hz / MASTER_HZ) * MASTER_HZ;
        // Blackman-Harris main lobe: four bins either side of every harmonic (and DC).
        if (std::abs(hz - harmonic) <= 6 * binHz) {
            if (m[k] > strongest) strongest = m[k], strongestHz = hz;
        } else {
            alias = std::max(alias, m[k]);
        }
    }
    return {strongestHz, 20.0 * std::log10(std::max(alias, 1e-30) / strongest)};
}

TEST(SyncwaveSpectrum, HardSyncAliasingStaysAtItsMeasuredLevel) {
    const std::vector<float> saw = wavegen::makeWave(wavegen::WaveType::Saw, 0);
    double worst = -400.0, worstRatio = 0.0, worstRp = 0.0;
    for (double rp : {0.0, 10.0}) {
        // 1 to 32 times the master, in steps of an eighth of an octave.
        for (int step = 0; step <= 40; ++step) {
            const double ratio = std::exp2(step / 8.0);
            const Measure r = measure(ratio, rp, saw);
            // The period is the master's: every partial is a harmonic of 220 Hz.
            EXPECT_NEAR(std::fmod(r.fundamentalHz + 0.5 * MASTER_HZ, MASTER_HZ), 0.5 * MASTER_HZ,
                        3 * RATE / N)
                << ratio;
            EXPECT_LT(r.aliasDb, WORST_ALIAS_DB + 3.0) << "ratio " << ratio << ", Sync RP " << rp;
            if (r.aliasDb > worst) worst = r.aliasDb, worstRatio = ratio, worstRp = rp;
        }
    }
    std::cout << "[ alias    ] worst non-harmonic component " << worst << " dB at " << worstRatio
              << " x the master, Sync RP " << worstRp << " V\n";
    RecordProperty("worst_alias_db", std::to_string(worst));
}

} // namespace
