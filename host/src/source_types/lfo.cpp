// "lfo": a streaming sine or triangle on "Out".
#include <cmath>

#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

std::unique_ptr<Node> make(SourceReader& r) {
    double rate = r.number("rate", 1.0);
    double offset = r.number("offset", 0.0);
    double depth = r.number("depth", 5.0);
    std::string shape = r.text("shape", "sine");
    if (shape != "sine" && shape != "triangle")
        r.fail(r.where() + "/shape", "expected \"sine\" or \"triangle\"");
    if (!r.context()) return nullptr;
    double sr = r.sampleRate();
    bool sine = shape == "sine";
    return std::make_unique<FunctionSource>(
        *r.context(),
        [=](int64_t clock, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i) {
                double phase = std::fmod(static_cast<double>(clock + i) * rate / sr, 1.0);
                double wave =
                    sine ? std::sin(2.0 * M_PI * phase) : 1.0 - 4.0 * std::fabs(phase - 0.5);
                out[i] = static_cast<float>((offset + depth * wave) / 10.0);
            }
        },
        true);
}

const bool registered = registerSourceType("lfo", make);

} // namespace
} // namespace host
