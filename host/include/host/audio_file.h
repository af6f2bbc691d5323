// Audio files: read through libsndfile, WAV written block by block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output_file.h"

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

struct WavLayout {
    int32_t channels = 1;
    double sampleRate = 44100.0; // a whole number of hertz
    SampleFormat format = SampleFormat::Float32;
    int64_t frames = 0; // known before the first sample: the header is written first
    // The largest RIFF size a plain WAV file holds; past it the file is written as RF64.
    uint64_t riffLimit = 0xFFFFFFFFu;
};

// A WAV file written as it is rendered, in bounded memory. Float files carry the complete
// format chunk and a fact chunk, integer files with more than two channels or 24 bits the
// extensible format chunk; no chunk holds a date or a peak, so equal samples make equal files.
// Its whole layout is known from the start, so it needs no seek and also goes to a pipe.
class WavWriter {
  public:
    // Writes the header at once; throws HostError (a layout WAV cannot hold, a write fault).
    WavWriter(OutputFile& out, const WavLayout& layout);

    // `frames` samples of every channel. Integer formats clip what lies past full scale
    // (1.0) and count it; NaN becomes 0. Allocates nothing.
    void write(const float* const* channels, int32_t frames);
    // Everything announced was written: flushes. Throws HostError when frames are missing.
    void finish();

    bool rf64() const { return rf64_; }
    int64_t clipped() const { return clipped_; }

  private:
    void flush();

    OutputFile& out_;
    WavLayout layout_;
    size_t sampleBytes_ = 4;
    bool rf64_ = false;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
    int64_t written_ = 0;
    int64_t clipped_ = 0;
    bool oddData_ = false;
};

// Linear interpolation of `source` at a fractional `position` (in its samples); looping, the
// position wraps and the last sample leads into the first. `position` is at least 0 and, not
// looping, below the source's length.
float resampledAt(const std::vector<float>& source, double position, bool loop);
// Samples of a `frames`-long source read every `step` of its samples, not looping.
int64_t resampledLength(int64_t frames, double step);

// A whole WAV file at once. Throws HostError naming the file and the reason.
void writeWavFile(const std::filesystem::path& path,
                  const std::vector<std::vector<float>>& channels, double sampleRate,
                  SampleFormat format);

} // namespace host
