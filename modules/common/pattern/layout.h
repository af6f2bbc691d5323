// The pattern memory of the step sequencer and its followers: six lanes of six patterns, a
// staging block laid out like a pattern file, and a control block of 16-bit entries through
// which the sequencer hands its settings to the followers and the followers their positions
// back. Host-free: the modules, the pattern tool and the tests share these numbers.
#pragma once

#include <cmath>
#include <cstdint>

namespace pattern {

inline constexpr int32_t PATTERNS = 6;
inline constexpr int32_t SLOTS = 260; // per pattern: slot 0 and 257-259 are not steps
inline constexpr int32_t STEPS = 256; // 16 pages of 16 steps
inline constexpr int32_t PAGE_STEPS = 16;
inline constexpr int32_t LAST_PAGE_OFFSET = STEPS - PAGE_STEPS;
inline constexpr int32_t LANE_FLOATS = PATTERNS * SLOTS;         // 1560
inline constexpr int32_t STAGING_FLOATS = LANE_FLOATS * 6;       // 9360, the pattern file
inline constexpr int32_t CONTROL_ELEMENTS = 128;                 // 4-byte elements
inline constexpr int32_t CONTROL_ENTRIES = CONTROL_ELEMENTS * 2; // 16-bit entries
inline constexpr int32_t EARLIER_FLOATS = 2 * SLOTS;             // 520: one CV and one GATE pattern
inline constexpr float FILE_MARKER = 2.0f;                       // staging index 0

// Lanes in file order.
enum Lane : int32_t { CV, GATE, ACC1, ACC2, DUR, RND, LANES };

// GATE lane values.
inline constexpr float GATE_OFF = 0.0f;
inline constexpr float GATE_ON = 1.0f;
inline constexpr float GATE_TIE = 2.0f; // the gate stays on into the next step

// What a lane keeps of a value written into it: non-finite values become 0, so that no
// recording, edit or file can leave a lane that plays NaN or infinity.
inline float laneValue(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// Slot of step s (1-256) of pattern p (0-5) in a lane.
constexpr int32_t slot(int32_t p, int32_t s) {
    return p * SLOTS + s;
}
// Index of a slot of pattern p of lane L in the staging block and in a pattern file.
constexpr int32_t stagingIndex(int32_t p, int32_t lane, int32_t s) {
    return p * LANE_FLOATS + lane * SLOTS + s;
}

constexpr int32_t clampInt(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// Pattern numbers from pins and from the control block are held to 0-5.
constexpr int32_t clampPattern(int32_t p) {
    return clampInt(p, 0, PATTERNS - 1);
}
constexpr int32_t clampStep(int32_t s) {
    return clampInt(s, 1, STEPS);
}
// A page offset used to address the steps of a page: 0-240.
constexpr int32_t clampPageOffset(int32_t offset) {
    return clampInt(offset, 0, LAST_PAGE_OFFSET);
}

// Lanes a lane selection value picks, one bit per Lane: 0 all, 1 CV, 2 GATE, 3 ACC1, 4 ACC2,
// 5 ACC1 and ACC2, 6 DUR, 7 RND; any other value picks none.
constexpr uint32_t laneMask(int32_t selection) {
    switch (selection) {
    case 0:
        return (1u << LANES) - 1u;
    case 1:
        return 1u << CV;
    case 2:
        return 1u << GATE;
    case 3:
        return 1u << ACC1;
    case 4:
        return 1u << ACC2;
    case 5:
        return (1u << ACC1) | (1u << ACC2);
    case 6:
        return 1u << DUR;
    case 7:
        return 1u << RND;
    default:
        return 0u;
    }
}

// Values an earlier-form file gives the lanes it does not hold.
inline constexpr float EARLIER_ACC = 0.0f;
inline constexpr float EARLIER_DUR = 1.0f;
inline constexpr float EARLIER_RND = 0.0f;

// Pattern files come in two complete forms, told apart by their size and first float; anything
// else is foreign and loads nothing.
enum class FileForm { Current, Earlier, Foreign };
constexpr FileForm fileForm(long long bytes, float first) {
    if (bytes == static_cast<long long>(STAGING_FLOATS) * 4 && first == FILE_MARKER)
        return FileForm::Current;
    if (bytes == static_cast<long long>(EARLIER_FLOATS) * 4 && first != FILE_MARKER)
        return FileForm::Earlier;
    return FileForm::Foreign;
}

// A name has the pattern extension when it is longer than 7 characters and its fourth-, third-
// and second-last characters are '.', 'x' or 'X', and '1' (the last one is not looked at).
template <class Char> constexpr bool hasPatternExtension(const Char* name, int32_t length) {
    if (length <= 7) return false;
    const Char* end = name + length;
    return end[-4] == Char('.') && (end[-3] == Char('x') || end[-3] == Char('X')) &&
           end[-2] == Char('1');
}

// Control block entries.
namespace ctrl {
inline constexpr int32_t RECORD = 0;       // record switch
inline constexpr int32_t RECORD_STEP = 0;  // + 1-16: record enable of steps 1-16 of the page
inline constexpr int32_t GATE_BUTTON = 16; // + 1-16: gate buttons
inline constexpr int32_t RUN = 33;
inline constexpr int32_t PATTERN = 34; // the sequencer's current pattern
inline constexpr int32_t RESET = 35;
inline constexpr int32_t DIRECTION = 36; // 2 forward, 0 backward, other values hold
inline constexpr int32_t JUMP = 37;
inline constexpr int32_t GLIDE_MODE_1 = 38; // accent glide modes, read by the followers
inline constexpr int32_t GLIDE_MODE_2 = 39;
inline constexpr int32_t COPY_TRIGGER = 41;
inline constexpr int32_t SOURCE_OFFSET = 42;
inline constexpr int32_t DEST_OFFSET = 43;
inline constexpr int32_t FILE_ACTION = 44;
inline constexpr int32_t FILE_TRIGGER = 45;
inline constexpr int32_t HOLD = 46; // non-zero: no clocked stepping
inline constexpr int32_t SOURCE_PATTERN = 47;
inline constexpr int32_t DEST_PATTERN = 48;
inline constexpr int32_t JUMP_MODE = 49;
// Per-pattern tables: entry base + p.
inline constexpr int32_t FOLLOWER_PLAYING = 50;
inline constexpr int32_t RESTART_STEP = 60; // step within the page after a jump
inline constexpr int32_t PAGE_FIRST = 70;   // page loop, steps within the page
inline constexpr int32_t PAGE_LAST = 80;
inline constexpr int32_t PATTERN_FIRST = 90; // pattern loop, page offsets
inline constexpr int32_t PATTERN_LAST = 100;
inline constexpr int32_t GATE_MODE = 110;
inline constexpr int32_t FOLLOWER_STEP = 120;
inline constexpr int32_t FOLLOWER_PAGE = 130;
inline constexpr int32_t JUMP_PAGE = 140; // -1: stay on the current page
inline constexpr int32_t JUMP_COUNT = 150;

inline constexpr int32_t DIRECTION_FORWARD = 2;
inline constexpr int32_t DIRECTION_BACKWARD = 0;
} // namespace ctrl

} // namespace pattern
