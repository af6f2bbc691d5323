/*
 * Measures a network's impulse response by running it twice, each time in a freshly built rig,
 * with impulses of opposite sign and turning their difference into a unit response. run drives the
 * engine block by block from a streaming source and collects the output. measureImpulse aligns
 * both runs past the lead-in, checks that the result is finite and measures how much energy is
 * left in the tail.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>

#include "host/sources.h"

namespace response {

namespace {

// A few samples of streaming silence before the impulse, so that upstream status changes
// have settled when it arrives.
constexpr int64_t LEAD = 8;

// The result holds LEAD + samples values. Index LEAD is the sample where the impulse enters, and
// the last block is cut to fit.
std::vector<float> run(const RigFactory& make, float height, int64_t samples) {
    Rig rig = make();
    host::Engine& engine = *rig.engine;
    auto fill = [height](int64_t clock, float* out, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i)
            out[i] = clock + i == LEAD ? height : 0.0f;
    };
    int32_t source =
        engine.add(std::make_unique<host::FunctionSource>(engine.context(), fill, true));
    engine.connect(source, 0, rig.inNode, rig.inPin);
    std::vector<float> out;
    const int64_t total = LEAD + samples;
    out.reserve(static_cast<size_t>(total));
    while (static_cast<int64_t>(out.size()) < total) {
        const int32_t frames = engine.context().blockSize;
        engine.runBlock(frames);
        const float* o = engine.node(rig.outNode).outputBuffer(rig.outPin);
        const int64_t take = std::min<int64_t>(frames, total - static_cast<int64_t>(out.size()));
        out.insert(out.end(), o, o + take);
    }
    return out;
}

} // namespace

Measurement measureImpulse(const RigFactory& make, double amplitude, int64_t samples) {
    const auto height = static_cast<float>(amplitude);
    const std::vector<float> up = run(make, height, samples);
    const std::vector<float> down = run(make, -height, samples);
    Measurement m;
    m.impulse.resize(static_cast<size_t>(samples));
    double total = 0.0, tail = 0.0;
    for (int64_t n = 0; n < samples; ++n) {
        const auto i = static_cast<size_t>(LEAD + n);
        double h = (static_cast<double>(up[i]) - static_cast<double>(down[i])) / (2.0 * height);
        if (!std::isfinite(h)) m.finite = false;
        // Once a non-finite value appears, that sample and every later one are zeroed.
        if (!m.finite) h = 0.0;
        m.impulse[static_cast<size_t>(n)] = h;
        total += h * h;
        // This is the last eighth: with 8000 samples, n runs from 7000 on. A tail holding 0.001 of
        // the total energy gives -30 dB.
        if (n >= samples - samples / 8) tail += h * h;
    }
    if (m.finite && total > 0.0 && tail > 0.0) m.tailDb = 10.0 * std::log10(tail / total);
    return m;
}

} // namespace response
