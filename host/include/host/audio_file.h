// Audio files through libsndfile.
#pragma once

#include <filesystem>
#include <vector>

namespace host {

enum class SampleFormat { Float32, Pcm16, Pcm24 };

// Channels of the file, resampled (linearly) to `sampleRate` when the file's rate differs
// (kept as they are when `sampleRate` is 0).
// Throws HostError naming the file and the reason.
std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path, double sampleRate);

// Writes a WAV file. Throws HostError naming the file and the reason.
void writeWavFile(const std::filesystem::path& path,
                  const std::vector<std::vector<float>>& channels, double sampleRate,
                  SampleFormat format);

} // namespace host
