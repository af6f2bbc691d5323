#include "wavegen/wavegen.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "zemopm/wave_files.h"
#include "zemopm/wave_table.h"

namespace wavegen {

namespace {

using zemopm::WAVE_LENGTH;
using zemopm::ZONE_COUNT;
using Spectrum = std::vector<std::complex<double>>; // harmonic h at index h, DC at 0

constexpr double PI = 3.14159265358979323846;
// Naive shapes are drawn this finely before their spectrum is taken: a step's harmonics fold
// back from here at about −96 dB.
constexpr int OVERSAMPLED = 32768;
constexpr int MAX_HARMONIC = WAVE_LENGTH / 2 - 1;

struct FftCfg {
    kiss_fft_cfg cfg;
    FftCfg(int n, bool inverse) : cfg(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr)) {
        if (!cfg) throw std::runtime_error("wavegen: cannot allocate an FFT");
    }
    ~FftCfg() { kiss_fft_free(cfg); }
};

// Harmonics 0..n/2−1 of one cycle of `cycle`, normalised so that a unit sine gives 0.5.
Spectrum spectrumOf(const std::vector<double>& cycle) {
    int n = static_cast<int>(cycle.size());
    FftCfg fft(n, false);
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (int i = 0; i < n; ++i)
        in[i] = {static_cast<float>(cycle[i]), 0.0f};
    kiss_fft(fft.cfg, in.data(), out.data());
    Spectrum s(static_cast<size_t>(n / 2));
    for (int h = 0; h < n / 2; ++h)
        s[h] = std::complex<double>(out[h].r, out[h].i) / double(n);
    // A cycle with an odd length or a step at its end has energy right at the source's
    // Nyquist; it belongs to no harmonic and is dropped.
    return s;
}

std::vector<double> drawn(double (*shape)(double t, double p), double p) {
    std::vector<double> y(OVERSAMPLED);
    for (int i = 0; i < OVERSAMPLED; ++i)
        y[i] = shape(static_cast<double>(i) / OVERSAMPLED, p);
    return y;
}

double driven(double t, double g) {
    double s = std::sin(2.0 * PI * t);
    return g == 0.0 ? s : std::tanh(g * s) / std::tanh(g);
}
// Rises from −1 to +1 over [0, d), falls back over [d, 1).
double skewed(double t, double d) {
    return t < d ? -1.0 + 2.0 * t / d : 1.0 - 2.0 * (t - d) / (1.0 - d);
}
double ramp(double t, double) {
    return 1.0 - 2.0 * t;
}
double pulse(double t, double w) {
    return t < w ? 1.0 : -1.0;
}
double blend(double t, double) {
    return 0.6 * ramp(t, 0.0) + 0.4 * pulse(t, 0.5);
}

// A one-pole-like tilt: harmonic h scaled by 1/sqrt(1 + (h/c)²), c from 1024 harmonics
// (variant 0, untouched) down to one (variant 31).
void darken(Spectrum& s, int variant) {
    double c = std::exp2((31 - variant) * 10.0 / 31.0);
    for (size_t h = 1; h < s.size(); ++h)
        s[h] /= std::sqrt(1.0 + (h / c) * (h / c));
}

Spectrum spectrumFor(WaveType type, int variant, const Options& options) {
    switch (type) {
    case WaveType::Sine:
        return spectrumOf(drawn(driven, variant * 0.25));
    case WaveType::Tri:
        return spectrumOf(drawn(skewed, 0.5 * (1.0 - variant / 32.0)));
    case WaveType::Saw: {
        Spectrum s = spectrumOf(drawn(ramp, 0.0));
        darken(s, variant);
        return s;
    }
    case WaveType::Sqr:
        return spectrumOf(drawn(pulse, 0.5 - 0.47 * variant / 31.0));
    case WaveType::Free: {
        Spectrum s = options.freeCycle.empty()
                         ? spectrumOf(drawn(blend, 0.0))
                         : spectrumOf(std::vector<double>(options.freeCycle.begin(),
                                                          options.freeCycle.end()));
        darken(s, variant);
        return s;
    }
    }
    throw std::invalid_argument("wavegen: unknown wave type");
}

// One 2048-sample cycle holding harmonics 1..limit of `s` (no DC).
std::vector<double> synthesise(const Spectrum& s, int limit) {
    FftCfg ifft(WAVE_LENGTH, true);
    std::vector<kiss_fft_cpx> in(WAVE_LENGTH, kiss_fft_cpx{0.0f, 0.0f}), out(WAVE_LENGTH);
    int top = std::min({limit, MAX_HARMONIC, static_cast<int>(s.size()) - 1});
    // The inverse transform sums both halves: a harmonic enters as c and its conjugate.
    for (int h = 1; h <= top; ++h) {
        in[h] = {static_cast<float>(s[h].real()), static_cast<float>(s[h].imag())};
        in[WAVE_LENGTH - h] = {static_cast<float>(s[h].real()), static_cast<float>(-s[h].imag())};
    }
    kiss_fft(ifft.cfg, in.data(), out.data());
    std::vector<double> y(WAVE_LENGTH);
    for (int i = 0; i < WAVE_LENGTH; ++i)
        y[i] = out[i].r;
    return y;
}

} // namespace

const char* typeName(WaveType type) {
    return zemopm::waveTypeName(static_cast<int>(type));
}

std::string waveFileName(WaveType type, int variant) {
    return zemopm::waveFileName(static_cast<int>(type), variant);
}

int harmonicLimit(int zone, double sampleRate) {
    double topVolts = std::min((zone + 1) / 6.0, static_cast<double>(10.333333f));
    double topHz = 440.0 * std::exp2(topVolts - 5.0);
    double nyquist = sampleRate / 2.0;
    int h = static_cast<int>(std::floor(nyquist / topHz));
    if (h * topHz >= nyquist) --h; // a harmonic right at Nyquist has no defined phase
    return std::clamp(h, 1, MAX_HARMONIC);
}

std::vector<float> makeWave(WaveType type, int variant, const Options& options) {
    if (variant < 0 || variant >= VARIANTS)
        throw std::invalid_argument("wavegen: variant outside 0..31");
    if (type == WaveType::Free && !options.freeCycle.empty() && options.freeCycle.size() < 4)
        throw std::invalid_argument("wavegen: a free cycle needs at least 4 samples");
    Spectrum s = spectrumFor(type, variant, options);

    std::vector<float> file(zemopm::FILE_ELEMENTS, 0.0f);
    file[0] = static_cast<float>(static_cast<int>(type));
    file[1] = static_cast<float>(variant);
    file[2] = static_cast<float>(ZONE_COUNT);
    file[zemopm::FORMAT_INDEX] = static_cast<float>(zemopm::FORMAT_NUMBER);
    file[4] = static_cast<float>(WAVE_LENGTH);

    // One gain per file, from the fullest zone, so the level does not step between zones.
    std::vector<double> full = synthesise(s, harmonicLimit(0, options.sampleRate));
    double peak = 0.0;
    for (double y : full)
        peak = std::max(peak, std::abs(y));
    double gain = peak > 0.0 ? options.peak / peak : 0.0;
    for (int z = 0; z < ZONE_COUNT; ++z) {
        std::vector<double> y = z == 0 ? full : synthesise(s, harmonicLimit(z, options.sampleRate));
        float* zone = file.data() + zemopm::LEAD_LENGTH + WAVE_LENGTH * z;
        for (int i = 0; i < WAVE_LENGTH; ++i)
            zone[i] = static_cast<float>(y[i] * gain);
    }
    return file;
}

void writeWaveFile(const std::filesystem::path& file, const std::vector<float>& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    static_assert(sizeof(float) == 4);
    // x86-64 stores floats little-endian already.
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(float)));
    if (!out) throw std::runtime_error("wavegen: cannot write " + file.string());
}

std::filesystem::path referenceFile(const std::filesystem::path& dir) {
    // "/" and the eight characters are exactly what the loader cuts (sizeof counts the
    // terminator in place of the "/").
    static constexpr char name[] = "00.zemow";
    static_assert(sizeof name == zemopm::REFERENCE_NAME_CUT);
    return dir / name;
}

std::vector<std::filesystem::path> writeWaveSet(const std::filesystem::path& dir,
                                                const Options& options, const WaveWriter& write) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("wavegen: cannot create " + dir.string() + ": " + ec.message());
    std::vector<std::filesystem::path> written;
    for (WaveType type : ALL_TYPES)
        for (int n = 0; n < VARIANTS; ++n) {
            std::filesystem::path file = dir / waveFileName(type, n);
            write(file, makeWave(type, n, options));
            written.push_back(file);
        }
    // A valid wave of its own (the pure sine), so picking it in a file dialog is harmless.
    std::filesystem::path ref = referenceFile(dir);
    write(ref, makeWave(WaveType::Sine, 0, options));
    written.push_back(ref);
    return written;
}

FileVerdict checkWaveFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {false, "no such file"};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {false, "cannot be opened"};
    float header[zemopm::HEADER_LENGTH] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto floats = static_cast<size_t>(in.gcount()) / sizeof(float);
    if (floats < 4) return {false, "shorter than four floats"};
    float format = header[zemopm::FORMAT_INDEX];
    if (!(format >= 2.0f && format < 3.0f)) {
        char text[64];
        std::snprintf(text, sizeof text, "format number %g is not 2", static_cast<double>(format));
        return {false, text};
    }
    auto size = std::filesystem::file_size(file, error);
    auto expected = static_cast<std::uintmax_t>(zemopm::FILE_ELEMENTS) * sizeof(float);
    if (!error && size < expected)
        return {true, "holds " + std::to_string(size / sizeof(float)) + " of " +
                          std::to_string(zemopm::FILE_ELEMENTS) +
                          " floats; the rest of the table keeps its old content"};
    return {true, {}};
}

std::string loaderFileName(const std::string& reference, int type, int number) {
    return zemopm::loaderFileName(reference, type, number);
}

} // namespace wavegen
