// A Phasewave instance in an engine, its inputs fed by functions of the sample clock or held
// constant, its five outputs collected block by block.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "gen2_rig.h"
#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/sources.h"
#include "phasewave/pins.h"
#include "waves_common.h"

namespace waves {

using namespace host;

using namespace phasewave; // the pin indices

using rig::Signal;

// Reproducible table content in [−0.5, 0.5): every index reads differently, so a read from
// the wrong place shows.
inline float tableNoise(uint32_t i, uint32_t seed) {
    uint32_t x = i * 2654435761u ^ (seed * 0x9E3779B9u);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
}

struct OscPatch {
    SharedStore store;
    Engine engine;
    int32_t osc = -1;
    std::array<std::vector<float>, 5> outs; // OUT .. VH_OUT

    explicit OscPatch(double rate = 44100.0, int32_t block = 256) : engine(store, rate, block) {}

    // Fills the three shared tables before any library asks for them.
    void fillTables() {
        for (int slot = 0; slot < 3; ++slot) {
            float* t = store.table(TABLE_NAMES[slot], -1.0f, TABLE_SIZE).data;
            for (int32_t i = 0; i < TABLE_SIZE; ++i)
                t[i] = tableNoise(static_cast<uint32_t>(i), slot + 1u);
        }
    }
    const float* table(int slot) { return store.findTable(TABLE_NAMES[slot], -1.0f)->data(); }

    void addOscillator(Gen2Options options = {}) {
        options.recordCalls = true;
        osc = engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Phasewave")), engine.context(), options));
    }
    Gen2Instance& instance() { return engine.nodeAs<Gen2Instance>(osc); }

    void feed(int32_t pin, Signal signal) { rig::feed(engine, osc, pin, signal); }
    void run(int32_t blocks) {
        for (int32_t b = 0; b < blocks; ++b) {
            engine.runBlock();
            for (int32_t k = 0; k < 5; ++k) {
                const float* o = instance().outputBuffer(OUT + k);
                outs[k].insert(outs[k].end(), o, o + engine.context().blockSize);
            }
        }
    }
    int count(int32_t opcode) const {
        int n = 0;
        for (const auto& c : const_cast<OscPatch*>(this)->instance().calls())
            n += c.opcode == opcode;
        return n;
    }
};

} // namespace waves
