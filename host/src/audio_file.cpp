/*
 * Reads audio files into one float vector per channel, changes their sample rate by linear
 * interpolation, and writes WAV files. readAudio opens a file through libsndfile, deinterleaves
 * what it reads and adds a note when a RIFF WAVE file's sample chunk holds fewer bytes than its
 * header states. WavWriter writes the complete header from the layout before any sample, so the
 * frame count must be known in advance. It then buffers converted frames, and finish checks the
 * count and writes the even-length pad. writeWavFile runs that sequence for vectors already in
 * memory.
 */
#include "host/audio_file.h"

#include <algorithm>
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
    // Any failure to open or parse returns an empty text, because the note is only an extra and
    // must not stop the read.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    unsigned char header[12];
    std::string why;
    if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "WAVE", 4) == 0) {
        std::uintmax_t at = 12;
        unsigned char chunk[8];
        // Walks the chunks from offset 12, each an 8-byte header of a tag and a little-endian
        // length, until the data chunk or the end of the file.
        while (std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
               std::fread(chunk, 1, 8, f) == 8) {
            uint32_t length = littleEndian32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                // The 8-byte header was read, so at + 8 never exceeds size. For example, a data
                // chunk at offset 36 promising 1000 bytes in a 544-byte file leaves 544 - 44 = 500
                // present.
                std::uintmax_t present = size - (at + 8);
                // A length of 0xFFFFFFFF is the placeholder an RF64 header carries, so it is not
                // compared.
                if (length != 0xFFFFFFFFu && present < length)
                    why = "truncated: its header promises " + std::to_string(length) +
                          " bytes of samples, the file holds " + std::to_string(present) +
                          "; it plays as far as it goes";
                break;
            }
            // Chunks are padded to an even length, so an odd length skips one more byte.
            at += 8 + static_cast<std::uintmax_t>(length) + (length & 1u);
            // The offset goes to fseek as a long, so the walk stops before it could overflow one.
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
    // Frames are capped at 2^31 so that frames times channels stays a sane allocation.
    if (info.channels < 1 || info.channels > 64 || info.frames < 0 ||
        info.frames > (int64_t{1} << 31) || info.samplerate < 1) {
        sf_close(file);
        fail("unsupported channel count, length or sample rate");
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                   static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // got can be below info.frames. The channels below are sized to what was actually read, not to
    // what the header claims.
    if (got <= 0) fail("holds no samples");
    AudioData data;
    data.sampleRate = info.samplerate;
    data.shortfall = wavShortfall(path, size);
    data.channels.assign(static_cast<size_t>(info.channels),
                         std::vector<float>(static_cast<size_t>(got)));
    // libsndfile delivers frames interleaved: sample c of frame i sits at i * channels + c.
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            data.channels[c][static_cast<size_t>(i)] =
                interleaved[static_cast<size_t>(i * info.channels + c)];
    return data;
}

// Linear interpolation between the two samples around position. At 2.25 it returns source[2] +
// 0.25 * (source[3] - source[2]). It needs a non-empty source and, when not looping, a position
// below its length.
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

// A source of 44100 frames at step 44100/48000 = 0.91875 gives floor(48000) = 48000 output frames.
// The last one reads position 44099.08, still inside the source.
int64_t resampledLength(int64_t frames, double step) {
    return static_cast<int64_t>(std::floor(static_cast<double>(frames) / step));
}

std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path,
                                              double sampleRate) {
    AudioData data = readAudio(path);
    // A rate that is zero, negative or NaN fails the > 0 test, so the samples come back at the
    // file's own rate.
    if (!(sampleRate > 0.0) || sampleRate == data.sampleRate) return std::move(data.channels);
    // Output frame i reads the source at i * step, where step is source rate over target rate.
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

namespace {

// Little-endian fields of a header being built.
struct HeaderBytes {
    // Each writer appends the low bytes of its value, least significant first. u32 keeps the low
    // 32 bits of its 64-bit argument.
    std::vector<unsigned char> bytes;
    void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
    void u16(uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void u32(uint64_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(v & 0xFFFFFFFFu);
        u32(v >> 32);
    }
};

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;
constexpr uint64_t kUnknownSize = 0xFFFFFFFFu;

size_t bytesPerSample(SampleFormat format) {
    return format == SampleFormat::Float32 ? 4 : format == SampleFormat::Pcm16 ? 2 : 3;
}

// Negative values wrap to two's complement when cast to uint32_t, so -1 written in 3 bytes gives
// FF FF FF.
template <typename Int> void putLittle(unsigned char* at, Int v, size_t bytes) {
    auto u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(u >> (8 * i));
}

} // namespace

WavWriter::WavWriter(OutputFile& out, const WavLayout& layout)
    : out_(out), layout_(layout), sampleBytes_(bytesPerSample(layout.format)) {
    const double rate = layout.sampleRate;
    // The rate goes into a 32-bit field of the fmt chunk and must be an integer. 44100.5 is
    // rejected.
    if (!(rate >= 1.0 && rate <= 4.0e9) || rate != std::floor(rate))
        throw HostError(out.name() + ": a WAV file holds a whole number of hertz, not " +
                        std::to_string(rate));
    // The channel count goes into a 16-bit field.
    if (layout.channels < 1 || layout.channels > 65535 || layout.frames < 0)
        throw HostError(out.name() + ": no WAV file holds " + std::to_string(layout.channels) +
                        " channels");
    const bool isFloat = layout.format == SampleFormat::Float32;
    // Float: the full WAVEFORMATEX (an empty extension) and a fact chunk, as readers of
    // non-PCM WAV files expect. Integer PCM past two channels or 16 bits: the extensible form.
    const bool extensible =
        !isFloat && (layout.channels > 2 || layout.format == SampleFormat::Pcm24);
    const auto channels = static_cast<uint64_t>(layout.channels);
    const uint64_t frameBytes = channels * sampleBytes_;
    const uint64_t dataBytes = static_cast<uint64_t>(layout.frames) * frameBytes;
    oddData_ = dataBytes % 2 != 0;
    const uint64_t fmtBytes = extensible ? 40 : isFloat ? 18 : 16;
    // The RIFF size counts "WAVE" (4), the fmt header (8), its body, a 12-byte fact chunk for
    // float, the data header (8), the samples and the pad. Stereo Pcm16 with 1000 frames gives 4 +
    // 8 + 16 + 8 + 4000 = 4036.
    uint64_t riffSize = 4 + 8 + fmtBytes + (isFloat ? 12 : 0) + 8 + dataBytes + (oddData_ ? 1 : 0);
    rf64_ = riffSize > layout.riffLimit;
    // RF64 adds a ds64 chunk: an 8-byte header and a 28-byte body. Its 64-bit fields carry the
    // true sizes, while the 32-bit fields hold kUnknownSize.
    if (rf64_) riffSize += 8 + 28;

    HeaderBytes h;
    h.tag(rf64_ ? "RF64" : "RIFF");
    h.u32(rf64_ ? kUnknownSize : riffSize);
    h.tag("WAVE");
    if (rf64_) {
        h.tag("ds64");
        h.u32(28);
        h.u64(riffSize);
        h.u64(dataBytes);
        h.u64(static_cast<uint64_t>(layout.frames));
        h.u32(0); // no further chunk sizes
    }
    h.tag("fmt ");
    h.u32(fmtBytes);
    // The fmt body: format code, channels, rate, bytes per second (rate times frame bytes), bytes
    // per frame and bits per sample.
    h.u16(extensible ? kFormatExtensible : isFloat ? kFormatFloat : kFormatPcm);
    h.u16(static_cast<uint32_t>(channels));
    h.u32(static_cast<uint64_t>(rate));
    h.u32(static_cast<uint64_t>(rate) * frameBytes);
    h.u16(static_cast<uint32_t>(frameBytes));
    h.u16(static_cast<uint32_t>(8 * sampleBytes_));
    // A zero extension size, as the 18-byte float form requires.
    if (isFloat) h.u16(0);
    if (extensible) {
        h.u16(22);
        h.u16(static_cast<uint32_t>(8 * sampleBytes_)); // every bit is valid
        // Speaker positions for mono (centre) and stereo; none for more channels.
        h.u32(channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0);
        // The sub-format GUID: the format code, then 0000-0010-8000-00AA00389B71.
        h.u32(kFormatPcm);
        for (unsigned char b :
             {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            h.bytes.push_back(b);
    }
    if (isFloat) {
        h.tag("fact");
        h.u32(4);
        // The fact chunk holds the frame count per channel.
        h.u32(rf64_ ? kUnknownSize : static_cast<uint64_t>(layout.frames));
    }
    h.tag("data");
    h.u32(rf64_ ? kUnknownSize : dataBytes);
    out_.write(h.bytes.data(), h.bytes.size());

    // Filled now, so the render loop neither grows it nor takes its first touch of a page.
    const size_t frameSize = static_cast<size_t>(frameBytes);
    // 256 KiB rounded down to whole frames, at least one frame. Stereo 24-bit frames of 6 bytes
    // give 43690 frames, or 262140 bytes.
    buffer_.assign(std::max<size_t>(1, (size_t{1} << 18) / frameSize) * frameSize, 0);
}

void WavWriter::write(const float* const* channels, int32_t frames) {
    const auto count = static_cast<size_t>(layout_.channels);
    const size_t frameSize = count * sampleBytes_;
    for (int32_t i = 0; i < frames; ++i) {
        // A frame never straddles a flush: the buffer is written out when the next frame would not
        // fit.
        if (used_ + frameSize > buffer_.size()) flush();
        unsigned char* at = buffer_.data() + used_;
        for (size_t c = 0; c < count; ++c, at += sampleBytes_) {
            float v = channels[c][i];
            if (layout_.format == SampleFormat::Float32) {
                std::memcpy(at, &v, 4);
                continue;
            }
            // Integer formats clamp to [-1, 1] and count each clamped sample in clipped_. A NaN
            // fails both comparisons, so it reaches the next test and becomes silence.
            if (v > 1.0f || v < -1.0f) {
                ++clipped_;
                v = v > 0.0f ? 1.0f : -1.0f;
            } else if (v != v) {
                v = 0.0f;
            }
            // 16-bit scales by 32767 in float, so -1.0 gives -32767. 24-bit scales by 8388607 in
            // double, where float would lose precision.
            if (layout_.format == SampleFormat::Pcm16)
                putLittle(at, std::lrint(v * 32767.0f), 2);
            else
                putLittle(at, std::lrint(static_cast<double>(v) * 8388607.0), 3);
        }
        used_ += frameSize;
    }
    written_ += frames;
}

void WavWriter::flush() {
    if (used_ > 0) out_.write(buffer_.data(), used_);
    used_ = 0;
}

void WavWriter::finish() {
    // The header already states layout_.frames, so any other count leaves the file inconsistent
    // and is refused.
    if (written_ != layout_.frames)
        throw HostError(out_.name() + ": " + std::to_string(written_) + " of " +
                        std::to_string(layout_.frames) + " frames were written");
    if (oddData_) {
        // The pad byte needs room: a full buffer is flushed first. Odd data occurs only with
        // 3-byte samples, an odd channel count and an odd frame count.
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = 0; // chunks keep an even length
    }
    flush();
}

void writeWavFile(const std::filesystem::path& path,
                  const std::vector<std::vector<float>>& channels, double sampleRate,
                  SampleFormat format) {
    if (channels.empty()) throw HostError(path.string() + ": nothing to write");
    OutputFile out(path);
    WavLayout layout;
    layout.channels = static_cast<int32_t>(channels.size());
    layout.sampleRate = sampleRate;
    layout.format = format;
    // The frame count comes from the first channel. write reads the same number of samples from
    // every channel.
    layout.frames = static_cast<int64_t>(channels[0].size());
    WavWriter writer(out, layout);
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    writer.write(pointers.data(), static_cast<int32_t>(layout.frames));
    writer.finish();
    // Committed only after finish succeeds, so any error thrown earlier leaves the output
    // uncommitted.
    out.commit();
}

} // namespace host
