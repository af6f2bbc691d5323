// A log-frequency magnitude plot drawn with Cairo.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "magnitude.h"

namespace response {

struct PlotCurve {
    std::string label;
    const Spectrum* spectrum = nullptr;
};

struct PlotSettings {
    std::string title;
    double lowHz = 20.0, highHz = 20000.0;
    double minDb = -60.0, maxDb = 30.0;
    int width = 1000, height = 600; // pixels
};

// Throws host::HostError when the file cannot be written.
void writePlot(const std::filesystem::path& png, const std::vector<PlotCurve>& curves,
               const PlotSettings& settings);

} // namespace response
