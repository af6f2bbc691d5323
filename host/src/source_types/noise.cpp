// "noise": seeded white or pink noise on "Out".
#include <cmath>
#include <cstdint>

#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

// Spreads a seed over the generator's state, so that near seeds give unrelated sequences.
uint64_t splitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xorshift64*: uniform in [-1, 1) from the top 24 bits, one draw per sample.
struct White {
    uint64_t state;

    explicit White(uint64_t seed) : state(splitMix(seed) | 1u) {}
    float next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t bits = (state * 0x2545F4914F6CDD1Dull) >> 40;
        return static_cast<float>(bits) * 1.19209289550781250e-7f - 1.0f; // 2^-23
    }
};

// White noise through seven first-order sections whose sum falls 3 dB an octave (within half
// a decibel from 10 Hz to 20 kHz at 44.1 kHz); scaled to about the white noise's loudness.
struct Pink {
    White white;
    float b[7] = {};

    explicit Pink(uint64_t seed) : white(seed) {}
    float next() {
        const float w = white.next();
        b[0] = 0.99886f * b[0] + w * 0.0555179f;
        b[1] = 0.99332f * b[1] + w * 0.0750759f;
        b[2] = 0.96900f * b[2] + w * 0.1538520f;
        b[3] = 0.86650f * b[3] + w * 0.3104856f;
        b[4] = 0.55000f * b[4] + w * 0.5329522f;
        b[5] = -0.7616f * b[5] - w * 0.0168980f;
        const float sum = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
        b[6] = w * 0.115926f;
        return sum * 0.323f;
    }
};

template <class Generator> FunctionSource::Fill filler(uint64_t seed, float level) {
    return [generator = Generator(seed), level](int64_t, float* out, int32_t n) mutable {
        for (int32_t i = 0; i < n; ++i)
            out[i] = level * generator.next();
    };
}

std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"color", "level", "seed"});
    const std::string color = r.text("color", "white");
    if (color != "white" && color != "pink")
        r.fail(r.where() + "/color",
               "unknown color \"" + color + "\"" + suggestName(color, {"white", "pink"}));
    const double level = r.number("level", 5.0);
    const double seed = r.number("seed", 0.0);
    if (seed < 0 || seed > 9007199254740992.0 || seed != std::floor(seed))
        r.fail(r.where() + "/seed", "expected a whole number from 0 to 2^53");
    if (!r.context()) return nullptr;
    const auto volts = static_cast<float>(level / 10.0);
    const auto key = static_cast<uint64_t>(seed);
    return std::make_unique<FunctionSource>(
        *r.context(), color == "pink" ? filler<Pink>(key, volts) : filler<White>(key, volts), true);
}

const bool registered = registerSourceType("noise", make);

} // namespace
} // namespace host
