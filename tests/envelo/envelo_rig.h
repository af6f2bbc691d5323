// Drives one Envelo instance through the host layer, and evaluates the envelope's formulas
// independently, in single precision, for the expectations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "envelo/pins.h"
#include "host/catalog.h"
#include "host/gen3.h"

namespace envelo_test {

using host::gen3::encodeFloat;
using host::gen3::encodeInt;
using host::gen3::Instance;
using host::gen3::Library;
using host::gen3::PinSpec;
using host::gen3::Settings;
using SharedMemory = host::SharedStore;

using namespace envelo; // the pin indices

// Samples per second used both for the instance settings and for every expected step below, so the
// two always agree.
constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;
constexpr const char16_t* kClassId = u"ZEMOLAB ZEMO-ADSR D";
// The values written to the TIME_LAW pin; every Rig starts with LAW_A.
constexpr int32_t LAW_A = 1, LAW_B = 0;
// Curve index 2. curveAt returns the phase itself for it, and curveTable leaves its entries at
// zero.
constexpr int32_t LINEAR = 2;

// The function-local static loads the library on the first call only, so every Rig in the process
// shares this one handle.
inline std::shared_ptr<Library> envelo() {
    static std::shared_ptr<Library> library =
        host::Catalog::shared().gen3(std::string(ZEMO_PLUGIN_DIR) + "/Envelo.so");
    return library;
}

inline std::vector<PinSpec> pinLayout() {
    // Every pin starts as an integer input. The loop and the two assignments below then turn the
    // level and time controls into audio inputs, OUTPUT into the audio output and VOICE_GATE into
    // a float input.
    std::vector<PinSpec> pins(PIN_COUNT, PinSpec{mp::DIR_IN, mp::DT_INT});
    for (int32_t p : {ENABLE, ATTACK, DECAY, SUSTAIN, RELEASE, LEVEL, DELAY})
        pins[p] = {mp::DIR_IN, mp::DT_AUDIO};
    pins[OUTPUT] = {mp::DIR_OUT, mp::DT_AUDIO};
    pins[VOICE_GATE] = {mp::DIR_IN, mp::DT_FLOAT};
    return pins;
}

// Defaults: enabled, level 1, sustain 1, all times 0 V, linear curves, law A.
struct Rig {
    // When `shared` is given, the instance takes its shared memory from that store rather than
    // from `memory`, so two rigs can see the same tables. With `withMemory` false, the instance
    // gets no shared-memory provider at all.
    explicit Rig(SharedMemory* shared = nullptr, bool withMemory = true) {
        Settings settings;
        settings.sampleRate = kRate;
        settings.blockSize = kBlock;
        // Keeps a log of host calls, which tests read back through instance->calls().
        settings.recordCalls = true;
        if (withMemory) settings.sharedMemory = (shared ? shared : &memory)->gen3Provider();
        instance = std::make_unique<Instance>(envelo(), kClassId, pinLayout(), settings);
        set(ENABLE, 1.0f);
        set(LEVEL, 1.0f);
        set(SUSTAIN, 1.0f);
        for (int32_t p : {ATTACK_SHAPE, DECAY_SHAPE, RELEASE_SHAPE})
            initial(p, LINEAR);
        initial(TIME_LAW, LAW_A);
    }

    // Fills the whole buffer, so the value holds as a constant for every sample of each later
    // block until it is set again.
    void set(int32_t pin, float value) {
        auto buffer = instance->audioBuffer(pin);
        std::fill(buffer.begin(), buffer.end(), value);
    }
    // Sets a value that is in place before the first block. `at` instead queues a change at sample
    // offset `time` of the next run.
    void initial(int32_t pin, int32_t value) { instance->setInitialValue(pin, encodeInt(value)); }
    void at(int32_t time, int32_t pin, int32_t value) {
        instance->queueValue(time, pin, encodeInt(value));
    }
    void atFloat(int32_t time, int32_t pin, float value) {
        instance->queueValue(time, pin, encodeFloat(value));
    }

    // Runs blocks and returns the output samples (a sleeping module's buffer is left as is).
    std::vector<float> run(int32_t blocks) {
        // Each block appends one output buffer, so index k is the k-th sample counted from the
        // first block of this call.
        std::vector<float> out;
        for (int32_t b = 0; b < blocks; ++b) {
            instance->runBlock();
            auto buffer = instance->audioBuffer(OUTPUT);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        return out;
    }

    SharedMemory memory;
    std::unique_ptr<Instance> instance;
};

// The time law: seconds = 2^(V - range offset), a step per sample of 1/rate over it,
// never more than the 1 ms step.
constexpr float kNormal = 10.0f;
// Range offset of the long range: 5 V gives 2^(5 - 6.666666) ≈ 0.315 s, against 2^(5 - 10) =
// 0.03125 s in the normal range.
constexpr float kLong = 6.666666f;

inline float samplePeriod() {
    return 1.0f / kRate;
}
inline float maxStep() {
    // (1/48000) / 0.001 = 1/48, so a full 0..1 ramp at this step takes 48 samples.
    return samplePeriod() / 0.001f;
}
inline float stepForSeconds(float seconds) {
    // For example, 0.03125 s gives (1/48000) / 0.03125 = 1/1500 per sample, a 1500-sample ramp.
    // Any time at or below 1 ms gets the 1/48 step.
    return seconds > 0.001f ? samplePeriod() / seconds : maxStep();
}
inline float secondsFor(float volts, float offset) {
    return static_cast<float>(std::exp2(static_cast<double>(volts - offset)));
}
inline float attackStepFor(float input, float offset) {
    // A buffer value of 0.5 is 5 V. Negative volts read as 0 V, which is 2^-10 s under the normal
    // offset: below 1 ms, so the step is maxStep.
    float volts = input * 10.0f;
    if (volts < 0.0f) volts = 0.0f;
    return stepForSeconds(secondsFor(volts, offset));
}
inline float releaseStepFor(float input, float offset) {
    // Inputs at or below 0.0001 read as 0.0001 (1 mV), which is 2^(0.001 - 10) s under the normal
    // offset, also below 1 ms.
    const float x = input <= 0.0001f ? 0.0001f : input;
    return stepForSeconds(secondsFor(x * 10.0f, offset));
}

// A curve table as the envelope defines it, entries 0..10000 plus a zero guard entry.
inline std::vector<float> curveTable(int32_t curve) {
    // Holds 10001 points at x = i/10000, plus index 10001, which stays 0 so that curveAt can read
    // i + 1 at phase 1.0.
    std::vector<float> t(10002, 0.0f);
    const float halfPi = 1.5707964f;
    for (int32_t i = 0; i <= 10000; ++i) {
        const float x = static_cast<float>(i) * 0.0001f;
        float v = 0.0f;
        // Curve 2 and any index not listed below leave every entry at 0.
        if (curve == 0) {
            const float angle = x * halfPi * 1.27f;
            const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
            v = (x * 2.0f - s) * 0.919f;
        } else if (curve == 1) {
            v = x * 2.0f - static_cast<float>(std::sin(static_cast<double>(x * halfPi)));
        } else if (curve == 3) {
            v = static_cast<float>(std::sin(static_cast<double>(x * halfPi)));
        } else if (curve == 4) {
            const float a = 1.6f * x;
            const float u = ((std::abs(x) + 1.0f) * a) / ((3.0f * x) * a + 1.0f);
            const float b = 1.6f * u;
            v = ((std::abs(u * 0.33333334f) + 1.0f) * (1.89f * u)) / ((3.0f * u) * b + 1.0f);
        } else if (curve == 5) {
            v = static_cast<float>(std::exp(static_cast<double>(4.462f * x - 4.45f))) - 0.0117f;
        } else if (curve == 6) {
            v = static_cast<float>(std::exp(static_cast<double>(11.5f * x - 11.5f)));
        }
        t[static_cast<size_t>(i)] = v;
    }
    return t;
}

inline const char16_t* tableName(int32_t curve) {
    static const char16_t* names[] = {u"Shaper_Exp+",    u"Shaper_Exp",      nullptr,
                                      u"Shaper_Exp_Inv", u"Shaper_Exp_Inv+", u"Shaper_SE_Db",
                                      u"Shaper_SE_Db+"};
    // Index 2 and indices outside 0..6 have no table and yield nullptr.
    return curve >= 0 && curve < 7 ? names[curve] : nullptr;
}

// Curve value at a phase: linear interpolation between the two entries around it; curve 4 is
// doubled, curve 2 is the phase; negatives read as 0.
inline float curveAt(int32_t curve, const std::vector<float>& table, float phase) {
    const float p = std::min(std::max(phase, 0.0f), 1.0f);
    if (curve == 2) return p;
    const float position = p * 10000.0f;
    // Truncation picks the lower entry. For example, phase 0.25005 gives position 2500.5, so i =
    // 2500, f = 0.5, halfway between entries 2500 and 2501. Phase 1.0 gives i = 10000 and f = 0,
    // giving the guard entry zero weight.
    const int32_t i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    const float a = table[static_cast<size_t>(i)];
    const float b = table[static_cast<size_t>(i) + 1];
    float v = a + (b - a) * f;
    if (curve == 4) v = v * 2.0f;
    // Negative values read as 0, for example curve 5 at phase 0, where exp(-4.45) is just under
    // 0.0117.
    return v < 0.0f ? 0.0f : v;
}

} // namespace envelo_test
