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

// What a step reads from the control block: the pattern's loop and gate mode and the
// sequencer's switches. Read once per process call; they change between calls.
struct StepSettings {
    StepSettings(const Memory& memory, int32_t p)
        : loop(memory.loop(p)), gateMode(memory.patternEntry(ctrl::GATE_MODE, p)),
          hold(memory.entry(ctrl::HOLD) != 0), reset(memory.entry(ctrl::RESET) == 1),
          forward(memory.entry(ctrl::DIRECTION) == ctrl::DIRECTION_FORWARD),
          moves(forward || memory.entry(ctrl::DIRECTION) == ctrl::DIRECTION_BACKWARD),
          jumpSwitch(memory.entry(ctrl::JUMP) == 1), jumpMode(memory.entry(ctrl::JUMP_MODE)) {}

    Loop loop;
    int32_t gateMode;
    bool hold;       // no clocked steps
    bool reset;      // every sample a step (and a jump)
    bool forward;    // direction 2
    bool moves;      // direction 2 or 0; others stay on the step
    bool jumpSwitch; // with hold: back to the jump target
    int32_t jumpMode;
    // Gate modes 0 and 2 end the gate while the clock is low; the others after a time.
    bool endsWhileLow() const { return gateMode == 0 || gateMode == 2; }
};

// One step on while playing, then a jump when the jump mode asks for one; `counted` counts the
// steps since the last jump, up to `countLimit`.
inline void advancePlaying(Position& at, const StepSettings& s, bool advanceInput, int32_t& counted,
                           int32_t countLimit) {
    if (s.forward)
        stepForward(at, s.loop);
    else
        stepBackward(at, s.loop);
    if (jumpDue(s.jumpMode, advanceInput, counted, s.loop.jumpCount, s.reset)) {
        counted = 0;
        jump(at, s.forward, s.loop);
    }
    if (counted < countLimit) ++counted;
}

// One step on while recording; the reset switch returns to the loop's start instead of jumping.
inline void advanceRecording(Position& at, const StepSettings& s) {
    if (s.forward)
        stepForward(at, s.loop);
    else
        stepBackward(at, s.loop);
    if (s.reset) {
        at.pageOffset = s.forward ? s.loop.patternFirst : s.loop.patternLast;
        at.stepInPage = s.forward ? s.loop.pageFirst : s.loop.pageLast;
    }
}

// A step's gate from its start to its end by the gate mode.
struct StepGate {
    bool active = false;  // a step runs: in gate modes 2 and 3 no clock edge starts another
    int64_t samples = -1; // since the step started; -1 when none runs
    bool endKnown = false;
    int64_t end = 0;
    float on = 0.0f;
    float value = 0.0f;    // the step's GATE: 2 ties it to the next
    float level = 0.0f;    // the value, at most 1
    float period = 0.0f;   // step period in samples
    float duration = 0.0f; // gate length in step periods

    // No step: the next clock edge may start one.
    void idle() {
        active = false;
        samples = -1;
        endKnown = false;
    }

    void start(float gateValue, float stepPeriod, float durationFactor) {
        active = true;
        samples = 0;
        value = gateValue;
        level = gateValue < 1.0f ? gateValue : 1.0f;
        period = stepPeriod;
        duration = durationFactor > 0.0f ? durationFactor : 0.0f;
        on = 1.0f;
    }

    // Before a sample: in gate modes below 2 a clock edge may start a step at any time.
    void freeInModesBelowTwo(int32_t mode) {
        if (mode < 2) active = false;
    }
    // Whether the (mixed) clock rising through the threshold starts a step now.
    bool clockDue(float previous, float threshold, float mix) const {
        return previous < threshold && threshold <= mix && !active;
    }

    // After the step start of a sample: counts the sample and ends the gate by the mode's
    // rule; `low` is the clock below the threshold, `durationNow` the gate length at this
    // sample. True when the gate ended here.
    bool endByMode(const StepSettings& s, bool low, float durationNow) {
        if (samples >= 0) ++samples;
        if (s.gateMode < 2) active = true;
        if (s.endsWhileLow()) {
            endKnown = false;
            if (low && active) {
                duration = durationNow;
                end = gateEndWhileLow(samples, period, duration);
                endKnown = true;
            }
        } else {
            end = gateEndTimed(duration, period);
            endKnown = true;
        }
        return endIfDue();
    }

    // Recording: the gate ends when the clock goes below 0.
    bool endWhenNegative(float clock) {
        if (samples >= 0) ++samples;
        endKnown = clock < 0.0f;
        if (endKnown) end = samples;
        return endIfDue();
    }

    float output() const { return on * level; }

  private:
    bool endIfDue() {
        if (!(samples >= end && active && endKnown)) return false;
        active = false;
        samples = -1;
        if (value != GATE_TIE) on = 0.0f;
        return true;
    }
};

} // namespace pattern
