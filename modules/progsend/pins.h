// Progsend's pin indices, in registration order: the processor's and its editor's.
#pragma once

#include <cstdint>

namespace progsend {

enum Pin : int32_t { PROGRAM, INIT_SIGNAL, INIT_TIME, INIT_OUT, MIDI_IN, INIT_MODE, PIN_COUNT };

enum EditorPin : int32_t {
    EDITOR_PROGRAM_OUT, // the program number handed on
    EDITOR_PROGRAM_IN,  // a program number arriving: relayed to Program Out when it differs
    EDITOR_PIN_COUNT
};

enum Mode : int32_t { ONCE_AFTER_START, EACH_PROGRAM_CHANGE, UNTIL_NEXT_NOTE };

} // namespace progsend
