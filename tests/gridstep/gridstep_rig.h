// Drives one Gridstep instance (and its shared pattern memory) through the host layer: control
// values at sample times, audio inputs as functions of the sample clock, and the pitch and gate
// it plays.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gen3_driver.h"
#include "gridstep/pins.h"
#include "host/catalog.h"
#include "host/gen3.h"
#include "pattern_lanes.h"

namespace gridstep_test {

using namespace gridstep;
using namespace lanes;
using gen3drive::Driver;
using gen3drive::Signal;
using host::SharedStore;
using host::gen3::encodeInt;
using host::gen3::encodeText;
using host::gen3::Instance;
using host::gen3::Library;
using host::gen3::PinSpec;
using host::gen3::Settings;

constexpr float kRate = 48000.0f;
constexpr const char16_t* kClassId = u"ZEMO16-ZIZAZEV";
// A step rate input of 48 (x 10 steps per second) gives a step period of 100 samples.
constexpr float kRate100 = 48.0f;
constexpr int32_t kPeriod = 100;
// The first page view goes out after this many samples (a thirtieth of a second).
constexpr int32_t kDisplayInterval = 1600;

inline std::shared_ptr<Library> gridstepLibrary() {
    static std::shared_ptr<Library> library =
        host::Catalog::shared().gen3(std::string(ZEMO_PLUGIN_DIR) + "/Gridstep.so");
    return library;
}

inline std::vector<PinSpec> pinLayout() {
    return host::Catalog::shared().open(std::string(ZEMO_PLUGIN_DIR) + "/Gridstep.so").pinSpecs();
}

// A clock of `period` samples: 1.0 for the first half, `low` for the second; rising at 0.
inline Signal square(int32_t period, float low = 0.0f) {
    return [period, low](int64_t t) { return t % period < period / 2 ? 1.0f : low; };
}

struct Trace {
    std::vector<float> cv, gate;
};

struct Options {
    SharedStore* memory = nullptr; // the rig's own when null
    int32_t blockSize = 64;
    std::filesystem::path folder; // where relative file names resolve
};

// Defaults: running forward in gate mode 1 (timed), threshold 0.5, a 100-sample step period
// and a gate of half a step for DUR 1.
struct Rig : lanes::Memory {
    explicit Rig(const Options& options = {})
        : lanes::Memory{options.memory ? options.memory : &ownMemory} {
        Settings settings;
        settings.sampleRate = kRate;
        settings.blockSize = options.blockSize;
        settings.sharedMemory = shared->gen3Provider();
        settings.baseFolder = options.folder;
        instance = std::make_unique<Instance>(gridstepLibrary(), kClassId, pinLayout(), settings);
        driver = std::make_unique<Driver>(*instance);
        initial(RUN_SWITCH, 1);
        initial(DIRECTION, 2);
        initial(GATE_MODE, 1);
        initial(RANGE_FIRST, 1);
        initial(RANGE_LAST, 16);
        constant(THRESHOLD_IN, 0.5f);
        constant(GATE_SCALE_IN, 0.05f);
        constant(RATE_IN, kRate100);
        instance->open(); // the shared blocks exist from here on
    }

    void initial(int32_t pin, int32_t value) { instance->setInitialValue(pin, encodeInt(value)); }
    void initialText(int32_t pin, const std::u16string& text) {
        instance->setInitialValue(pin, encodeText(text));
    }
    // A value at a sample of the rig's clock (an earlier one arrives with the next block).
    void at(int64_t sample, int32_t pin, int32_t value) { atBytes(sample, pin, encodeInt(value)); }
    void atBytes(int64_t sample, int32_t pin, std::vector<uint8_t> bytes) {
        driver->at(sample, pin, std::move(bytes));
    }
    void constant(int32_t pin, float value) { driver->constant(pin, value); }
    void signal(int32_t pin, Signal s) { driver->signal(pin, std::move(s)); }

    // Runs `samples` samples from the current clock, block by block; a sleeping sequencer
    // leaves its outputs at 0.
    Trace run(int64_t samples) {
        Trace trace;
        driver->run(samples, [&](int32_t frames, bool called) {
            if (!called) {
                trace.cv.insert(trace.cv.end(), static_cast<size_t>(frames), 0.0f);
                trace.gate.insert(trace.gate.end(), static_cast<size_t>(frames), 0.0f);
                return;
            }
            auto cv = instance->audioBuffer(CV_OUT);
            auto gate = instance->audioBuffer(GATE_OUT);
            trace.cv.insert(trace.cv.end(), cv.begin(), cv.begin() + frames);
            trace.gate.insert(trace.gate.end(), gate.begin(), gate.begin() + frames);
            for (const auto& out : instance->outputEvents())
                if (out.pin == PAGE_VIEW_OUT && out.data.size() == 512) views.push_back(out);
        });
        return trace;
    }
    int64_t clock() const { return driver->clock; }

    // A follower on pattern p: the sequencer keeps the loop settings written here.
    void follow(int32_t p, int32_t pageFirst, int32_t pageLast, int32_t patternFirst,
                int32_t patternLast) {
        setEntry(50 + p, 1);
        setEntry(70 + p, pageFirst);
        setEntry(80 + p, pageLast);
        setEntry(90 + p, patternFirst);
        setEntry(100 + p, patternLast);
        setEntry(110 + p, 1);
    }

    // The last page view sent, as floats.
    std::vector<float> lastView() const {
        std::vector<float> view(128);
        if (!views.empty()) std::memcpy(view.data(), views.back().data.data(), 512);
        return view;
    }

    SharedStore ownMemory;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Driver> driver;
    std::vector<host::gen3::RecordedOutput> views;
};

// The steps a trace plays: the CV at `offset` samples into each step period, as step numbers
// of a pattern filled by fillPattern.
inline std::vector<int32_t> stepsPlayed(const Trace& trace, int32_t period, int32_t count,
                                        int32_t offset = 10) {
    std::vector<int32_t> steps;
    for (int32_t k = 0; k < count; ++k)
        steps.push_back(static_cast<int32_t>(
            std::lround(trace.cv[static_cast<size_t>(k * period + offset)] * 100.0f)));
    return steps;
}

} // namespace gridstep_test
