#include "host/render.h"

#include <chrono>
#include <cmath>

namespace host {

void ChannelStats::add(const float* samples, int32_t n, int64_t frame) {
    for (int32_t i = 0; i < n; ++i) {
        float v = samples[i];
        if (!std::isfinite(v)) {
            if (nonFinite++ == 0) {
                firstNonFinite = frame + i;
                firstNonFiniteValue = v;
            }
            continue;
        }
        peak = std::max(peak, std::fabs(v));
        sumOfSquares_ += static_cast<double>(v) * v;
    }
}

void ChannelStats::close(int64_t frames) {
    rms = frames > 0 ? std::sqrt(sumOfSquares_ / static_cast<double>(frames)) : 0.0;
}

ChannelStats measure(const std::vector<float>& samples) {
    ChannelStats s;
    s.add(samples.data(), static_cast<int32_t>(samples.size()), 0);
    s.close(static_cast<int64_t>(samples.size()));
    return s;
}

RenderSummary renderBlocks(Patch& patch, int64_t frames, const BlockSink& sink,
                           const RenderProgress& progress, double gain) {
    using Clock = std::chrono::steady_clock;
    Engine& engine = patch.engine();
    const size_t outputs = patch.outputs.size();
    const int32_t blockSize = engine.context().blockSize;
    RenderSummary summary;
    summary.stats.assign(outputs, {});
    // Scaled copies when a gain applies; sized and touched before the loop.
    std::vector<std::vector<float>> scaled(gain != 1.0 ? outputs : 0,
                                           std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<const float*> pointers(outputs);
    auto started = Clock::now();
    auto lastReport = started;
    int64_t done = 0;
    while (done < frames) {
        auto n = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - done));
        engine.runBlock(n);
        for (size_t c = 0; c < outputs; ++c) {
            const float* out =
                engine.node(patch.outputs[c].node).outputBuffer(patch.outputs[c].pin);
            if (!scaled.empty()) {
                for (int32_t i = 0; i < n; ++i)
                    scaled[c][static_cast<size_t>(i)] = static_cast<float>(out[i] * gain);
                out = scaled[c].data();
            }
            summary.stats[c].add(out, n, done);
            pointers[c] = out;
        }
        if (sink) sink(pointers.data(), n);
        done += n;
        if (progress) {
            auto now = Clock::now();
            if (now - lastReport > std::chrono::milliseconds(100)) {
                double elapsed = std::chrono::duration<double>(now - started).count();
                double audio = static_cast<double>(done) / engine.context().sampleRate;
                progress(static_cast<double>(done) / static_cast<double>(frames),
                         elapsed > 0.0 ? audio / elapsed : 0.0);
                lastReport = now;
            }
        }
    }
    summary.elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    summary.seconds = static_cast<double>(frames) / engine.context().sampleRate;
    summary.realTimeFactor = summary.elapsed > 0.0 ? summary.seconds / summary.elapsed : 0.0;
    for (auto& s : summary.stats)
        s.close(frames);
    return summary;
}

Rendering render(Patch& patch, int64_t frames, const RenderProgress& progress) {
    Rendering r;
    r.channels.assign(patch.outputs.size(), {});
    for (auto& c : r.channels)
        c.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    RenderSummary summary = renderBlocks(
        patch, frames,
        [&](const float* const* outputs, int32_t n) {
            for (size_t c = 0; c < r.channels.size(); ++c)
                r.channels[c].insert(r.channels[c].end(), outputs[c], outputs[c] + n);
        },
        progress);
    r.stats = std::move(summary.stats);
    r.seconds = summary.seconds;
    r.realTimeFactor = summary.realTimeFactor;
    return r;
}

} // namespace host
