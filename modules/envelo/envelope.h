// The envelope itself, free of host types: state, time law, and the per-sample stage loops.
//
// A start routine walks fade -> delay -> attack -> decay -> sustain; a stage that ends in a
// sample hands the rest of that sample to the next one. Each stage has its own loop, compiled
// per time law and curve shape, so the sample loops never test the stage or the curve index.
// The release is a routine of its own.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "curves.h"

namespace envelo {

enum Stage : int16_t { kIdle = 0, kFade = 1, kDelay = 2, kAttack = 3, kDecay = 4, kSustain = 5 };

// Law A: every stage takes its full time. Law B: the phase step is scaled by the stage's span,
// so a short span moves proportionally slower along its curve.
enum class Law { A, B };

inline constexpr float kNormalRange = 10.0f;
inline constexpr float kLongRange = 6.666666f; // just below 20/3: 10 V gives 10.08 s
inline constexpr float kCacheNudge = 0.0001f;  // cached inputs offset by this force a recompute

// Stage time in seconds from a control voltage: each volt doubles it. No upper clamp; a time
// beyond single range becomes infinite (the stage then stands still).
inline float stageSeconds(float volts, float rangeOffset) {
    const double t = std::pow(2.0, static_cast<double>(volts - rangeOffset));
    return t > static_cast<double>(FLT_MAX) ? INFINITY : static_cast<float>(t);
}

// Attack and decay inputs: buffer units, 0.1 = 1 V; negative (and NaN) voltages read as 0 V.
inline float attackVolts(float x) {
    const float v = 10.0f * x;
    return v >= 0.0f ? v : 0.0f;
}

// Release input raised to 0.0001 (NaN included), so the hold fade below never divides by 0.
inline float releaseInput(float x) {
    return x > 0.0001f ? x : 0.0001f;
}

// One sample of a stage's motion; kept in registers by the loops.
struct Motion {
    float level;
    float phase;
};

// Fade: false once the level is below one step (it is then set to 0).
inline bool fadeSample(Motion& m, float fadeStep) {
    if (m.level >= fadeStep) {
        m.level -= fadeStep;
        return true;
    }
    m.level = 0.0f;
    return false;
}

// Attack: false once the level has reached 1. `step` is the phase step of the law.
template <Shape S>
inline bool attackSample(Motion& m, const float* table, float step, float offset, float span) {
    m.phase += step;
    m.level = offset + span * curveValue<S>(table, m.phase, m.level);
    return !(m.level >= 1.0f);
}

// Decay: false when the sustain level is reached (law A: the end of the curve).
template <Law L, Shape S>
inline bool decaySample(Motion& m, const float* table, float step, float sustain, float span) {
    if constexpr (L == Law::A) {
        if (!(m.phase >= step)) {
            m.level = sustain;
            return false;
        }
    } else {
        if (!(m.level > sustain)) {
            m.level = sustain;
            return false;
        }
    }
    m.phase -= step;
    m.level = sustain + span * curveValue<S>(table, m.phase, m.level);
    return true;
}

// Release: false for a silent sample (level and phase 0).
template <Law L, Shape S>
inline bool releaseSample(Motion& m, const float* table, float threshold, float step, float start) {
    if constexpr (L == Law::A) {
        if (!(m.phase >= threshold)) {
            m.level = 0.0f;
            m.phase = 0.0f;
            return false;
        }
    } else {
        if (m.level <= 0.0f) {
            m.level = 0.0f;
            m.phase = 0.0f;
            return false;
        }
    }
    m.phase -= step;
    m.level = start * curveValue<S>(table, m.phase, m.level);
    return true;
}

class Envelope {
  public:
    // Sample-rate constants and the idle state.
    void open(float sampleRate);

    // The time law at a call's first sample (buffer units); recomputes only what changed.
    void refreshTimes(float attack, float decay, float sustainIn, float release);

    // Gate start at level `level`; delay, attack shape and ranges as the pins give them.
    void start(bool fromZero, int32_t attackShape, bool attackLong, bool decayLong, float attack,
               float decay, float sustainIn);
    void beginRelease(int32_t releaseShape, bool releaseLong, float release);
    void setHold(bool hold);
    // Range pins: any nonzero value selects the long range until the next gate start or
    // release, which test for exactly 1.
    void setAttackRange(bool isLong) { attackRange = isLong ? kLongRange : kNormalRange; }
    void setDecayRange(bool isLong) { decayRange = isLong ? kLongRange : kNormalRange; }
    void setReleaseRange(bool isLong) { releaseRange = isLong ? kLongRange : kNormalRange; }
    // Voice gate rise: restart the current stage from zero.
    void zero() {
        level = 0.0f;
        phase = 0.0f;
    }

    // Sample loops: out[n] = level (before the sample's update) x gain[n].
    template <Law L>
    void runStart(float* out, const float* gain, const float* delay, int32_t count,
                  int32_t decayShape);
    template <Law L> void runRelease(float* out, const float* gain, int32_t count);
    void runSilence(float* out, int32_t count);

    // After a release call of `count` samples: true once the whole call was silent.
    bool releaseFinished(int32_t count);

    float getLevel() const { return level; }

    // Curve tables by index; null for the linear curve.
    float* tables[kCurveCount] = {};

  private:
    template <Law L>
    int32_t fadeLoop(float* out, const float* gain, const float* delay, int32_t n, int32_t end,
                     int32_t decayShape);
    template <Law L>
    int32_t delayLoop(float* out, const float* gain, const float* delay, int32_t n, int32_t end,
                      int32_t decayShape);
    template <Law L, Shape S>
    int32_t attackLoop(float* out, const float* gain, int32_t n, int32_t end, int32_t decayShape);
    template <Law L, Shape S>
    int32_t decayLoop(float* out, const float* gain, int32_t n, int32_t end);
    int32_t steadyLoop(float* out, const float* gain, int32_t n, int32_t end);
    template <Law L, Shape S> void releaseLoop(float* out, const float* gain, int32_t count);
    // The rest of a sample whose stage has just ended: the following stages run at once.
    template <Law L> void continueSample(float delaySample, int32_t decayShape);
    void endAttack(int32_t decayShape);
    template <Law L> float decayPhaseStep() const;
    const float* tableOf(int32_t curve) const;

    float stepOf(float seconds) const {
        return seconds > minTime ? samplePeriod / seconds : maxStep;
    }

    float level = 0.0f;
    float phase = 0.0f;
    int16_t stage = kIdle;
    int16_t shapeIndex = 0;
    float attackOffset = 0.0f;
    float attackSpan = 1.0f;
    float sustain = 0.0f;
    float decaySpan = 1.0f;
    float releaseStart = 0.0f;
    float releaseAdvance = 1.0f;
    float fadeStep = 0.0f;
    float delayCount = 0.0f;
    int32_t silentCount = 0;
    bool releaseDone = false;

    float lastAttack = -0.0001f;
    float lastDecay = -0.0001f;
    float lastSustain = -0.0001f;
    float lastRelease = -0.0001f;
    float attackTime = 0.0f;
    float decayTime = 0.0f;
    float releaseTime = 0.0f;
    float attackStep = 0.0f;
    float decayStep = 0.0f;
    float releaseStep = 0.0f;
    float attackRange = kNormalRange;
    float decayRange = kNormalRange;
    float releaseRange = kLongRange;

    float samplePeriod = 0.0f;
    float maxStep = 0.0f;
    float holdFadeScale = 0.0f;
    float delayScale = 0.0f;
    float minTime = 0.001f;
};

} // namespace envelo
