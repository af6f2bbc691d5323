/*
 * Turns a sampled impulse response into a magnitude spectrum and reads figures off it. Spectrum
 * fades the tail, zero-pads to a power of two, runs a real FFT and keeps only the bin magnitudes,
 * and gainDb interpolates between those bins. summarize samples gainDb on a logGrid to find the
 * peak and the points 3 dB below it.
 */
#include "magnitude.h"

#include <algorithm>
#include <cmath>
#include <kiss_fftr.h>
#include <memory>
#include <type_traits>

namespace response {

namespace {

// Smallest power of two, at least 1024, that is not below four times the length: 3000 samples need
// 12000, so n doubles from 1024 up to 16384.
size_t fftSizeFor(size_t samples) {
    // Four times the response: bins close enough for a smooth curve at 20 Hz.
    size_t n = 1024;
    while (n < 4 * samples)
        n *= 2;
    return n;
}

} // namespace

Spectrum::Spectrum(const std::vector<double>& impulse, double rate) : rate_(rate) {
    const size_t n = fftSizeFor(impulse.size());
    std::vector<kiss_fft_scalar> in(n, 0.0f);
    const size_t fade = impulse.size() / 10;
    for (size_t i = 0; i < impulse.size(); ++i) {
        double w = 1.0;
        // Half a Hann window over the last tenth: with 1000 samples fade is 100, and i = 900, 950,
        // 999 give x = 1, 0.5, 0.01 and w = 1, 0.5, about 0.00025. With fewer than ten samples
        // fade is 0 and nothing is faded.
        if (i + fade >= impulse.size() && fade > 0) {
            const double x = static_cast<double>(impulse.size() - i) / static_cast<double>(fade);
            w = 0.5 - 0.5 * std::cos(M_PI * std::min(x, 1.0));
        }
        in[i] = static_cast<kiss_fft_scalar>(impulse[i] * w);
    }
    std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, void (*)(void*)> cfg(
        kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr), kiss_fftr_free);
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr(cfg.get(), in.data(), out.data());
    magnitude_.resize(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        magnitude_[k] = std::hypot(static_cast<double>(out[k].r), static_cast<double>(out[k].i));
    binHz_ = rate / static_cast<double>(n);
}

double Spectrum::gainDb(double hz) const {
    // Magnitudes are interpolated linearly, not dB values, and k stops at size-2 so that k+1 is
    // still a bin. At 48 kHz with n = 16384, binHz is about 2.93, so 1000 Hz gives x ≈ 341.3 and
    // mixes bins 341 and 342.
    const double x = std::clamp(hz / binHz_, 0.0, static_cast<double>(magnitude_.size() - 1));
    const size_t k = std::min(static_cast<size_t>(x), magnitude_.size() - 2);
    const double t = x - static_cast<double>(k);
    const double m = magnitude_[k] * (1.0 - t) + magnitude_[k + 1] * t;
    return m > 1e-10 ? 20.0 * std::log10(m) : -200.0;
}

std::vector<double> logGrid(double lowHz, double highHz, int perOctave) {
    std::vector<double> grid;
    const double octaves = std::log2(highHz / lowHz);
    const int steps = std::max(1, static_cast<int>(std::ceil(octaves * perOctave)));
    for (int i = 0; i <= steps; ++i)
        grid.push_back(lowHz * std::exp2(octaves * i / steps));
    return grid;
}

Summary summarize(const Spectrum& s, double lowHz, double highHz) {
    const std::vector<double> grid = logGrid(lowHz, highHz, 192);
    std::vector<double> db(grid.size());
    Summary r;
    r.peakDb = -1e9;
    for (size_t i = 0; i < grid.size(); ++i) {
        db[i] = s.gainDb(grid[i]);
        if (db[i] > r.peakDb) {
            r.peakDb = db[i];
            r.peakHz = grid[i];
        }
    }
    const double level = r.peakDb - 3.0;
    for (size_t i = 1; i < grid.size(); ++i) {
        const bool above0 = db[i - 1] >= level, above1 = db[i] >= level;
        if (above0 == above1) continue;
        // Interpolated on the log-frequency axis, where slopes are straight.
        const double t = (level - db[i - 1]) / (db[i] - db[i - 1]);
        // Geometric interpolation between the two grid points: dB values 2 then -4 around a level
        // of 0 give t = 1/3, a third of the way across in log frequency. The two sides differ, so
        // the divisor is never zero.
        r.minus3Hz.push_back(grid[i - 1] * std::pow(grid[i] / grid[i - 1], t));
    }
    return r;
}

} // namespace response
