// The demo patch as a listener hears it: not silent, each note of both patterns at its pitch and
// at its clock's step time, stereo, and an echo of the lead after its delay.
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

// Edits of the patch that leave one part to listen to: the echo's gain at 0 V silences the echo;
// the follower switched off silences the bass; the lead oscillator's level at 0 V the lead.
void withoutEcho(nlohmann::json& patch) {
    for (auto& m : patch["modules"])
        if (m["library"] == "Echoline") m["pins"]["FX Gain"] = 0;
}
void leadOnly(nlohmann::json& patch) {
    withoutEcho(patch);
    for (auto& m : patch["modules"])
        if (m["library"] == "Stepfollow") m["pins"]["Run"] = "Off";
}
void bassOnly(nlohmann::json& patch) {
    withoutEcho(patch);
    for (auto& m : patch["modules"])
        if (m["id"] == "lead") m["pins"]["Level"] = 0;
}

std::vector<float> slice(const std::vector<float>& v, double from, double to, double rate) {
    return {v.begin() + static_cast<int64_t>(from * rate),
            v.begin() + static_cast<int64_t>(to * rate)};
}

double rms(const std::vector<float>& out, int64_t from, int64_t length) {
    return measure(std::vector<float>(out.begin() + from, out.begin() + from + length)).rms;
}

// The demo's patterns as their description writes them: per step "A4", "C5 tie" or "-" (a
// rest).
const nlohmann::json& patterns() {
    static const nlohmann::json p = nlohmann::json::parse(std::ifstream(
        std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / "demo-pattern.json"))["patterns"];
    return p;
}

std::vector<std::string> stepsOf(const std::string& pattern, int page) {
    std::vector<std::string> steps;
    for (const auto& step : patterns()[pattern]["pages"][std::to_string(page)])
        steps.push_back(step.get<std::string>());
    return steps;
}

// The note name of a step, or empty for a rest.
std::string noteOf(const std::string& step) {
    return step == "-" ? std::string() : step.substr(0, step.find(' '));
}

double hertz(const std::string& note) {
    return 440.0 * std::pow(2.0, *noteVolts(note) - 5.0);
}

// Samples per step of a clock in the patch: the transport's tempo over the clock's division.
double stepSamples(const DemoRender& d, const std::string& clock) {
    double tempo = 0.0, division = 0.0;
    for (const auto& src : d.patch["sources"])
        if (src["type"] == "transport") tempo = src["tempo"].get<double>();
    for (const auto& m : d.patch["modules"])
        if (m["id"] == clock) division = m["pins"]["Division"].get<double>();
    EXPECT_GT(tempo * division, 0.0) << clock;
    return d.rate * 60.0 / (tempo * division);
}

// The whole demo: both channels sound, nothing is not finite.
TEST(Demo, SoundsOnBothChannels) {
    DemoRender demo = renderDemo();
    ASSERT_EQ(demo.r.channels.size(), 2u);
    for (const auto& st : demo.r.stats) {
        ASSERT_EQ(st.nonFinite, 0);
        EXPECT_GT(st.rms, 0.01); // well above silence (−40 dBFS)
    }
}

// The lead: Gridstep plays page 1 of pattern 0, a step per eighth note from the first beat; each
// note at its pitch, each note after a rest starting on its step, quiet by the end of a rest.
TEST(Demo, PlaysTheLeadPatternOnTheEighthNoteClock) {
    DemoRender lead = renderDemo(leadOnly);
    const std::vector<std::string> steps = stepsOf("0", 1);
    ASSERT_EQ(steps.size(), 16u);
    const double rate = lead.rate;
    const double step = stepSamples(lead, "eighths");
    const std::vector<float>& out = lead.r.channels[0];
    const auto length = static_cast<int64_t>(out.size());
    const auto span = static_cast<int64_t>(0.12 * rate);
    int measured = 0;
    for (int64_t k = 0;; ++k) {
        const auto start = static_cast<int64_t>(std::llround(static_cast<double>(k) * step));
        const auto from = start + static_cast<int64_t>(0.02 * rate);
        if (from + span > length) break;
        const std::string& text = steps[static_cast<size_t>(k % 16)];
        const std::string note = noteOf(text);
        if (note.empty()) {
            // A rest: the note before it has died away by the step's end.
            const auto end = static_cast<int64_t>(std::llround(static_cast<double>(k + 1) * step));
            EXPECT_LT(rms(out, end - static_cast<int64_t>(0.03 * rate),
                          static_cast<int64_t>(0.02 * rate)),
                      0.05 * rms(out, from - static_cast<int64_t>(step), span))
                << "rest at lead step " << k;
            continue;
        }
        const double f = fundamental(out.data() + from, span, rate, 60.0, 2000.0);
        EXPECT_NEAR(f / hertz(note), 1.0, 0.01)
            << "lead step " << k << " (" << text << "): " << f << " Hz";
        if (k > 0 && noteOf(steps[static_cast<size_t>((k + 15) % 16)]).empty()) {
            // After a rest the note starts on its step: quiet just before, sounding just after.
            EXPECT_LT(rms(out, start - static_cast<int64_t>(0.01 * rate),
                          static_cast<int64_t>(0.01 * rate)),
                      0.1 * rms(out, from, span))
                << "onset of lead step " << k;
        }
        ++measured;
    }
    EXPECT_GE(measured, 25);
}

// The bass: Stepfollow plays steps 1-8 of pages 1 and 2 of pattern 1 (its page loop 1-8 over
// pattern loop pages 0 and 16), a step per quarter note from the first beat, each at its pitch.
TEST(Demo, PlaysTheBassPatternOnTheQuarterNoteClock) {
    DemoRender bass = renderDemo(bassOnly);
    std::vector<std::string> steps = stepsOf("1", 1);
    const std::vector<std::string> page2 = stepsOf("1", 2);
    steps.insert(steps.end(), page2.begin(), page2.end());
    ASSERT_EQ(steps.size(), 16u);
    const double rate = bass.rate;
    const double step = stepSamples(bass, "quarters");
    const std::vector<float>& out = bass.r.channels[0];
    const auto span = static_cast<int64_t>(0.25 * rate);
    int measured = 0;
    for (int64_t k = 0;; ++k) {
        const auto from = static_cast<int64_t>(std::llround(static_cast<double>(k) * step)) +
                          static_cast<int64_t>(0.04 * rate);
        if (from + span > static_cast<int64_t>(out.size())) break;
        const std::string note = noteOf(steps[static_cast<size_t>(k % 16)]);
        const double f = fundamental(out.data() + from, span, rate, 40.0, 1000.0);
        EXPECT_NEAR(f / hertz(note), 1.0, 0.01)
            << "bass step " << k << " (" << note << "): " << f << " Hz";
        ++measured;
    }
    EXPECT_GE(measured, 15);
}

// The two channels differ: the dry voices sit left of centre, the echo right of it.
TEST(Demo, IsStereo) {
    DemoRender demo = renderDemo();
    const auto& l = demo.r.channels[0];
    const auto& r = demo.r.channels[1];
    ASSERT_EQ(l.size(), r.size());
    std::vector<float> side(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        side[i] = l[i] - r[i];
    EXPECT_GT(measure(side).rms, 0.3 * measure(l).rms);
    DemoRender dry = renderDemo(withoutEcho);
    EXPECT_GT(measure(dry.r.channels[0]).rms, 2.0 * measure(dry.r.channels[1]).rms);
}

// The echo: nothing of it before its delay, then the lead again, clearly audible and loudest on
// the right; its first repeat has the first lead note's pitch.
TEST(Demo, EchoesTheLead) {
    DemoRender demo = renderDemo();
    DemoRender dry = renderDemo(withoutEcho);
    DemoRender lead = renderDemo(leadOnly); // the dry lead the echo repeats
    const double rate = demo.rate;
    double delay = 0;
    for (const auto& m : demo.patch["modules"])
        if (m["library"] == "Echoline")
            delay = m["pins"]["Delay ms"].get<double>() / 1000.0; // 1 V = 1 ms
    ASSERT_GT(delay, 0.1);
    const double seconds = static_cast<double>(demo.r.channels[0].size()) / rate;
    const double expected = hertz(noteOf(stepsOf("0", 1).front()));
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float> echo(demo.r.channels[ch].size());
        for (size_t i = 0; i < echo.size(); ++i)
            echo[i] = demo.r.channels[ch][i] - dry.r.channels[ch][i];
        // Before the delay has passed the render is exactly the dry one.
        for (int64_t i = 0; i < static_cast<int64_t>(delay * rate); ++i)
            ASSERT_EQ(echo[i], 0.0f) << "channel " << ch << " sample " << i;
        const double echoRms = measure(slice(echo, delay, seconds, rate)).rms;
        const double dryRms = measure(lead.r.channels[0]).rms;
        EXPECT_GT(echoRms, (ch == 1 ? 0.3 : 0.1) * dryRms) << "channel " << ch;
        // The first repeat, inside the first step's echo.
        std::vector<float> repeat = slice(echo, delay + 0.03, delay + 0.2, rate);
        double f =
            fundamental(repeat.data(), static_cast<int64_t>(repeat.size()), rate, 60.0, 2000.0);
        EXPECT_NEAR(f / expected, 1.0, 0.01) << "channel " << ch << ": " << f << " Hz";
    }
}

} // namespace
