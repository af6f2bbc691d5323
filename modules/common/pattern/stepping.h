// Moving through a pattern and timing a step's gate: what the sequencer and its followers do
// alike. Positions are a step within the page and a page offset; loop settings come from the
// control block and may hold any 16-bit value, so every read of a lane goes through
// clampStep().
#pragma once

#include <cmath>
#include <cstdint>

#include "pattern/memory.h"

namespace pattern {

struct Position {
    int32_t stepInPage = 1; // 1-16
    int32_t pageOffset = 0; // 0, 16, ..., 240
    int32_t step() const { return clampStep(pageOffset + stepInPage); }
};

// One step on. Past the page loop's last step: the next page; past the pattern loop's last
// page: back to the first.
inline void stepForward(Position& at, const Loop& loop) {
    if (++at.stepInPage > loop.pageLast) {
        at.pageOffset += PAGE_STEPS;
        at.stepInPage = loop.pageFirst;
    }
    if (at.pageOffset > loop.patternLast) {
        at.pageOffset = loop.patternFirst;
        at.stepInPage = loop.pageFirst;
    }
}

inline void stepBackward(Position& at, const Loop& loop) {
    if (--at.stepInPage < loop.pageFirst) {
        at.pageOffset -= PAGE_STEPS;
        at.stepInPage = loop.pageLast;
    }
    if (at.pageOffset < loop.patternFirst) {
        at.pageOffset = loop.patternLast;
        at.stepInPage = loop.pageLast;
    }
}

// To the jump page (or, with jump page -1, onto the pattern loop) at the restart step.
inline void jump(Position& at, bool forward, const Loop& loop) {
    if (loop.jumpPage != -1) {
        at.pageOffset = loop.jumpPage;
    } else if (forward) {
        if (at.pageOffset < loop.patternFirst) at.pageOffset = loop.patternFirst;
    } else if (at.pageOffset > loop.patternLast) {
        at.pageOffset = loop.patternLast;
    }
    at.stepInPage = loop.restartStep;
}

// Whether a jump follows a move, by jump mode: 2 on the advance input, 3 after the counted
// steps, above 3 on the advance input once the steps are counted; always while reset is on.
inline bool jumpDue(int32_t mode, bool advance, int32_t counted, int32_t count, bool reset) {
    return (mode == 2 && advance) || (mode == 3 && counted >= count) ||
           (mode > 3 && advance && counted >= count) || reset;
}

// A sample count that means "not within any run".
inline constexpr int64_t NEVER = int64_t(1) << 62;

// Truncation of a sample count held to what a counter can reach: 0 for counts at or below 0
// and for NaN, NEVER for counts beyond (an infinite step period).
inline int64_t sampleCount(float samples) {
    if (!(samples > 0.0f)) return 0;
    if (samples >= static_cast<float>(NEVER)) return NEVER;
    return static_cast<int64_t>(samples);
}

// Step period in samples from a step rate in tenths of steps per second; a rate of 0 gives an
// infinite period.
inline float stepPeriod(float sampleRate, float rate) {
    return sampleRate / (rate * 10.0f);
}

// Gate modes 0 and 2, while the clock is below the threshold: the gate ends once the rest of the
// step period, scaled by the duration, is under one sample.
inline int64_t gateEndWhileLow(int64_t stepSamples, float period, float duration) {
    return stepSamples + sampleCount((period - static_cast<float>(stepSamples)) * duration);
}

// Other gate modes: the gate lasts `duration` step periods.
inline int64_t gateEndTimed(float duration, float period) {
    return sampleCount(duration * period);
}

} // namespace pattern
