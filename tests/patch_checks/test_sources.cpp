// The host's built-in sources and automation as a module hears them: ramps, note gates, looped
// audio files at another rate, noise and the LFO, at several block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "host/audio_file.h"
#include "host/patch.h"

namespace {

using namespace host;

// What a patch's outputs carried and when their streaming state changed (absolute samples).
struct Heard {
    std::vector<std::vector<float>> samples;                   // one per output
    std::vector<std::vector<std::pair<int64_t, bool>>> states; // changes only
};

// `live`, when given, runs before each block with the patch and the block's first sample.
Heard runPatch(const std::string& text, int32_t block, int64_t frames,
               const std::filesystem::path& file = std::filesystem::temp_directory_path() /
                                                   "sources.json",
               const std::function<void(Patch&, int64_t)>& live = {}) {
    PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    options.blockSize = block;
    auto patch = parsePatch(text, file, options);
    Heard r;
    r.samples.resize(patch->outputs.size());
    r.states.resize(patch->outputs.size());
    Engine& engine = patch->engine();
    for (int64_t done = 0; done < frames;) {
        auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
        if (live) live(*patch, done);
        engine.runBlock(n);
        for (size_t o = 0; o < patch->outputs.size(); ++o) {
            const PatchOutput& out = patch->outputs[o];
            Node& node = engine.node(out.node);
            const float* buffer = node.outputBuffer(out.pin);
            r.samples[o].insert(r.samples[o].end(), buffer, buffer + n);
            for (const OutputEvent& e : node.outputEvents()) {
                if (e.pin != out.pin || e.kind != OutputEvent::Kind::Status) continue;
                auto& states = r.states[o];
                if (states.empty() || states.back().second != e.streaming)
                    states.emplace_back(done + e.time, e.streaming);
            }
        }
        done += n;
    }
    return r;
}

float volts(double v) {
    return static_cast<float>(v / 10.0);
}

// A ramp reaches the module's buffer sample for sample as the straight line between its
// points, streams while it moves and is announced as one change where it stops; the same at
// every block size, for both generations.
TEST(Ramp, ExactAtEveryBlockSizeForBothGenerations) {
    const std::string points =
        R"([[{"sample": 100}, 2], {"at": {"sample": 1100}, "value": 7, "ramp": true},
            {"at": {"sample": 1500}, "value": -3, "ramp": true}, [{"sample": 2000}, 1]])";
    const std::string text = R"({"sampleRate": 48000, "modules": [
        {"id": "g2", "library": "Blend"}, {"id": "g3", "library": "Polyguard"},
        {"id": "first", "library": "Blend", "pins": {"In": 1}}],
      "automation": [{"pin": "g2.In", "points": )" +
                             points + R"(},
                     {"pin": "g3.Voice In", "points": )" +
                             points + R"(},
                     {"pin": "first.In", "points": [{"at": {"sample": 300}, "value": 4, "ramp": true}]}],
      "output": ["g2.Out", "g3.Voice Out", "first.Out"]})";
    auto expected = [](int64_t n) {
        if (n < 100) return 0.0f;
        if (n < 1100) return volts(2.0 + (7.0 - 2.0) * static_cast<double>(n - 100) / 1000.0);
        if (n < 1500) return volts(7.0 + (-3.0 - 7.0) * static_cast<double>(n - 1100) / 400.0);
        return volts(n < 2000 ? -3.0 : 1.0);
    };
    auto expectedFirst = [](int64_t n) {
        return n < 300 ? volts(1.0 + 3.0 * static_cast<double>(n) / 300.0) : volts(4.0);
    };
    // Written back, a ramp keeps its form.
    const PatchDocument document = readPatchDocument(text, "ramp.json");
    const std::string written = writePatchDocument(document);
    EXPECT_NE(written.find(R"("ramp": true)"), std::string::npos) << written;
    EXPECT_EQ(readPatchDocument(written, "ramp.json"), document);
    const std::vector<std::pair<int64_t, bool>> states = {{0, false}, {100, true}, {1500, false}};
    for (int32_t block : {1, 37, 64, 512}) {
        SCOPED_TRACE(block);
        Heard r = runPatch(text, block, 2600);
        for (int64_t n = 0; n < 2600; ++n) {
            ASSERT_EQ(r.samples[0][n], expected(n)) << n;
            ASSERT_EQ(r.samples[1][n], expected(n)) << n;
            ASSERT_EQ(r.samples[2][n], expectedFirst(n)) << n;
        }
        EXPECT_EQ(r.states[0], states);
        EXPECT_EQ(r.states[1], states);
        EXPECT_EQ(r.states[2], (std::vector<std::pair<int64_t, bool>>{{0, true}, {300, false}}));
    }
}

// Ramps and changes from another thread start at the next block: a ramp from where its input
// stands (inside another ramp too), a change taking over from a ramp still moving. Exact at
// every block size, for both generations.
TEST(Ramp, LiveRampsStartAtTheNextBlockFromWhereTheInputStands) {
    const std::string text = R"({"sampleRate": 48000, "modules": [
        {"id": "g2", "library": "Blend", "pins": {"In": 1}},
        {"id": "g3", "library": "Polyguard", "pins": {"Voice In": 1}}],
      "output": ["g2.Out", "g3.Voice Out"]})";
    // Asked for at `at`: a ramp to `volts` over `frames`, or (0 frames) a change.
    struct Ask {
        int64_t at;
        double volts;
        int64_t frames;
    };
    const Ask asks[] = {{100, 7.0, 5000}, {3000, -3.0, 400}, {6000, 5.0, 1000}, {6600, 2.0, 0}};
    for (int32_t block : {1, 37, 64, 512}) {
        SCOPED_TRACE(block);
        auto next = [&](int64_t at) { return (at + block - 1) / block * block; };
        const int64_t b1 = next(100), b2 = next(3000), b3 = next(6000), b4 = next(6600);
        const double from2 = 1.0 + (7.0 - 1.0) * static_cast<double>(b2 - b1) / 5000.0;
        auto expected = [&](int64_t n) {
            if (n < b1) return volts(1.0);
            if (n < b2) return volts(1.0 + (7.0 - 1.0) * static_cast<double>(n - b1) / 5000.0);
            if (n < b2 + 400)
                return volts(from2 + (-3.0 - from2) * static_cast<double>(n - b2) / 400.0);
            if (n < b3) return volts(-3.0);
            if (n < b4) return volts(-3.0 + (5.0 - -3.0) * static_cast<double>(n - b3) / 1000.0);
            return volts(2.0);
        };
        ValueQueue* queue = nullptr;
        size_t asked = 0;
        Heard r = runPatch(
            text, block, 8000, std::filesystem::temp_directory_path() / "live.json",
            [&](Patch& patch, int64_t start) {
                if (!queue) queue = &patch.engine().addProducer(16);
                for (; asked < std::size(asks) && asks[asked].at <= start; ++asked)
                    for (auto [id, name] : {std::pair{"g2", "In"}, std::pair{"g3", "Voice In"}}) {
                        const int32_t node = patch.node(id);
                        const int32_t in = patch.engine().node(node).description().findPin(name);
                        const Ask& a = asks[asked];
                        ASSERT_TRUE(a.frames ? queue->pushRamp(node, in, a.volts, a.frames)
                                             : queue->push(node, in, a.volts));
                    }
            });
        for (int64_t n = 0; n < 8000; ++n) {
            ASSERT_EQ(r.samples[0][n], expected(n)) << n;
            ASSERT_EQ(r.samples[1][n], expected(n)) << n;
        }
        const std::vector<std::pair<int64_t, bool>> states = {
            {0, false}, {b1, true}, {b2 + 400, false}, {b3, true}, {b4, false}};
        EXPECT_EQ(r.states[0], states);
        EXPECT_EQ(r.states[1], states);
    }
}

// A module asleep with nothing reaching it is passed by; an automated step wakes it at its
// exact sample, at every block size, for both generations.
TEST(Sleeping, APassedByModuleWakesAtTheSampleOfItsEvent) {
    const std::string text = R"({"sampleRate": 48000, "modules": [
        {"id": "g2", "library": "Blend"}, {"id": "g3", "library": "Polyguard"}],
      "automation": [{"pin": "g2.In", "points": [[{"sample": 2600}, 3], [{"sample": 3300}, -2]]},
                     {"pin": "g3.Voice In", "points": [[{"sample": 2600}, 3], [{"sample": 3300}, -2]]}],
      "output": ["g2.Out", "g3.Voice Out"]})";
    for (int32_t block : {1, 37, 64, 512}) {
        SCOPED_TRACE(block);
        PatchOptions options;
        options.pluginDir = ZEMO_PLUGIN_DIR;
        options.blockSize = block;
        auto patch = parsePatch(text, std::filesystem::temp_directory_path() / "s.json", options);
        Engine& engine = patch->engine();
        const int32_t ids[] = {patch->node("g2"), patch->node("g3")};
        bool passedBy[2] = {false, false};
        std::vector<float> heard[2];
        for (int64_t done = 0; done < 4000;) {
            for (int k = 0; k < 2; ++k)
                passedBy[k] |= engine.node(ids[k]).idle() && done + block <= 2600;
            auto n = static_cast<int32_t>(std::min<int64_t>(block, 4000 - done));
            engine.runBlock(n);
            for (int k = 0; k < 2; ++k) {
                const float* out = engine.node(ids[k]).outputBuffer(patch->outputs[k].pin);
                heard[k].insert(heard[k].end(), out, out + n);
            }
            done += n;
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(passedBy[k]) << k;
            for (int64_t n = 0; n < 4000; ++n)
                ASSERT_EQ(heard[k][n], n < 2600 ? 0.0f : volts(n < 3300 ? 3.0 : -2.0))
                    << k << " " << n;
        }
    }
}

// Gate changes of the note source: (sample, gate up).
std::vector<std::pair<int64_t, bool>> edges(const std::vector<float>& gate) {
    std::vector<std::pair<int64_t, bool>> found;
    bool up = false;
    for (size_t n = 0; n < gate.size(); ++n)
        if ((gate[n] > 0.0f) != up) found.emplace_back(static_cast<int64_t>(n), up = !up);
    return found;
}

TEST(Notes, EveryNoteRetriggersUnlessLegatoAndEachGateEndsAtItsOwnEnd) {
    // Back to back at 300, overlapping at 450, one inside another at 600 (ending before it).
    const std::string notes = R"("notes": [
        {"at": {"sample": 100}, "length": {"sample": 200}, "pitch": 1},
        {"at": {"sample": 300}, "length": {"sample": 200}, "pitch": 2},
        {"at": {"sample": 450}, "length": {"sample": 300}, "pitch": 3},
        {"at": {"sample": 600}, "length": {"sample": 50}, "pitch": 4}])";
    for (bool legato : {false, true}) {
        const std::string text = R"({"sources": [{"id": "n", "type": "notes", "legato": )" +
                                 std::string(legato ? "true" : "false") + ", " + notes +
                                 R"(}], "output": ["n.Gate", "n.Pitch"]})";
        for (int32_t block : {1, 37, 64, 512}) {
            SCOPED_TRACE(std::to_string(block) + (legato ? " legato" : ""));
            Heard r = runPatch(text, block, 1000);
            auto expected = legato
                                ? std::vector<std::pair<int64_t, bool>>{{100, true}, {750, false}}
                                : std::vector<std::pair<int64_t, bool>>{
                                      {100, true}, {299, false}, {300, true}, {449, false},
                                      {450, true}, {599, false}, {600, true}, {750, false}};
            EXPECT_EQ(edges(r.samples[0]), expected);
            for (int64_t n : {100, 299, 300, 449, 450, 599, 600, 700, 999})
                EXPECT_EQ(r.samples[1][n], volts(n < 300 ? 1 : n < 450 ? 2 : n < 600 ? 3 : 4)) << n;
            // Every step is announced once, as a single change: the source never streams.
            EXPECT_EQ(r.states[0], (std::vector<std::pair<int64_t, bool>>{{0, false}}));
        }
    }
}

// A loop recorded at 22050 Hz played at 48000 Hz: each sample is the straight line between the
// two recorded samples around its place, and past the end the place wraps to the start.
TEST(WavSource, ALoopAtAnotherRateIsSeamless) {
    const auto dir = std::filesystem::path(testing::TempDir());
    const size_t length = 300; // three whole cycles
    std::vector<float> loop(length);
    for (size_t i = 0; i < length; ++i)
        loop[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 3.0 * i / length));
    writeWavFile(dir / "loop.wav", {loop}, 22050.0, SampleFormat::Float32);
    const std::string text = R"({"sampleRate": 48000, "sources": [{"id": "w", "type": "wav",
        "file": "loop.wav", "loop": true}], "output": ["w.Out"]})";
    const double step = 22050.0 / 48000.0;
    for (int32_t block : {1, 64, 512}) {
        Heard r = runPatch(text, block, 4000, dir / "loop.json");
        double steepest = 0.0;
        for (int64_t n = 0; n < 4000; ++n) {
            double x = std::fmod(static_cast<double>(n) * step, static_cast<double>(length));
            auto k = static_cast<size_t>(x);
            float a = loop[k], b = loop[(k + 1) % length];
            ASSERT_EQ(r.samples[0][n],
                      static_cast<float>(a + (b - a) * (x - static_cast<double>(k))))
                << n;
            if (n > 0)
                steepest = std::max(steepest, std::fabs(static_cast<double>(r.samples[0][n]) -
                                                        r.samples[0][n - 1]));
        }
        // No sample jumps further than the sine's own steepest slope (no click at the seam).
        EXPECT_LE(steepest, 0.5 * 2.0 * M_PI * 3.0 / length * step * 1.001);
    }
    std::filesystem::remove(dir / "loop.wav");
}

// Power in octave bands [f, 2f) from averaged, Hann-windowed spectra.
std::vector<double> octaveBands(const std::vector<float>& x, double rate,
                                const std::vector<double>& bands) {
    const size_t size = 4096;
    std::vector<double> power(size / 2, 0.0);
    for (size_t at = 0; at + size <= x.size(); at += size) {
        std::vector<std::complex<double>> v(size);
        for (size_t i = 0; i < size; ++i)
            v[i] = x[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / size));
        for (size_t i = 1, j = 0; i < size; ++i) { // bit reversal, then butterflies
            size_t bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j) std::swap(v[i], v[j]);
        }
        for (size_t len = 2; len <= size; len <<= 1) {
            std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
            for (size_t i = 0; i < size; i += len) {
                std::complex<double> wk = 1.0;
                for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                    auto u = v[i + k], t = wk * v[i + k + len / 2];
                    v[i + k] = u + t;
                    v[i + k + len / 2] = u - t;
                }
            }
        }
        for (size_t k = 0; k < size / 2; ++k)
            power[k] += std::norm(v[k]);
    }
    std::vector<double> result;
    for (double f : bands) {
        double sum = 0.0;
        for (size_t k = 0; k < size / 2; ++k) {
            double fk = rate * static_cast<double>(k) / size;
            if (fk >= f && fk < 2 * f) sum += power[k];
        }
        result.push_back(sum);
    }
    return result;
}

// Decibels per octave of a straight line fitted through the bands' powers.
double slope(const std::vector<double>& bands) {
    double n = static_cast<double>(bands.size()), sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
        double x = static_cast<double>(i), y = 10.0 * std::log10(bands[i]);
        sx += x, sy += y, sxy += x * y, sxx += x * x;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(NoiseSource, SeededReproducibleAndOfItsColour) {
    auto text = [](const char* color, int seed) {
        return std::string(
                   R"({"sampleRate": 48000, "sources": [{"id": "s", "type": "noise", "color": ")") +
               color + R"(", "level": 5, "seed": )" + std::to_string(seed) +
               R"(}], "output": ["s.Out"]})";
    };
    const int64_t frames = 1 << 19;
    const std::vector<double> bands = {94, 188, 375, 750, 1500, 3000, 6000};
    for (const char* color : {"white", "pink"}) {
        SCOPED_TRACE(color);
        Heard a = runPatch(text(color, 7), 512, frames);
        EXPECT_EQ(a.samples[0], runPatch(text(color, 7), 37, frames).samples[0]);
        EXPECT_NE(a.samples[0], runPatch(text(color, 8), 512, frames).samples[0]);
        EXPECT_EQ(a.states[0], (std::vector<std::pair<int64_t, bool>>{{0, true}}));
        double sum = 0, squares = 0;
        for (float v : a.samples[0]) {
            sum += v;
            squares += static_cast<double>(v) * v;
        }
        double mean = sum / frames, rms = std::sqrt(squares / frames);
        EXPECT_NEAR(mean, 0.0, 0.01);
        // White is uniform within the level (0.5 in the buffer): its RMS is 0.5 / sqrt(3);
        // pink is scaled to about the same loudness.
        EXPECT_NEAR(rms, 0.5 / std::sqrt(3.0), std::string(color) == "white" ? 0.002 : 0.07);
        // White power doubles per octave band (+3 dB), pink holds (0 dB): -3 dB an octave.
        double perOctave = slope(octaveBands(a.samples[0], 48000.0, bands));
        EXPECT_NEAR(perOctave, std::string(color) == "white" ? 3.01 : 0.0, 0.5);
    }
}

TEST(LfoSource, WithinAMillionthOfTheExactWaves) {
    const double rate = 1234.5, sr = 48000.0;
    for (const char* shape : {"sine", "triangle", "saw", "square"}) {
        SCOPED_TRACE(shape);
        const std::string text =
            std::string(
                R"({"sampleRate": 48000, "sources": [{"id": "l", "type": "lfo", "shape": ")") +
            shape + R"(", "rate": 1234.5, "offset": 0, "depth": 10}], "output": ["l.Out"]})";
        Heard r = runPatch(text, 64, 200000);
        EXPECT_EQ(r.samples[0], runPatch(text, 1, 200000).samples[0]);
        double worst = 0.0;
        for (int64_t n = 0; n < 200000; ++n) {
            double phase = std::fmod(static_cast<double>(n) * rate / sr, 1.0);
            double exact = shape == std::string("sine")       ? std::sin(2.0 * M_PI * phase)
                           : shape == std::string("triangle") ? 1.0 - 4.0 * std::fabs(phase - 0.5)
                           : shape == std::string("saw")      ? 2.0 * phase - 1.0
                                                              : (phase < 0.5 ? 1.0 : -1.0);
            // Where a saw or square jumps, the phase may fall a rounding either side.
            double edge = std::min({phase, std::fabs(phase - 0.5), 1.0 - phase});
            if (shape != std::string("sine") && shape != std::string("triangle") && edge < 1e-6)
                continue;
            worst = std::max(worst, std::fabs(r.samples[0][n] - exact));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

} // namespace
