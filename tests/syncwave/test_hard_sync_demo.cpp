// The hard-sync demo patch as a listener hears it: not silent; every note at the master's pitch
// whatever the slave's own pitch; and the timbre following the slave's sweep, bright at the top
// of the sweep and dark at its bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "demo_render.h"
#include "waves/waves_common.h"

using namespace host;

namespace {

struct Spectrum {
    std::vector<double> m; // magnitudes, bins 0 .. n/2
    double binHz;
};

// The Blackman-Harris windowed spectrum of n samples from `from`.
Spectrum spectrum(const std::vector<float>& x, int64_t from, int n, double rate) {
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) {
        double a = 2.0 * M_PI * i / (n - 1);
        w[i] = x[from + i] * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                              0.01168 * std::cos(3 * a));
    }
    return {waves::magnitudes(w), rate / n};
}

// The repetition rate a listener hears as pitch: the lag in [1/hi, 1/lo] seconds at which n
// samples from `from` best repeat (least squared difference), refined by a parabola.
double periodPitch(const std::vector<float>& x, int64_t from, int n, double rate, double lo,
                   double hi) {
    const auto first = static_cast<int64_t>(rate / hi), last = static_cast<int64_t>(rate / lo);
    std::vector<double> d(static_cast<size_t>(last + 2));
    for (int64_t lag = first - 1; lag <= last + 1; ++lag) {
        double sum = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double e = double(x[from + i]) - x[from + i + lag];
            sum += e * e;
        }
        d[static_cast<size_t>(lag)] = sum;
    }
    int64_t best = first;
    for (int64_t lag = first; lag <= last; ++lag)
        if (d[lag] < d[best]) best = lag;
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    return rate / (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c));
}

double centroidHz(const Spectrum& s) {
    double sum = 0.0, weighted = 0.0;
    for (size_t k = 1; k < s.m.size(); ++k) {
        sum += s.m[k] * s.m[k];
        weighted += k * s.binHz * s.m[k] * s.m[k];
    }
    return weighted / sum;
}

TEST(HardSyncDemo, EveryNoteAtTheMastersPitchWithASweepingTimbre) {
    DemoRender demo = renderPatch("hard-sync.json");
    const nlohmann::json& json = demo.patch;
    const double rate = demo.rate;
    const std::vector<float>& out = demo.r.channels[0];
    ASSERT_EQ(demo.r.stats[0].nonFinite, 0);
    EXPECT_GT(demo.r.stats[0].rms, 0.05); // about −12 dBFS

    // Each note repeats at the master's pitch. While the slave sweeps, each period differs a
    // little from the last (its bright band, near the slave's frequency, glides), which pulls
    // the best repeat slightly off (under a tenth of a semitone here); so a note is held to a
    // quarter of a semitone, and to a fiftieth where the sweep turns (at its top, 4 s, in the
    // middle of a note).
    const auto& notes = json["sources"][0]["notes"];
    for (size_t k = 0; k < notes.size(); ++k) {
        const double at = notes[k]["at"].get<double>();
        const double length = notes[k]["length"].get<double>();
        const double hz =
            440.0 * std::pow(2.0, *noteVolts(notes[k]["pitch"].get<std::string>()) - 5.0);
        SCOPED_TRACE("note " + std::to_string(k) + " at " + std::to_string(at) + " s");
        const int n = 8192;
        const bool turning = at < 4.0 && at + length > 4.0;
        const double start = turning ? 4.0 - 0.5 * n / rate : at + 0.02;
        const double f =
            periodPitch(out, static_cast<int64_t>(start * rate), n, rate, 0.6 * hz, 1.6 * hz);
        EXPECT_LT(std::abs(12.0 * std::log2(f / hz)), turning ? 0.02 : 0.25)
            << f << " Hz, expected " << hz;
    }

    // The sweep (a triangle of 8 s) is at its bottom at 0 s and its top at 4 s: the sound's
    // spectral centroid follows it.
    const double dark = centroidHz(spectrum(out, static_cast<int64_t>(0.3 * rate), 4096, rate));
    const double bright = centroidHz(spectrum(out, static_cast<int64_t>(3.95 * rate), 4096, rate));
    EXPECT_GT(bright, 2.5 * dark) << dark << " Hz at the bottom, " << bright << " Hz at the top";
}

} // namespace
