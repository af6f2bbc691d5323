// Syncwave's sync routines per sample, driven by a real Phasewave master's outputs recorded
// beforehand over the whole stream (a million samples).
//   main voice: a 110 Hz master (a restart every 400 samples), no follower;
//   all voices: a 2.1 kHz master with the slowest crossfade (21 samples, so one nearly always
//     runs) and the follower blended in at every sample.
// Inputs "steady" hold the slave's pitch and offsets and the master's pitch (a held note);
// "noise" moves them every sample (slave pitch ±0.1 V, full-range phase and pulse-width noise,
// master pitch ±0.05 V).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "cycles.h"
#include "gen2_stream.h"
#include "phasewave/pins.h"
#include "syncwave/pins.h"

namespace {

namespace pw = phasewave;
namespace sw = syncwave;

// Noise in the three slot tables, so reads land anywhere.
void fillTables(host::SharedStore& store) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const char* name :
         {"ZEMO-OSC-ZEMOPM-sine", "ZEMO-OSC-ZEMOPM-saw", "ZEMO-OSC-ZEMOPM-tri"}) {
        float* t = store.table(name, -1.0f, 127256).data;
        std::generate(t, t + 127256, [&] { return d(rng); });
    }
}

// Copies the master's "Sync out", "Delta out", "kw out" and "vh out" over the whole stream into
// the slave's "Sync", "Delta sync", "kw in" and "vh in"; its pitch held at `volts` or wandering
// by ±0.05 V around it.
void recordMaster(bench::Gen2Stream& slave, float volts, bool wandering) {
    bench::Gen2Stream master("Phasewave", 1024);
    if (wandering)
        master.noise(pw::VOLT_IN, 3, volts / 10.0f - 0.005f, volts / 10.0f + 0.005f);
    else
        master.set(pw::VOLT_IN, volts);
    master.open();
    master.status(pw::VOLT_IN, STATUS_STREAMING);
    master.status(pw::LEVEL, STATUS_ONE_CHANGE);
    for (int32_t done = 0; done + 1024 <= bench::kStreamSamples; done += 1024) {
        master.step();
        for (int k = 0; k < 4; ++k) {
            const float* from = master.instance().outputBuffer(pw::SYNC_OUT + k);
            std::copy(from, from + 1024, slave.stream(sw::SYNC + k).begin() + done);
        }
    }
}

// range(0): block; range(1): waveform (2 Saw, 4 Pw, 1 TrSw); range(2): 0 main voice, 1 all
// voices; range(3): 0 steady, 1 noise.
void SyncRoutine(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const auto waveform = static_cast<int32_t>(state.range(1));
    const bool all = state.range(2) != 0, noisy = state.range(3) != 0;
    bench::Gen2Stream s("Syncwave", block);
    fillTables(s.store());
    recordMaster(s, all ? 7.25f : 3.0f, noisy);
    s.set(sw::WAVEFORM, waveform);
    s.set(sw::SYNC_ON, 1.0);
    s.set(sw::SYNC_BLT, all ? 4.0 : 0.0);
    s.set(sw::SYNC_RP, all ? 6.0 : 7.0);
    const float volts = all ? 0.8f : 0.52f;
    if (noisy) {
        s.noise(sw::VOLT_IN, 5, volts - 0.01f, volts + 0.01f);
        s.noise(sw::PHASE_MOD, 7);
        s.noise(sw::PW_MOD, 9);
    } else {
        s.set(sw::VOLT_IN, 10.0 * volts);
        s.set(sw::PHASE_MOD, 3.0);
        s.set(sw::PW_MOD, 2.0);
    }
    s.open();
    for (int32_t pin : {sw::VOLT_IN, sw::PHASE_MOD, sw::PW_MOD, sw::SYNC_RP, sw::SYNC,
                        sw::DELTA_SYNC, sw::KW_IN, sw::VH_IN})
        s.status(pin, STATUS_STREAMING);
    s.status(sw::LEVEL, STATUS_ONE_CHANGE);
    for (auto _ : state) {
        s.step();
        benchmark::ClobberMemory();
    }
    const bool twoReads = waveform != 2;
    const char* wave = waveform == 2 ? "Saw" : waveform == 4 ? "Pw" : "TrSw";
    state.SetLabel(std::string(wave) + (all ? " all voices " : " main voice ") +
                   (noisy ? "noise" : "steady"));
    // All voices: the ends of the sync routines' range; the main voice alone: the free routine.
    bench::reportAgainst(state, block, all ? (twoReads ? 34 : 21) : (twoReads ? 14 : 8),
                         all ? (twoReads ? 28 : 17) : (twoReads ? 12 : 6));
}
BENCHMARK(SyncRoutine)
    ->ArgsProduct({{64, 1024}, {2, 4, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"block", "wave", "all", "noise"});

} // namespace
