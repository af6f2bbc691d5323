// Band-limited wave files for the ZEMOPM oscillators: five types in 32 numbered variants,
// each zone holding only the harmonics that stay below Nyquist over the pitches that read it.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wavegen {

// The loader's type numbers.
enum class WaveType { Sine = 0, Tri = 1, Saw = 2, Sqr = 3, Free = 4 };
inline constexpr std::array<WaveType, 5> ALL_TYPES = {WaveType::Sine, WaveType::Tri, WaveType::Saw,
                                                      WaveType::Sqr, WaveType::Free};
inline constexpr int VARIANTS = 32;

struct Options {
    // One cycle of the "free" wave, any length of at least 4 samples (e.g. read from a WAV
    // file); empty: a built-in saw and square blend.
    std::vector<float> freeCycle;
    // Rate whose Nyquist frequency bounds every zone.
    double sampleRate = 44100.0;
    // Peak of the fullest zone, in buffer units (0.5 = ±5 V).
    float peak = 0.5f;
};

// "sine", "tri", "saw", "sqr", "free".
const char* typeName(WaveType type);

// "osc-saw-17.zemow": the name the loader builds for a type and number.
std::string waveFileName(WaveType type, int variant);

// Highest harmonic zone `zone` (0..59) may hold: every harmonic stays below half `sampleRate`
// up to the highest pitch that reads the zone ((zone + 1)/6 V, the top zone up to 10.333 V).
int harmonicLimit(int zone, double sampleRate);

// One wave file's content: 127240 floats, header element 3 = 2.0. Variants:
//   sine: 0 pure, rising soft-saturation drive up to 31;
//   tri:  0 symmetric, peak moving toward the cycle's start (toward a saw) up to 31;
//   saw:  0 full brightness, darker (a gentle spectral tilt) up to 31;
//   sqr:  0 square, narrowing pulse down to 3% width at 31;
//   free: the given cycle, darker in the same steps as saw.
// Throws std::invalid_argument for a variant outside 0..31 or a free cycle under 4 samples.
std::vector<float> makeWave(WaveType type, int variant, const Options& options = {});

// Writes `data` as little-endian floats; throws std::runtime_error when it cannot.
void writeWaveFile(const std::filesystem::path& file, const std::vector<float>& data);

// The file the loader's "Datas Path" points at: its eight-character name is what the loader
// cuts off to reach the wave files beside it.
std::filesystem::path referenceFile(const std::filesystem::path& dir);

// How one wave file reaches the disk; a caller with its own output rules passes its own.
using WaveWriter = std::function<void(const std::filesystem::path&, const std::vector<float>&)>;

// Writes all 5 × 32 wave files and the reference file into `dir` (created if missing) and
// returns the paths written, the reference file last. Throws std::runtime_error on I/O errors.
std::vector<std::filesystem::path> writeWaveSet(const std::filesystem::path& dir,
                                                const Options& options = {},
                                                const WaveWriter& write = writeWaveFile);

// What the wave loader will make of a file: whether it accepts it and, if not or only in part,
// why ("no such file", "format number 1.99 is not 2", ...).
struct FileVerdict {
    bool accepted = false;
    std::string reason; // empty for a complete, accepted file
};
FileVerdict checkWaveFile(const std::filesystem::path& file);

// The file the loader reads for one slot: the reference path with its last nine characters
// replaced by "/osc-<type>-<number>.zemow". Empty when no name can be built (a path shorter
// than nine characters, a type outside 0..4).
std::string loaderFileName(const std::string& reference, int type, int number);

} // namespace wavegen
