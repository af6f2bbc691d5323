// "lfo": a streaming sine, triangle, square or saw on "Out".
#include <cmath>
#include <cstdint>

#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

enum class Shape { Sine, Triangle, Square, Saw };

// sin(2 pi x) for a phase x given as a 64-bit fraction of a cycle, in single precision: the
// half-cycle folded onto [-1/4, 1/4] of a cycle, then an odd polynomial (Taylor to the 11th
// power, remainder below 6e-8 there). Within 3e-7 of the double-precision sine.
float sineOfPhase(uint64_t phase) {
    // Signed quarter-cycle fold in fixed point: exact, so only the polynomial rounds. Beyond a
    // quarter cycle either way, y reflects to 2^31 - y (mod 2^32): a select, so that blocks of
    // samples go through vector registers together.
    const uint32_t u = static_cast<uint32_t>(phase >> 32) - 0x80000000u;
    const uint32_t folded = u + 0x40000000u > 0x80000000u ? 0x80000000u - u : u;
    const float sign = -1.0f; // sin(2 pi x) = -sin(2 pi (x - 1/2))
    const float z =
        static_cast<float>(static_cast<int32_t>(folded)) * 1.46291807926715968e-9f; // 2 pi / 2^32
    const float z2 = z * z;
    float p = -2.50521083854417188e-8f;   // -1/11!
    p = p * z2 + 2.75573192239858907e-6f; // 1/9!
    p = p * z2 - 1.98412698412698413e-4f; // -1/7!
    p = p * z2 + 8.33333333333333333e-3f; // 1/5!
    p = p * z2 - 1.66666666666666667e-1f; // -1/3!
    return sign * (z + z * z2 * p);
}

template <Shape S> float waveAt(uint64_t phase) {
    if constexpr (S == Shape::Sine) {
        return sineOfPhase(phase);
    } else {
        // The top 24 bits give the fraction of a cycle exactly as a float.
        const float x = static_cast<float>(phase >> 40) * 5.96046447753906250e-8f;
        if constexpr (S == Shape::Triangle) return 1.0f - 4.0f * std::fabs(x - 0.5f);
        if constexpr (S == Shape::Square) return x < 0.5f ? 1.0f : -1.0f;
        return 2.0f * x - 1.0f;
    }
}

// The phase is the sample clock times a 64-bit increment: exact at any block size.
template <Shape S> FunctionSource::Fill filler(uint64_t increment, float level, float swing) {
    return [=](int64_t clock, float* out, int32_t n) {
        uint64_t phase = static_cast<uint64_t>(clock) * increment;
        for (int32_t i = 0; i < n; ++i, phase += increment)
            out[i] = level + swing * waveAt<S>(phase);
    };
}

std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"shape", "rate", "offset", "depth"});
    const double rate = r.number("rate", 1.0);
    const double offset = r.number("offset", 0.0);
    const double depth = r.number("depth", 5.0);
    const std::string name = r.text("shape", "sine");
    const std::pair<const char*, Shape> shapes[] = {{"sine", Shape::Sine},
                                                    {"triangle", Shape::Triangle},
                                                    {"square", Shape::Square},
                                                    {"saw", Shape::Saw}};
    Shape shape = Shape::Sine;
    std::vector<std::string> names;
    bool known = false;
    for (const auto& [n, s] : shapes) {
        names.push_back(n);
        if (name == n) shape = s, known = true;
    }
    if (!known)
        r.fail(r.where() + "/shape", "unknown shape \"" + name + "\"" + suggestName(name, names));
    if (!r.context()) return nullptr;
    // The frequency is off by less than 1e-19 of the sample rate.
    double cycles = std::fmod(rate / r.sampleRate(), 1.0);
    if (cycles < 0.0) cycles += 1.0;
    double scaled = std::ldexp(cycles, 64);
    const uint64_t increment = scaled < 18446744073709551616.0 ? static_cast<uint64_t>(scaled) : 0;
    const auto level = static_cast<float>(offset / 10.0);
    const auto swing = static_cast<float>(depth / 10.0);
    FunctionSource::Fill fill;
    switch (shape) {
    case Shape::Sine:
        fill = filler<Shape::Sine>(increment, level, swing);
        break;
    case Shape::Triangle:
        fill = filler<Shape::Triangle>(increment, level, swing);
        break;
    case Shape::Square:
        fill = filler<Shape::Square>(increment, level, swing);
        break;
    case Shape::Saw:
        fill = filler<Shape::Saw>(increment, level, swing);
        break;
    }
    return std::make_unique<FunctionSource>(*r.context(), std::move(fill), true);
}

const bool registered = registerSourceType("lfo", make);

} // namespace
} // namespace host
