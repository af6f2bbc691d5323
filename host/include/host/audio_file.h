// Audio files through libsndfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

enum class SampleFormat { Float32, Pcm16, Pcm24 };

// An audio file's channels at the file's own rate.
struct AudioData {
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
    // Why the file holds less than its header promises (it is played as far as it goes), or
    // empty.
    std::string shortfall;
};

// Throws HostError naming the file and, in our words, what is wrong: missing, empty, not an
// audio file or a broken header, no samples.
AudioData readAudio(const std::filesystem::path& path);

// Channels of the file, resampled (linearly) to `sampleRate` when the file's rate differs
// (kept as they are when `sampleRate` is 0).
// Throws HostError naming the file and the reason.
std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path, double sampleRate);

// Linear interpolation of `source` at a fractional `position` (in its samples); looping, the
// position wraps and the last sample leads into the first. `position` is at least 0 and, not
// looping, below the source's length.
float resampledAt(const std::vector<float>& source, double position, bool loop);
// Samples of a `frames`-long source read every `step` of its samples, not looping.
int64_t resampledLength(int64_t frames, double step);

// Writes a WAV file. Throws HostError naming the file and the reason.
void writeWavFile(const std::filesystem::path& path,
                  const std::vector<std::vector<float>>& channels, double sampleRate,
                  SampleFormat format);

} // namespace host
