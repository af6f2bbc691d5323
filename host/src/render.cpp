#include "host/render.h"

#include <chrono>
#include <cmath>

namespace host {

ChannelStats measure(const std::vector<float>& samples) {
    ChannelStats s;
    double sum = 0.0;
    for (float v : samples) {
        if (!std::isfinite(v)) {
            ++s.nonFinite;
            continue;
        }
        s.peak = std::max(s.peak, std::fabs(v));
        sum += static_cast<double>(v) * v;
    }
    s.rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return s;
}

Rendering render(Patch& patch, int64_t frames, const std::function<void(double)>& progress) {
    Engine& engine = patch.engine();
    Rendering r;
    r.channels.assign(patch.outputs.size(), {});
    for (auto& c : r.channels)
        c.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    auto started = std::chrono::steady_clock::now();
    auto lastReport = started;
    int64_t done = 0;
    while (done < frames) {
        auto n = static_cast<int32_t>(std::min<int64_t>(engine.context().blockSize, frames - done));
        engine.runBlock(n);
        for (size_t c = 0; c < patch.outputs.size(); ++c) {
            const float* out =
                engine.node(patch.outputs[c].node).outputBuffer(patch.outputs[c].pin);
            r.channels[c].insert(r.channels[c].end(), out, out + n);
        }
        done += n;
        if (progress) {
            auto now = std::chrono::steady_clock::now();
            if (now - lastReport > std::chrono::milliseconds(100)) {
                progress(static_cast<double>(done) / static_cast<double>(frames));
                lastReport = now;
            }
        }
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.seconds = static_cast<double>(frames) / engine.context().sampleRate;
    r.realTimeFactor = elapsed > 0.0 ? r.seconds / elapsed : 0.0;
    for (const auto& c : r.channels)
        r.stats.push_back(measure(c));
    return r;
}

} // namespace host
