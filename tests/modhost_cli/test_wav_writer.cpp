// The WAV writer through its readers: libsndfile and sox read back what it wrote, the same
// samples make the same bytes, integer formats clip and count, and past the size limit (lowered
// here: no test writes 4 GiB) the file becomes RF64 and still reads back whole.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/audio_file.h"
#include "host/types.h"

namespace fs = std::filesystem;

namespace {

// What one write call leaves behind: the whole file as bytes, plus the writer's own report of
// whether it switched to RF64 and how many samples it clipped.
struct Written {
    std::string bytes;
    bool rf64 = false;
    int64_t clipped = 0;
};

// Names carry the process id, so test binaries running at the same time do not share files. Within
// one run a name is reused, and each test removes its files at the end.
fs::path scratch(const std::string& name) {
    return fs::path(testing::TempDir()) / ("zemo-wav-" + std::to_string(::getpid()) + "-" + name);
}

// Reads every byte in binary mode, so nothing is translated. A file that cannot be opened gives an
// empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Written in uneven blocks, as a render hands them over.
Written write(const fs::path& file, const std::vector<std::vector<float>>& channels,
              host::SampleFormat format, uint64_t riffLimit = 0xFFFFFFFFu) {
    host::OutputFile out(file);
    host::WavLayout layout;
    layout.channels = static_cast<int32_t>(channels.size());
    layout.sampleRate = 48000;
    layout.format = format;
    layout.frames = static_cast<int64_t>(channels[0].size());
    layout.riffLimit = riffLimit;
    // The layout announces the frame count up front, and finish() throws when fewer frames were
    // written than announced.
    host::WavWriter writer(out, layout);
    std::vector<const float*> at(channels.size());
    // Block sizes run 1, 3, 9, 27, 81, 243, 729, then 2187 % 997 = 193, 579, 740, 226, and so on.
    // Because 997 is prime, the step never becomes zero and the loop always advances.
    for (int64_t done = 0, step = 1; done < layout.frames; done += step, step = step * 3 % 997) {
        // The last block is cut to what is left, so exactly layout.frames frames reach the writer.
        step = std::min<int64_t>(step, layout.frames - done);
        // The writer takes one pointer per channel, and each pointer moves to the first frame of
        // this block.
        for (size_t c = 0; c < channels.size(); ++c)
            at[c] = channels[c].data() + done;
        writer.write(at.data(), static_cast<int32_t>(step));
    }
    writer.finish();
    // The commit comes after finish; the last test shows that an uncommitted OutputFile leaves no
    // file behind.
    out.commit();
    // rf64() and clipped() are read after finish, once every block has been written.
    return {readFile(file), writer.rf64(), writer.clipped()};
}

std::vector<std::vector<float>> noise(size_t channels, size_t frames) {
    std::vector<std::vector<float>> c(channels, std::vector<float>(frames));
    uint32_t seed = 12345;
    for (auto& channel : c)
        for (float& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            // A linear congruential step that wraps modulo 2^32. Read as int32 and divided by
            // 2^31, the value lies in [-1, 1), and the 0.9 keeps every sample off full scale. The
            // fixed seed makes each call return the same samples.
            v = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f * 0.9f;
        }
    return c;
}

// Interleaved floats as libsndfile reads them.
std::vector<float> readBack(const fs::path& file, SF_INFO& info) {
    // Zeroed before sf_open, because for reading libsndfile takes a format of 0 to mean that it
    // detects the file type itself.
    info = {};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // On failure an empty vector comes back and info stays zeroed, so the caller's channel and
    // frame checks fail.
    if (!f) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    // The floats arrive interleaved: frame i of channel k sits at i * channels + k.
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// Interleaved floats as sox reads them, and what it said on standard error.
std::vector<float> soxBack(const fs::path& file, std::string& complaints) {
    const fs::path raw = file.string() + ".f32";
    const fs::path err = file.string() + ".err";
    // sox writes raw 32-bit floats with no header. Standard error goes to a file so that its
    // warnings about the input can be checked. The paths are single-quoted for the shell.
    std::string command =
        "sox '" + file.string() + "' -t f32 '" + raw.string() + "' 2>'" + err.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    complaints = readFile(err);
    std::string bytes = readFile(raw);
    // Integer division drops a trailing partial sample.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    fs::remove(raw);
    fs::remove(err);
    return samples;
}

TEST(WavWriter, FloatReadsBackExactlyAndTheSameSamplesGiveTheSameBytes) {
    for (size_t channels : {1u, 2u, 3u, 64u}) {
        SCOPED_TRACE(channels);
        auto c = noise(channels, 3001);
        // A NaN in the data, which the float format must carry through. The loop below tests it
        // with isnan because NaN never equals itself.
        c[0][7] = std::nanf("");
        const fs::path a = scratch("a.wav"), b = scratch("b.wav");
        Written first = write(a, c, host::SampleFormat::Float32);
        Written second = write(b, c, host::SampleFormat::Float32);
        // Two writes of the same samples must agree byte for byte, so the output depends only on
        // the samples and the layout.
        EXPECT_EQ(first.bytes, second.bytes);
        EXPECT_FALSE(first.rf64);
        SF_INFO info;
        std::vector<float> back = readBack(a, info);
        ASSERT_EQ(info.channels, static_cast<int>(channels));
        ASSERT_EQ(info.frames, 3001);
        EXPECT_EQ(info.samplerate, 48000);
        // Float samples stay in the plain WAV format at every channel count tried, up to 64.
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        for (size_t i = 0; i < 3001; ++i)
            for (size_t k = 0; k < channels; ++k) {
                float want = c[k][i], got = back[i * channels + k];
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got));
                else
                    ASSERT_EQ(got, want) << i << " " << k;
            }
        std::string complaints;
        std::vector<float> viaSox = soxBack(a, complaints);
        EXPECT_EQ(complaints, "") << "sox finds nothing to say about the header";
        // Only the count of samples sox decodes is compared here, not their values.
        EXPECT_EQ(viaSox.size(), back.size());
        fs::remove(a);
        fs::remove(b);
    }
}

TEST(WavWriter, IntegerFormatsClipAndCount) {
    const std::vector<float> in{0.0f,  0.5f,          1.0f,   1.5f,    -1.0f,
                                -2.0f, std::nanf(""), -0.25f, INFINITY};
    struct Case {
        host::SampleFormat format;
        int sndfile; // 24 bits take the extensible format chunk, which libsndfile calls WAVEX
        double fullScale;
        int shift; // libsndfile reads integers left-aligned in 32 bits
    };
    for (Case k :
         {Case{host::SampleFormat::Pcm16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32767.0, 16},
          Case{host::SampleFormat::Pcm24, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8388607.0, 8}}) {
        const fs::path file = scratch("pcm.wav");
        Written w = write(file, {in}, k.format);
        EXPECT_EQ(w.clipped, 3); // 1.5, -2 and infinity; NaN is written as 0
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.format, k.sndfile);
        std::vector<int> back(in.size());
        ASSERT_EQ(sf_read_int(f, back.data(), static_cast<sf_count_t>(back.size())),
                  static_cast<sf_count_t>(in.size()));
        sf_close(f);
        for (size_t i = 0; i < in.size(); ++i) {
            // NaN becomes 0 and other values clamp to [-1, 1] before scaling. For Pcm16, 0.5 *
            // 32767 = 16383.5, which lrint rounds to even, giving 16384. -0.25 gives -8191.75,
            // which rounds to -8192. 1.5 clamps to 1 and gives 32767.
            double x = std::isnan(in[i]) ? 0.0 : std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
            auto want = static_cast<int>(std::lrint(x * k.fullScale));
            // The shift undoes libsndfile's left alignment: a 16-bit 16384 reads back as 16384 <<
            // 16.
            EXPECT_EQ(back[i] >> k.shift, want) << i;
        }
        fs::remove(file);
    }
}

TEST(WavWriter, PastTheLimitTheFileBecomesRf64AndReadsBackWhole) {
    auto c = noise(3, 10001); // an odd number of 24-bit samples: the data chunk is padded
    for (auto format : {host::SampleFormat::Float32, host::SampleFormat::Pcm24}) {
        const fs::path plain = scratch("plain.wav"), big = scratch("big.wav");
        Written below = write(plain, c, format);
        // The limit just under this file's size: the same samples, written as RF64.
        Written above = write(big, c, format, below.bytes.size() - 9);
        EXPECT_FALSE(below.rf64);
        EXPECT_TRUE(above.rf64);
        EXPECT_EQ(above.bytes.substr(0, 4), "RF64");
        // The RF64 file ends on an even byte count, padding included.
        EXPECT_EQ(above.bytes.size() % 2, 0u);
        SF_INFO a, b;
        std::vector<float> fromPlain = readBack(plain, a);
        std::vector<float> fromBig = readBack(big, b);
        // Only the container type is compared; the subformat bits are masked off.
        EXPECT_EQ(b.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(b.frames, 10001);
        EXPECT_EQ(b.channels, 3);
        // Exact equality: the decoded samples of the RF64 file match those of the plain file.
        EXPECT_EQ(fromBig, fromPlain);
        std::string complaints;
        std::vector<float> viaSox = soxBack(big, complaints);
        EXPECT_EQ(complaints, "");
        ASSERT_EQ(viaSox.size(), fromPlain.size());
        for (size_t i = 0; i < viaSox.size(); ++i) // sox carries samples as 32-bit integers
            ASSERT_NEAR(viaSox[i], fromPlain[i], 1e-6) << i;
        fs::remove(plain);
        fs::remove(big);
    }
}

TEST(WavWriter, RefusesWhatAWavFileCannotHold) {
    const fs::path file = scratch("bad.wav");
    host::OutputFile out(file);
    host::WavLayout layout;
    // A rate with a fraction makes the constructor throw before anything is written.
    layout.sampleRate = 44100.5;
    EXPECT_THROW(host::WavWriter(out, layout), host::HostError);
    layout.sampleRate = 44100;
    // Ten frames are announced and none are written.
    layout.frames = 10;
    host::WavWriter writer(out, layout);
    EXPECT_THROW(writer.finish(), host::HostError); // frames announced but not written
    // The OutputFile is never committed, so the path stays absent after both failures.
    EXPECT_FALSE(fs::exists(file)) << "nothing is committed";
}

} // namespace
