// Progsend's processor pin indices, in registration order.
#pragma once

#include <cstdint>

namespace progsend {

enum Pin : int32_t { PROGRAM, INIT_SIGNAL, INIT_TIME, INIT_OUT, MIDI_IN, INIT_MODE, PIN_COUNT };

enum Mode : int32_t { ONCE_AFTER_START, EACH_PROGRAM_CHANGE, UNTIL_NEXT_NOTE };

} // namespace progsend
