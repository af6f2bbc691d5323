// Syncwave's sync routines per sample, driven by a real Phasewave master's outputs recorded
// beforehand, every input streamed from long non-repeating buffers.
//   main voice: a 110 Hz master (a restart every 400 samples), no follower;
//   all voices: a 2.1 kHz master with the slowest crossfade (21 samples, so one nearly always
//     runs) and the follower blended in at every sample.
// Inputs "steady" hold the slave's pitch and offsets and the master's pitch (a held note);
// "noise" moves them every sample (slave pitch ±0.1 V, full-range phase and pulse-width noise,
// master pitch ±0.05 V).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "cycles.h"
#include "phasewave/pins.h"
#include "streams.h"
#include "syncwave/pins.h"

using namespace host;

namespace {

namespace pw = phasewave;
namespace sw = syncwave;

std::filesystem::path plugin(const char* name) {
    return std::filesystem::path(ZEMO_PLUGIN_DIR) / (std::string(name) + ".so");
}

void status(Gen2Instance& m, int32_t pin, int32_t value) {
    m.deliver(SEHostEvent{0, EVT_PIN_STATUS, value, 0, pin});
}

// Noise tables in the three slots, so reads land anywhere.
void fillTables(SharedStore& store) {
    for (const char* name :
         {"ZEMO-OSC-ZEMOPM-sine", "ZEMO-OSC-ZEMOPM-saw", "ZEMO-OSC-ZEMOPM-tri"}) {
        bench::Stream s = bench::Stream::noise(11, -0.5f, 0.5f, 127256);
        std::copy(s.data().begin(), s.data().end(), store.table(name, -1.0f, 127256).data);
    }
}

// The master's "Sync out", "Delta out", "kw out" and "vh out" over a whole stream, its pitch
// held at `volts` or wandering by ±0.05 V around it.
struct MasterStreams {
    std::vector<bench::Stream> outs;

    MasterStreams(SharedStore& store, float volts, bool wandering) {
        EngineContext context;
        context.store = &store;
        context.blockSize = 1024;
        Gen2Instance master(Gen2Library::load(plugin("Phasewave")), context);
        bench::Stream pitch =
            wandering ? bench::Stream::noise(3, volts / 10.0f - 0.005f, volts / 10.0f + 0.005f)
                      : bench::Stream::constant(volts / 10.0f);
        bench::StreamedInputs in;
        in.add(master, pw::VOLT_IN, pitch);
        master.open();
        status(master, pw::VOLT_IN, STATUS_STREAMING);
        status(master, pw::LEVEL, STATUS_ONE_CHANGE);
        std::vector<std::vector<float>> data(4);
        SEModuleRecord* r = master.record();
        for (int64_t done = 0; done < bench::STREAM_SAMPLES; done += 1024) {
            in.feed(1024);
            r->process(r->object, 0, 1024);
            for (int k = 0; k < 4; ++k) {
                const float* o = master.outputBuffer(pw::SYNC_OUT + k);
                data[k].insert(data[k].end(), o, o + 1024);
            }
        }
        for (auto& d : data)
            outs.emplace_back(std::move(d));
    }
};

// range(0): block; range(1): waveform (2 Saw, 4 Pw, 1 TrSw); range(2): 0 main voice, 1 all
// voices; range(3): 0 steady, 1 noise.
void SyncRoutine(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const auto waveform = static_cast<int32_t>(state.range(1));
    const bool all = state.range(2) != 0, noisy = state.range(3) != 0;
    SharedStore store;
    fillTables(store);
    MasterStreams master(store, all ? 7.25f : 3.0f, noisy);
    EngineContext context;
    context.store = &store;
    context.blockSize = block;
    Gen2Instance slave(Gen2Library::load(plugin("Syncwave")), context);
    slave.setInitialValue(sw::WAVEFORM, double(waveform));
    slave.setInitialValue(sw::SYNC_ON, 1.0);
    slave.setInitialValue(sw::SYNC_BLT, all ? 4.0 : 0.0);
    const float slaveVolts = all ? 0.8f : 0.52f;
    bench::Stream volt = noisy ? bench::Stream::noise(5, slaveVolts - 0.01f, slaveVolts + 0.01f)
                               : bench::Stream::constant(slaveVolts);
    bench::Stream pm = noisy ? bench::Stream::noise(7, -1.0f, 1.0f) : bench::Stream::constant(0.3f);
    bench::Stream pwm =
        noisy ? bench::Stream::noise(9, -1.0f, 1.0f) : bench::Stream::constant(0.2f);
    bench::Stream rp = bench::Stream::constant(all ? 0.6f : 0.7f);
    bench::StreamedInputs in;
    in.add(slave, sw::VOLT_IN, volt);
    in.add(slave, sw::PHASE_MOD, pm);
    in.add(slave, sw::PW_MOD, pwm);
    in.add(slave, sw::SYNC_RP, rp);
    for (int k = 0; k < 4; ++k)
        in.add(slave, sw::SYNC + k, master.outs[static_cast<size_t>(k)]);
    in.feed(block);
    slave.open();
    for (int32_t pin : {sw::VOLT_IN, sw::PHASE_MOD, sw::PW_MOD, sw::SYNC_RP, sw::SYNC,
                        sw::DELTA_SYNC, sw::KW_IN, sw::VH_IN})
        status(slave, pin, STATUS_STREAMING);
    status(slave, sw::LEVEL, STATUS_ONE_CHANGE);
    SEModuleRecord* r = slave.record();
    for (auto _ : state) {
        in.feed(block);
        r->process(r->object, 0, block);
        benchmark::ClobberMemory();
    }
    const char* wave = waveform == 2 ? "Saw" : waveform == 4 ? "Pw" : "TrSw";
    state.SetLabel(std::string(wave) + (all ? " all voices " : " main voice ") +
                   (noisy ? "noise" : "steady") + " [" + bench::coreClass() + "]");
    bench::reportPerSample(state, block);
}
BENCHMARK(SyncRoutine)
    ->ArgsProduct({{64, 1024}, {2, 4, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"block", "wave", "all", "noise"});

} // namespace
