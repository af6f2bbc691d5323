// Shared pieces of the wave tests: scratch folders, the generated wave set, the shared-table
// layout as the tests see it, and a spectrum helper.
#pragma once

#include <gtest/gtest.h>

#include <kiss_fft.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/gen2.h"
#include "plugin_paths.h"

namespace waves {

constexpr int32_t TABLE_SIZE = 127256;
constexpr int32_t FILE_SIZE = 127240;
constexpr int32_t LEAD = 4360;
constexpr int32_t ZONE = 2048;
inline const char* const TABLE_NAMES[3] = {"ZEMO-OSC-ZEMOPM-sine", "ZEMO-OSC-ZEMOPM-saw",
                                           "ZEMO-OSC-ZEMOPM-tri"};

// A fresh folder under the system's temporary folder, removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name) {
        path = std::filesystem::temp_directory_path() /
               (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

inline void writeFloats(const std::filesystem::path& file, const std::vector<float>& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> data(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
    return data;
}

// Magnitudes of the DFT of `x` (bins 0..n/2), by KissFFT in single precision.
inline std::vector<double> magnitudes(const std::vector<double>& x) {
    int n = static_cast<int>(x.size());
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (int i = 0; i < n; ++i)
        in[i] = {static_cast<float>(x[i]), 0.0f};
    kiss_fft(cfg, in.data(), out.data());
    kiss_fft_free(cfg);
    std::vector<double> m(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        m[k] = std::hypot(out[k].r, out[k].i);
    return m;
}

// Reads the float a generation 2 module keeps behind one of its control outputs. The host layer
// has no way to observe them, so ask the module's own description for the bound variable.
inline float controlOutput(host::Gen2Instance& instance, int32_t pin) {
    SEPinInfo info{};
    if (!instance.dispatch(REQ_GET_PIN_INFO, pin, 0, &info) || !info.variable) return NAN;
    return *static_cast<const float*>(info.variable);
}

} // namespace waves
