#include "host/audio_file.h"

#include <cmath>
#include <sndfile.h>

#include "host/types.h"

namespace host {

std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path,
                                              double sampleRate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw HostError(path.string() + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 64 || info.frames < 0 ||
        info.frames > (int64_t{1} << 31)) {
        sf_close(file);
        throw HostError(path.string() + ": unsupported channel count or length");
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                   static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels));
    double step = sampleRate > 0.0 ? static_cast<double>(info.samplerate) / sampleRate : 1.0;
    auto frames = static_cast<int64_t>(got);
    auto outFrames = static_cast<int64_t>(std::floor(static_cast<double>(frames) / step));
    for (int c = 0; c < info.channels; ++c) {
        auto& out = channels[c];
        out.resize(static_cast<size_t>(outFrames));
        for (int64_t i = 0; i < outFrames; ++i) {
            double x = static_cast<double>(i) * step;
            auto k = static_cast<int64_t>(x);
            double f = x - static_cast<double>(k);
            float a = interleaved[static_cast<size_t>(k * info.channels + c)];
            float b =
                k + 1 < frames ? interleaved[static_cast<size_t>((k + 1) * info.channels + c)] : a;
            out[static_cast<size_t>(i)] = static_cast<float>(a + (b - a) * f);
        }
    }
    return channels;
}

void writeWavFile(const std::filesystem::path& path,
                  const std::vector<std::vector<float>>& channels, double sampleRate,
                  SampleFormat format) {
    if (channels.empty()) throw HostError(path.string() + ": nothing to write");
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    int sub = format == SampleFormat::Float32 ? SF_FORMAT_FLOAT
              : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_PCM_24;
    info.format = SF_FORMAT_WAV | sub;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw HostError(path.string() + ": " + sf_strerror(nullptr));
    if (format != SampleFormat::Float32) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames) || closed != 0)
        throw HostError(path.string() + ": write failed");
}

} // namespace host
