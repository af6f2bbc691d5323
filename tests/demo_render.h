// Rendering a demo patch of patches/ as the main job does, with a freshly generated wave set in
// place of the folder the main job makes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/patch.h"
#include "host/render.h"
#include "wavegen/wavegen.h"

struct DemoRendering {
    nlohmann::json json; // the patch as read
    double rate = 0.0;
    host::Rendering audio;
};

// Renders patches/`name` for the patch's length; `scratch` receives the wave set.
inline DemoRendering renderDemo(const std::string& name, const std::filesystem::path& scratch) {
    const std::filesystem::path file = std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / name;
    std::ifstream in(file);
    DemoRendering d;
    d.json = nlohmann::json::parse(in);
    nlohmann::json patched = d.json;
    const auto reference = wavegen::writeWaveSet(scratch).back();
    for (auto& m : patched["modules"])
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = reference.string();
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    auto patch = host::parsePatch(patched.dump(), file, options);
    EXPECT_TRUE(patch->warnings.empty());
    d.rate = patch->sampleRate;
    d.audio = host::render(*patch, static_cast<int64_t>(patch->seconds * d.rate));
    EXPECT_EQ(d.audio.stats[0].nonFinite, 0);
    return d;
}
