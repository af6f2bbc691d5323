// A Filtrix instance in a host patch: sources for its audio inputs, values for the rest, and
// the output collected block by block.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filtrix/pins.h"
#include "gen2_rig.h"

namespace filtrix_test {

using namespace filtrix; // the pin indices

using rig::Signal;

inline float noise(int64_t n) {
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u ^ 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}
inline float square(int64_t n) {
    return (n / 50) % 2 ? 1.0f : -1.0f;
}
inline float sine(int64_t n) {
    return 0.8f * static_cast<float>(std::sin(0.013 * static_cast<double>(n)));
}

// A buffer value from volts, as the host writes a constant.
inline float volts(double v) {
    return static_cast<float>(v / 10.0);
}

// A filter of the family (Filtrix unless another library is named) in a patch; the pins are
// those every filter of the family has.
struct Patch : rig::Patch {
    int32_t filtrix;
    std::vector<float>& out;

    Patch(host::SharedStore& s, double sampleRate = 44100.0, int32_t block = 256,
          host::Gen2Options options = {}, const std::string& libraryName = "Filtrix")
        : rig::Patch(s, libraryName, {OUT}, sampleRate, block, options), filtrix(node),
          out(outs[0]) {}

    // Largest |Out| over the next `samples`; infinity once anything is not finite.
    float peak(int64_t samples) {
        const int32_t block = engine.context().blockSize;
        float m = 0.0f;
        for (int64_t done = 0; done < samples; done += block) {
            engine.runBlock();
            const float* o = instance().outputBuffer(OUT);
            for (int32_t i = 0; i < block; ++i) {
                const float a = std::fabs(o[i]);
                m = a > m ? a : m;
                if (!std::isfinite(o[i])) return INFINITY;
            }
        }
        return m;
    }
};

// A scenario of control inputs for a filter: each control held at its volts or streamed.
struct Controls {
    const char* name;
    Signal in;
    rig::Control cutoff, res, poles;
    int32_t maxRun = 0; // host splits its calls to this many samples
};

inline float rampCutoff(int64_t n) {
    return static_cast<float>(n) * (1.06f / 6000.0f) - 0.02f;
}
inline float rampRes(int64_t n) {
    return static_cast<float>(n % 3000) * (1.0f / 2999.0f);
}
inline float rampPoles(int64_t n) {
    return static_cast<float>(n) * (1.0f / 6000.0f);
}

// Runs `library` in `mode` under the controls for `samples` and compares every sample with
// ref(in, cutoff, res, poles), which must be finite; the reference comes from makeRef() once the
// library has opened (and filled its tables).
template <class MakeRef>
void expectFollows(host::SharedStore& store, const std::string& library, const Controls& ctl,
                   int mode, int64_t samples, MakeRef&& makeRef) {
    host::Gen2Options options;
    options.maxRun = ctl.maxRun;
    Patch p(store, 44100.0, 256, options, library);
    p.set(MODE, mode);
    p.feed(IN, ctl.in);
    p.apply(CUTOFF, ctl.cutoff);
    p.apply(RES, ctl.res);
    p.apply(POLES, ctl.poles);
    p.run(samples);
    auto ref = makeRef();
    for (int64_t n = 0; n < samples; ++n) {
        const float expected = ref(ctl.in(n), ctl.cutoff.at(n), ctl.res.at(n), ctl.poles.at(n));
        ASSERT_TRUE(std::isfinite(expected)) << "sample " << n;
        ASSERT_EQ(p.out[static_cast<size_t>(n)], expected) << "sample " << n;
    }
}

} // namespace filtrix_test
