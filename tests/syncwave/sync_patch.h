// A Syncwave slave in an engine, optionally wired to a real Phasewave master ("Sync out",
// "Delta out", "kw out", "vh out" into "Sync", "Delta sync", "kw in", "vh in"), with inputs fed
// by functions of the sample clock; the slave's output and the master's are collected block by
// block.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/sources.h"
#include "phasewave/pins.h"
#include "syncwave/pins.h"
#include "waves/phasewave_patch.h"

namespace syncwave_test {

using namespace host;
using waves::Signal;
namespace pw = phasewave;
namespace sw = syncwave;

struct SyncPatch {
    SharedStore store;
    Engine engine;
    int32_t master = -1, slave = -1;
    std::vector<float> out;                    // slave "Out"
    std::array<std::vector<float>, 5> master_; // master "Out" .. "vh out"

    explicit SyncPatch(double rate = 44100.0, int32_t block = 256) : engine(store, rate, block) {}

    // The noise tables of the Phasewave tests, in all three slots.
    void fillTables() {
        for (int slot = 0; slot < 3; ++slot) {
            float* t = store.table(waves::TABLE_NAMES[slot], -1.0f, waves::TABLE_SIZE).data;
            for (int32_t i = 0; i < waves::TABLE_SIZE; ++i)
                t[i] = waves::tableNoise(static_cast<uint32_t>(i), slot + 1u);
        }
    }
    const float* table(int slot) {
        return store.findTable(waves::TABLE_NAMES[slot], -1.0f)->data();
    }

    // The master first, so the slave hears its outputs within the same block.
    void addMaster() {
        master = engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Phasewave")), engine.context()));
    }
    void addSlave(Gen2Options options = {}) {
        options.recordCalls = true;
        slave = engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Syncwave")), engine.context(), options));
    }
    void wire() {
        engine.connect(master, pw::SYNC_OUT, slave, sw::SYNC);
        engine.connect(master, pw::DELTA_OUT, slave, sw::DELTA_SYNC);
        engine.connect(master, pw::KW_OUT, slave, sw::KW_IN);
        engine.connect(master, pw::VH_OUT, slave, sw::VH_IN);
    }
    Gen2Instance& instance() { return engine.nodeAs<Gen2Instance>(slave); }

    void feed(int32_t node, int32_t pin, Signal signal) { rig::feed(engine, node, pin, signal); }
    void run(int32_t blocks) {
        const int32_t n = engine.context().blockSize;
        for (int32_t b = 0; b < blocks; ++b) {
            engine.runBlock();
            const float* o = instance().outputBuffer(sw::OUT);
            out.insert(out.end(), o, o + n);
            if (master < 0) continue;
            for (int32_t k = 0; k < 5; ++k) {
                const float* m = engine.nodeAs<Gen2Instance>(master).outputBuffer(pw::OUT + k);
                master_[k].insert(master_[k].end(), m, m + n);
            }
        }
    }
    int count(int32_t opcode) {
        int n = 0;
        for (const auto& c : instance().calls())
            n += c.opcode == opcode;
        return n;
    }
};

inline Signal constant(float v) {
    return [v](int64_t) { return v; };
}

} // namespace syncwave_test
