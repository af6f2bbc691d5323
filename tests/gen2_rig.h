// One generation 2 module in a host patch: function sources for its audio inputs, values and
// automation for the rest, and chosen outputs collected block by block. Used by the effect
// modules' tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/sources.h"
#include "plugin_paths.h"

namespace rig {

using Signal = std::function<float(int64_t)>;

// Uniform noise in [-1, 1) from the sample index (splitmix64), the same in every run.
inline float hashNoise(int64_t n, uint64_t seed = 1) {
    uint64_t z = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) * (1.0f / 8388608.0f) - 1.0f;
}

// A buffer value from volts, as the host writes a constant.
inline float volts(double v) {
    return static_cast<float>(v / 10.0);
}

// An input held at a voltage or fed by a stream (buffer units).
struct Control {
    double volts = 0.0;
    Signal signal = {};
    float at(int64_t n) const { return signal ? signal(n) : rig::volts(volts); }
};

// A streaming (or static) source playing `signal`, wired into `pin` of `node`; returns it.
inline host::FunctionSource& feed(host::Engine& engine, int32_t node, int32_t pin, Signal signal,
                                  bool streaming = true) {
    auto fill = [signal](int64_t clock, float* o, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i)
            o[i] = signal(clock + i);
    };
    int32_t id =
        engine.add(std::make_unique<host::FunctionSource>(engine.context(), fill, streaming));
    engine.connect(id, 0, node, pin);
    return engine.nodeAs<host::FunctionSource>(id);
}

inline std::shared_ptr<host::Gen2Library> library(const std::string& name) {
    return host::Catalog::shared().gen2(pluginPath(name));
}

struct Patch {
    host::SharedStore& store;
    host::Engine engine;
    int32_t node;
    std::vector<int32_t> outputs;
    std::vector<std::vector<float>> outs; // per collected output, in the order asked for

    Patch(host::SharedStore& s, const std::string& libraryName, std::vector<int32_t> collect,
          double sampleRate = 44100.0, int32_t block = 256, host::Gen2Options options = {})
        : store(s), engine(s, sampleRate, block), outputs(std::move(collect)) {
        options.recordCalls = true;
        node = engine.add(
            std::make_unique<host::Gen2Instance>(library(libraryName), engine.context(), options));
        outs.resize(outputs.size());
    }
    host::Gen2Instance& instance() { return engine.nodeAs<host::Gen2Instance>(node); }

    host::FunctionSource& feed(int32_t pin, Signal signal, bool streaming = true) {
        return rig::feed(engine, node, pin, std::move(signal), streaming);
    }
    // Volts for audio inputs, numbers for switches.
    void set(int32_t pin, double value) { engine.setValue(node, pin, value); }
    void apply(int32_t pin, const Control& c) {
        if (c.signal)
            feed(pin, c.signal);
        else
            set(pin, c.volts);
    }
    void at(int64_t sample, int32_t pin, double value) {
        engine.schedule(node, pin, value, sample);
    }
    void run(int64_t samples) {
        const int32_t block = engine.context().blockSize;
        for (int64_t done = 0; done < samples; done += block) {
            engine.runBlock();
            for (size_t k = 0; k < outputs.size(); ++k) {
                const float* o = instance().outputBuffer(outputs[k]);
                outs[k].insert(outs[k].end(), o, o + block);
            }
        }
    }
    int count(int32_t opcode) {
        int n = 0;
        for (const auto& c : instance().calls())
            n += c.opcode == opcode;
        return n;
    }
    // Status changes announced on `pin` (repeats of the status in force collapsed) and the
    // sample each took effect at.
    std::vector<std::pair<int32_t, int64_t>> announcements(int32_t pin) {
        std::vector<std::pair<int32_t, int64_t>> a;
        for (const auto& c : instance().calls())
            if (c.opcode == HOST_SET_OUTPUT_STATUS && c.index == pin &&
                (a.empty() || a.back().first != c.value))
                a.emplace_back(c.value, c.ptr);
        return a;
    }
};

// Bitwise equality (so -0 differs from 0), any NaN matching any NaN; the first difference is
// reported.
inline ::testing::AssertionResult sameBits(const std::vector<float>& got,
                                           const std::vector<float>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0 &&
            !(std::isnan(got[i]) && std::isnan(want[i])))
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << got[i] << ", expected " << want[i];
    return ::testing::AssertionSuccess();
}

} // namespace rig
