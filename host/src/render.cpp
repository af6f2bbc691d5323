/*
 * Renders a patch block by block, measuring each output channel's peak, RMS and non-finite samples
 * and timing the work against real time. renderBlocks repeatedly calls engine.runBlock for at most
 * a block of frames. When gain is not 1 it scales each output into its own buffer, then feeds
 * ChannelStats::add and the optional sink. It reports progress at most every 100 ms.
 * ChannelStats::close turns the accumulated sum of squares into RMS once the total frame count is
 * known. render keeps every channel in memory through a sink that appends each block at a running
 * offset, and measure applies the same statistics to one buffer.
 */
#include "host/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host {

// Folds n samples, the first at absolute frame `frame`, into the peak and sum of squares. A block
// holding a NaN or infinity makes the fast sum non-finite, so its fast results are dropped whole
// and the block is scanned again, which avoids counting any sample twice.
void ChannelStats::add(const float* samples, int32_t n, int64_t frame) {
    // Eight lanes the compiler keeps in vector registers. A square of a float cannot overflow
    // a double, so the sums stay finite unless a sample is not: only such a block goes through
    // the careful loop that finds it.
    constexpr int32_t kLanes = 8;
    float peaks[kLanes] = {};
    double squares[kLanes] = {};
    int32_t i = 0;
    // Whole groups of eight only. For n = 20, two groups cover 16 samples and the tail loop below
    // takes the last 4.
    for (; i + kLanes <= n; i += kLanes)
        for (int32_t j = 0; j < kLanes; ++j) {
            const float v = samples[i + j];
            const float a = std::fabs(v);
            peaks[j] = a > peaks[j] ? a : peaks[j];
            squares[j] += static_cast<double>(v) * v;
        }
    double sum = 0.0;
    float largest = 0.0f;
    for (int32_t j = 0; j < kLanes; ++j) {
        largest = std::max(largest, peaks[j]);
        sum += squares[j];
    }
    for (; i < n; ++i) {
        largest = std::max(largest, std::fabs(samples[i]));
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    // A finite sum proves every sample was finite, so the fast peak and sum can be kept as they
    // are.
    if (std::isfinite(sum)) {
        peak = std::max(peak, largest);
        sumOfSquares_ += sum;
        return;
    }
    // Finite samples still count toward peak and sum, while each non-finite one is only counted.
    // For frame 1024 and a NaN at k = 3, firstNonFinite becomes 1027.
    for (int32_t k = 0; k < n; ++k) {
        float v = samples[k];
        if (!std::isfinite(v)) {
            // Only the first non-finite sample's position and value are kept; later ones just
            // raise the count.
            if (nonFinite++ == 0) {
                firstNonFinite = frame + k;
                firstNonFiniteValue = v;
            }
            continue;
        }
        peak = std::max(peak, std::fabs(v));
        sumOfSquares_ += static_cast<double>(v) * v;
    }
}

void ChannelStats::close(int64_t frames) {
    // Divides by every frame, non-finite ones included, though they added nothing. A sum of 2.0
    // over 8 frames gives sqrt(0.25) = 0.5. Zero or negative frames give 0.
    rms = frames > 0 ? std::sqrt(sumOfSquares_ / static_cast<double>(frames)) : 0.0;
}

// The whole vector is one block starting at frame 0, so firstNonFinite is an index into it.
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
    const double rate = engine.context().sampleRate;
    RenderSummary summary;
    summary.stats.assign(outputs, {});
    // Scaled copies when a gain applies; sized and touched before the loop.
    std::vector<std::vector<float>> scaled(gain != 1.0 ? outputs : 0,
                                           std::vector<float>(static_cast<size_t>(blockSize)));
    // What the sink receives for each block: either the nodes' own buffers or the scaled copies,
    // set anew on every block.
    std::vector<const float*> pointers(outputs);
    std::vector<const float*> buffers(outputs);
    int64_t done = 0;
    auto runBlock = [&] {
        // The last block may be short. With 1000 frames and a block size of 256, the sizes are
        // 256, 256, 256 and 232.
        auto n = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - done));
        engine.runBlock(n);
        if (done == 0) // the buffers are the nodes' own: found once
            for (size_t c = 0; c < outputs; ++c)
                buffers[c] = engine.node(patch.outputs[c].node).outputBuffer(patch.outputs[c].pin);
        for (size_t c = 0; c < outputs; ++c) {
            const float* out = buffers[c];
            if (!scaled.empty()) {
                for (int32_t i = 0; i < n; ++i)
                    scaled[c][static_cast<size_t>(i)] = static_cast<float>(out[i] * gain);
                out = scaled[c].data();
            }
            // done is the block's first frame within this render, so non-finite positions are
            // counted from the start of the call.
            summary.stats[c].add(out, n, done);
            pointers[c] = out;
        }
        if (sink) sink(pointers.data(), n);
        done += n;
    };
    // A patch's first block opens its instances (files read, tables filled): that is set-up,
    // timed apart, unless it is all there is to render.
    if (engine.sampleClock() == 0 && frames > blockSize) {
        auto opening = Clock::now();
        runBlock();
        summary.opening = std::chrono::duration<double>(Clock::now() - opening).count();
    }
    // Frames rendered inside the timed loop: all of them, or all but the opening block.
    const int64_t timed = frames - done;
    auto started = Clock::now();
    auto lastReport = started;
    while (done < frames) {
        runBlock();
        if (progress) {
            auto now = Clock::now();
            if (now - lastReport > std::chrono::milliseconds(100)) {
                double elapsed = std::chrono::duration<double>(now - started).count();
                // Audio seconds produced since timing began. frames - timed is the size of the
                // opening block, or 0 when there was none.
                double audio = static_cast<double>(done - (frames - timed)) / rate;
                // The fraction done counts the opening block, while the speed does not.
                progress(static_cast<double>(done) / static_cast<double>(frames),
                         elapsed > 0.0 ? audio / elapsed : 0.0);
                lastReport = now;
            }
        }
    }
    summary.elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    summary.seconds = static_cast<double>(frames) / rate;
    // For example, 480000 timed frames at 48000 Hz are 10 s of audio; rendered in 2 s, that gives
    // a factor of 5.
    summary.realTimeFactor =
        summary.elapsed > 0.0 ? static_cast<double>(timed) / rate / summary.elapsed : 0.0;
    for (auto& s : summary.stats)
        s.close(frames);
    return summary;
}

Rendering render(Patch& patch, int64_t frames, const RenderProgress& progress) {
    Rendering r;
    // Sized, and so touched, before the clock starts.
    r.channels.assign(patch.outputs.size(),
                      std::vector<float>(static_cast<size_t>(std::max<int64_t>(frames, 0))));
    // Running write offset into every channel, advanced by each block's frame count.
    size_t at = 0;
    RenderSummary summary = renderBlocks(
        patch, frames,
        [&](const float* const* outputs, int32_t n) {
            for (size_t c = 0; c < r.channels.size(); ++c)
                std::copy_n(outputs[c], n, r.channels[c].data() + at);
            at += static_cast<size_t>(n);
        },
        progress);
    // Only stats, seconds and realTimeFactor carry over; the opening and elapsed times are not
    // kept.
    r.stats = std::move(summary.stats);
    r.seconds = summary.seconds;
    r.realTimeFactor = summary.realTimeFactor;
    return r;
}

} // namespace host
