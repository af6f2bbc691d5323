// The demo patch as a listener hears it: not silent, each note of the melody at its pitch and
// its time, quiet between the notes, stereo, and an echo of the melody after its delay.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "demo_render.h"

using namespace host;

namespace {

// Fundamental frequency by the YIN difference function: the first lag whose cumulative-mean
// normalised difference dips below the threshold, refined to its local minimum.
double fundamental(const float* x, int64_t n, double rate, double lowHz, double highHz) {
    int64_t minLag = static_cast<int64_t>(rate / highHz);
    int64_t maxLag = static_cast<int64_t>(rate / lowHz);
    int64_t window = n - maxLag - 1; // the largest lag read is maxLag + 1
    std::vector<double> d(static_cast<size_t>(maxLag + 2), 0.0);
    for (int64_t lag = 1; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (int64_t i = 0; i < window; ++i) {
            double diff = static_cast<double>(x[i]) - x[i + lag];
            sum += diff * diff;
        }
        d[static_cast<size_t>(lag)] = sum;
    }
    double running = 0.0;
    std::vector<double> cmnd(d.size(), 1.0);
    for (size_t lag = 1; lag < d.size(); ++lag) {
        running += d[lag];
        cmnd[lag] = running > 0.0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
    }
    for (int64_t lag = minLag; lag <= maxLag; ++lag) {
        if (cmnd[static_cast<size_t>(lag)] < 0.15) {
            while (lag + 1 <= maxLag &&
                   cmnd[static_cast<size_t>(lag + 1)] < cmnd[static_cast<size_t>(lag)])
                ++lag;
            // Parabolic interpolation around the minimum.
            double a = cmnd[static_cast<size_t>(lag - 1)], b = cmnd[static_cast<size_t>(lag)],
                   c = cmnd[static_cast<size_t>(lag + 1)];
            double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
            return rate / (static_cast<double>(lag) + (std::isfinite(shift) ? shift : 0.0));
        }
    }
    return 0.0;
}

DemoRender renderDemo(const std::function<void(nlohmann::json&)>& edit = {}) {
    return renderPatch("demo.json", edit);
}

// The same patch with the echo's gain at 0 V, which silences it: the dry voice alone.
void withoutEcho(nlohmann::json& patch) {
    for (auto& m : patch["modules"])
        if (m["library"] == "Echoline") m["pins"]["FX Gain"] = 0;
}

std::vector<float> slice(const std::vector<float>& v, double from, double to, double rate) {
    return {v.begin() + static_cast<int64_t>(from * rate),
            v.begin() + static_cast<int64_t>(to * rate)};
}

// The left channel carries mostly the dry voice: each note at its pitch and time. Without the
// echo, the voice is quiet between the notes.
TEST(Demo, PlaysTheMelodyAtItsPitchesAndTimes) {
    DemoRender demo = renderDemo();
    DemoRender dry = renderDemo(withoutEcho);
    const double rate = demo.rate;
    ASSERT_EQ(demo.r.channels.size(), 2u);
    for (const auto& st : demo.r.stats) {
        ASSERT_EQ(st.nonFinite, 0);
        EXPECT_GT(st.rms, 0.01); // well above silence (−40 dBFS)
    }
    const std::vector<float>& out = demo.r.channels[0];
    const std::vector<float>& voice = dry.r.channels[0];

    const auto& notes = demo.patch["sources"][0]["notes"];
    ASSERT_GE(notes.size(), 8u);
    for (size_t k = 0; k < notes.size(); ++k) {
        const auto& note = notes[k];
        double at = note["at"].get<double>();
        double length = note["length"].get<double>();
        double expected = 440.0 * std::pow(2.0, *noteVolts(note["pitch"].get<std::string>()) - 5.0);
        // Measure inside the note, after the restart.
        auto from = static_cast<int64_t>((at + 0.05) * rate);
        auto span = static_cast<int64_t>(0.25 * rate);
        ASSERT_LE(from + span, static_cast<int64_t>(out.size()));
        double f = fundamental(out.data() + from, span, rate, 60.0, 2000.0);
        EXPECT_NEAR(f / expected, 1.0, 0.01) << "note " << k << " " << note["pitch"] << " at " << at
                                             << " s: " << f << " Hz, expected " << expected;
        // The envelope releases after the gate closes: the gap before the next note is quiet.
        auto end = static_cast<int64_t>(std::llround((at + length) * rate));
        auto next =
            k + 1 < notes.size()
                ? static_cast<int64_t>(std::llround(notes[k + 1]["at"].get<double>() * rate))
                : static_cast<int64_t>(voice.size());
        std::vector<float> body(voice.begin() + from, voice.begin() + from + span);
        std::vector<float> tail(voice.begin() + end + static_cast<int64_t>(0.04 * rate),
                                voice.begin() + next);
        EXPECT_LT(measure(tail).rms, 0.1 * measure(body).rms) << "note " << k;
    }
}

// The two channels differ: the dry voice sits left of centre, the echo right of it.
TEST(Demo, IsStereo) {
    DemoRender demo = renderDemo();
    const auto& l = demo.r.channels[0];
    const auto& r = demo.r.channels[1];
    ASSERT_EQ(l.size(), r.size());
    std::vector<float> side(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        side[i] = l[i] - r[i];
    EXPECT_GT(measure(side).rms, 0.3 * measure(l).rms);
    // The dry voice is louder on the left, the echo louder on the right.
    DemoRender dry = renderDemo(withoutEcho);
    EXPECT_GT(measure(dry.r.channels[0]).rms, 2.0 * measure(dry.r.channels[1]).rms);
}

// The echo: nothing of it before its delay, then the melody again, clearly audible and loudest
// on the right; its first repeat has the first note's pitch.
TEST(Demo, EchoesTheMelody) {
    DemoRender demo = renderDemo();
    DemoRender dry = renderDemo(withoutEcho);
    const double rate = demo.rate;
    double delay = 0;
    for (const auto& m : demo.patch["modules"])
        if (m["library"] == "Echoline")
            delay = m["pins"]["Delay ms"].get<double>() / 1000.0; // 1 V = 1 ms
    ASSERT_GT(delay, 0.1);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float> echo(demo.r.channels[ch].size());
        for (size_t i = 0; i < echo.size(); ++i)
            echo[i] = demo.r.channels[ch][i] - dry.r.channels[ch][i];
        // Before the delay has passed the render is exactly the dry one.
        for (int64_t i = 0; i < static_cast<int64_t>(delay * rate); ++i)
            ASSERT_EQ(echo[i], 0.0f) << "channel " << ch << " sample " << i;
        const double echoRms = measure(slice(echo, delay, 9.6, rate)).rms;
        const double dryRms = measure(dry.r.channels[0]).rms;
        EXPECT_GT(echoRms, (ch == 1 ? 0.5 : 0.15) * dryRms) << "channel " << ch;
        // The first repeat, before the second note's echo begins.
        const auto& first = demo.patch["sources"][0]["notes"][0];
        double expected =
            440.0 * std::pow(2.0, *noteVolts(first["pitch"].get<std::string>()) - 5.0);
        std::vector<float> repeat = slice(echo, delay + 0.05, delay + 0.3, rate);
        double f =
            fundamental(repeat.data(), static_cast<int64_t>(repeat.size()), rate, 60.0, 2000.0);
        EXPECT_NEAR(f / expected, 1.0, 0.01) << "channel " << ch << ": " << f << " Hz";
    }
}

} // namespace
