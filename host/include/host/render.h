// Offline rendering of a patch: block by block into a sink, or into memory.
#pragma once

#include <functional>
#include <vector>

#include "host/patch.h"

namespace host {

struct ChannelStats {
    float peak = 0.0f; // largest finite magnitude, buffer units
    double rms = 0.0;
    int64_t nonFinite = 0;
    int64_t firstNonFinite = -1; // frame of the first NaN or infinity
    float firstNonFiniteValue = 0.0f;

    // Adds `n` samples that follow the `frame` ones seen so far.
    void add(const float* samples, int32_t n, int64_t frame);
    // Turns the running sum of squares into the RMS over `frames` samples.
    void close(int64_t frames);

  private:
    double sumOfSquares_ = 0.0;
};

ChannelStats measure(const std::vector<float>& samples);

// What the sink hears: each output's samples of one block, in output order.
using BlockSink = std::function<void(const float* const* outputs, int32_t frames)>;
// How far a render is: the fraction done and the real-time factor so far.
using RenderProgress = std::function<void(double fraction, double realTimeFactor)>;

struct RenderSummary {
    std::vector<ChannelStats> stats; // one per patch output, of the samples handed on
    double seconds = 0.0;            // length of the audio
    double opening = 0.0;            // seconds of the patch's first block, where instances open
    double elapsed = 0.0;            // seconds of computing the blocks after it
    double realTimeFactor = 0.0;     // audio seconds per second of computing, of those blocks
};

// Runs the patch for `frames` samples from where it stands, handing each block's outputs,
// times `gain`, to `sink`. Memory stays bounded whatever the length and the loop allocates
// nothing. `progress` hears now and then how far it is. From the patch's start, its first
// block is timed apart (see opening).
RenderSummary renderBlocks(Patch& patch, int64_t frames, const BlockSink& sink,
                           const RenderProgress& progress = {}, double gain = 1.0);

struct Rendering {
    std::vector<std::vector<float>> channels; // one per patch output
    std::vector<ChannelStats> stats;
    double seconds = 0.0;        // length of the audio
    double realTimeFactor = 0.0; // audio seconds per second of computing
};

// The same into memory, for short renders.
Rendering render(Patch& patch, int64_t frames, const RenderProgress& progress = {});

} // namespace host
