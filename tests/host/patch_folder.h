// A scratch folder holding what the patches in patches/ and tests/host/patches/ read beside
// them: the wave tables in waves/, the demo's pattern file and a short audio file, hum.wav.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "host/audio_file.h"
#include "wavegen/wavegen.h"

inline std::filesystem::path sourcePath(const std::string& relative) {
    return std::filesystem::path(ZEMO_SOURCE_DIR) / relative;
}

class PatchFolder {
  public:
    PatchFolder() {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("zemo-patch-folder-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        wavegen::writeWaveSet(dir_ / "waves");
        std::vector<float> hum(5512);
        for (size_t i = 0; i < hum.size(); ++i)
            hum[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / 22050.0));
        host::writeWavFile(dir_ / "hum.wav", {hum}, 22050.0, host::SampleFormat::Pcm16);
        place(sourcePath("patches/demo.x16"));
    }
    ~PatchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PatchFolder(const PatchFolder&) = delete;
    PatchFolder& operator=(const PatchFolder&) = delete;

    // A copy of the patch file inside the folder.
    std::filesystem::path place(const std::filesystem::path& patch) const {
        auto copy = dir_ / patch.filename();
        std::filesystem::copy_file(patch, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};
