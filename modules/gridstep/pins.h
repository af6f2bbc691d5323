// Gridstep's pin indices, shared by the module, its tests and its benchmark.
#pragma once

namespace gridstep {

enum Pin : int {
    SPARE_BLOB_OUT,
    PAGE_VIEW_OUT, // 128 floats for the editor
    PAGE_EDIT_IN,  // 128 floats from the editor
    RECORD_CV_IN,
    CLOCK_IN,
    THRESHOLD_IN,
    ADVANCE_IN,
    GATE_SCALE_IN,
    RATE_IN,
    RANDOM_AMOUNT_IN,
    CV_OUT,
    GATE_OUT,
    AUX_OUT_1,
    AUX_OUT_2,
    LANE_SELECT,
    PATTERN,
    RECORD_SWITCH,
    RECORD_STEP_1,                      // 17-32: record enable of steps 1-16 of the page
    GATE_BUTTON_1 = RECORD_STEP_1 + 16, // 33-48
    RUN_SWITCH = GATE_BUTTON_1 + 16,    // 49
    UNUSED_50,
    RESET_SWITCH,
    DIRECTION,
    UNUSED_53,
    UNUSED_54,
    UNUSED_55,
    UNUSED_56,
    COPY_TRIGGER,
    SOURCE_OFFSET,
    DEST_OFFSET,
    FILE_NAME,
    FILE_ACTION,
    FILE_TRIGGER,
    GATE_MODE,
    SOURCE_PATTERN,
    DEST_PATTERN,
    AUTO_LOAD,
    ALT_CLOCK_IN,
    RANGE_FIRST,
    RANGE_LAST,
    TRANSPOSE_IN,
    RECORD_SOURCE,
    RESTORE_SWITCH,
    AUX_OUT_3,
    AUX_OUT_4,
    UNUSED_75, // 75-80: audio, not read
    UNUSED_81 = UNUSED_75 + 6,
    LOAD_MODE,
    JUMP_MODE,
    HOLD_SWITCH,
    JUMP_SWITCH,
    GLIDE_MODE_1, // 86, 87: only handed to the followers
    GLIDE_MODE_2,
    PIN_COUNT
};

static_assert(RUN_SWITCH == 49 && FILE_NAME == 60 && ALT_CLOCK_IN == 67 && AUX_OUT_4 == 74 &&
              LOAD_MODE == 82 && PIN_COUNT == 88);

// Page view and page edit blobs: 128 floats.
inline constexpr int PAGE_BLOB_FLOATS = 128;

// The editor's pins. Editor pin EDITOR_PAGE + i shows page-view float i (i = 0-81); editor pin
// EDITOR_ACC1_1 + j is page-edit float 1 + j (j = 0-63).
enum EditorPin : int {
    EDITOR_SPARE,                        // blob, not used
    EDITOR_PAGE_VIEW,                    // blob, bound to PAGE_VIEW_OUT
    EDITOR_PAGE_EDIT,                    // blob, bound to PAGE_EDIT_IN: the last page edit sent
    EDITOR_PAGE,                         // float: the page number 1-16
    EDITOR_LIGHT_1,                      // 4-19: brightness of steps 1-16
    EDITOR_NOTE = EDITOR_LIGHT_1 + 16,   // 20: the note display value
    EDITOR_ACC1_1,                       // 21-36: the step controls, ACC1 of steps 1-16,
    EDITOR_ACC2_1 = EDITOR_ACC1_1 + 16,  // 37-52: ACC2,
    EDITOR_DUR_1 = EDITOR_ACC2_1 + 16,   // 53-68: DUR,
    EDITOR_RND_1 = EDITOR_DUR_1 + 16,    // 69-84: RND
    EDITOR_PIN_COUNT = EDITOR_RND_1 + 16 // 85
};

inline constexpr int EDITOR_SHOWN_FLOATS = EDITOR_PIN_COUNT - EDITOR_PAGE;  // 82
inline constexpr int EDITOR_EDIT_FLOATS = EDITOR_PIN_COUNT - EDITOR_ACC1_1; // 64

} // namespace gridstep
