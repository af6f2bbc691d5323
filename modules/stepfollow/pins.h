// Stepfollow's pin indices, shared by the module, its tests and its benchmark.
#pragma once

namespace stepfollow {

enum Pin : int {
    CLOCK,
    THRESHOLD,
    RESTART,     // a new positive value forces a step (and, by jump mode, a jump)
    GATE_LENGTH, // x 10, multiplies the DUR lane
    STEP_RATE,   // x 10 steps per second
    SHUFFLE_AMOUNT,
    CV_OUT,
    GATE_OUT,
    ACC1_GLIDE_OUT,
    ACC2_GLIDE_OUT,
    SPARE,
    RUN,
    RESTART_STEP, // control entries 60-150 + pattern, below
    PAGE_LOOP_FIRST,
    PAGE_LOOP_LAST,
    PATTERN_LOOP_FIRST,
    PATTERN_LOOP_LAST,
    GATE_MODE,
    PATTERN,    // whose control entries the follower uses
    CV_PATTERN, // the pattern each lane is read from
    GATE_PATTERN,
    ACC1_PATTERN,
    ACC2_PATTERN,
    DURATION_PATTERN,
    SHUFFLE_PATTERN,
    LATE_CLOCK,
    ACC1_OUT,
    ACC2_OUT,
    ACC1_GLIDE_AMOUNT,
    ACC1_RISE,
    ACC1_FALL,
    ACC2_GLIDE_AMOUNT,
    ACC2_RISE,
    ACC2_FALL,
    JUMP_PAGE,
    JUMP_COUNT,
    LIVE_CV, // replaces the CV lane while the sequencer records this step
    PIN_COUNT
};

static_assert(PIN_COUNT == 37);

} // namespace stepfollow
