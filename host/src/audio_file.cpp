#include "host/audio_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sndfile.h>

#include "host/types.h"

namespace host {

namespace {

uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A RIFF WAVE file whose sample chunk is cut short: what is missing, else empty. The library
// plays such a file without a word; users should hear about it.
std::string wavShortfall(const std::filesystem::path& path, std::uintmax_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    unsigned char header[12];
    std::string why;
    if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "WAVE", 4) == 0) {
        std::uintmax_t at = 12;
        unsigned char chunk[8];
        while (std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
               std::fread(chunk, 1, 8, f) == 8) {
            uint32_t length = littleEndian32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                std::uintmax_t present = size - (at + 8);
                if (length != 0xFFFFFFFFu && present < length)
                    why = "truncated: its header promises " + std::to_string(length) +
                          " bytes of samples, the file holds " + std::to_string(present) +
                          "; it plays as far as it goes";
                break;
            }
            at += 8 + static_cast<std::uintmax_t>(length) + (length & 1u);
            if (at >= size || at > 0x7FFFFFFF) break;
        }
    }
    std::fclose(f);
    return why;
}

} // namespace

AudioData readAudio(const std::filesystem::path& path) {
    auto fail = [&](const std::string& why) { throw HostError(path.string() + ": " + why); };
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        fail(std::filesystem::exists(path, error) ? "not a file" : "no such file");
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) fail("cannot be read");
    if (size == 0) fail("the file is empty");
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) fail("not an audio file this host reads, or its header is broken");
    if (info.channels < 1 || info.channels > 64 || info.frames < 0 ||
        info.frames > (int64_t{1} << 31) || info.samplerate < 1) {
        sf_close(file);
        fail("unsupported channel count, length or sample rate");
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                   static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (got <= 0) fail("holds no samples");
    AudioData data;
    data.sampleRate = info.samplerate;
    data.shortfall = wavShortfall(path, size);
    data.channels.assign(static_cast<size_t>(info.channels),
                         std::vector<float>(static_cast<size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            data.channels[c][static_cast<size_t>(i)] =
                interleaved[static_cast<size_t>(i * info.channels + c)];
    return data;
}

float resampledAt(const std::vector<float>& source, double position, bool loop) {
    const auto frames = static_cast<int64_t>(source.size());
    if (loop) position = std::fmod(position, static_cast<double>(frames));
    auto k = static_cast<int64_t>(position);
    double f = position - static_cast<double>(k);
    float a = source[static_cast<size_t>(k)];
    // Looping, the last sample leads into the first: the loop point is as smooth as any other.
    int64_t next = k + 1 < frames ? k + 1 : loop ? 0 : k;
    float b = source[static_cast<size_t>(next)];
    return static_cast<float>(a + (b - a) * f);
}

int64_t resampledLength(int64_t frames, double step) {
    return static_cast<int64_t>(std::floor(static_cast<double>(frames) / step));
}

std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path,
                                              double sampleRate) {
    AudioData data = readAudio(path);
    if (!(sampleRate > 0.0) || sampleRate == data.sampleRate) return std::move(data.channels);
    const double step = data.sampleRate / sampleRate;
    std::vector<std::vector<float>> channels;
    for (const auto& source : data.channels) {
        auto& out = channels.emplace_back(
            static_cast<size_t>(resampledLength(static_cast<int64_t>(source.size()), step)));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = resampledAt(source, static_cast<double>(i) * step, false);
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
