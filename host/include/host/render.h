// Offline rendering of a patch into memory.
#pragma once

#include <functional>
#include <vector>

#include "host/patch.h"

namespace host {

struct ChannelStats {
    float peak = 0.0f; // largest magnitude, buffer units
    double rms = 0.0;
    int64_t nonFinite = 0;
};

struct Rendering {
    std::vector<std::vector<float>> channels; // one per patch output
    std::vector<ChannelStats> stats;
    double seconds = 0.0;        // length of the audio
    double realTimeFactor = 0.0; // audio seconds per second of computing
};

ChannelStats measure(const std::vector<float>& samples);

// Runs the patch for `frames` samples from where it stands. `progress` hears the fraction done
// now and then.
Rendering render(Patch& patch, int64_t frames, const std::function<void(double)>& progress = {});

} // namespace host
