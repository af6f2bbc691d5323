// Noteswitch's pin indices, in registration order.
#pragma once

#include <cstdint>

namespace noteswitch {

enum Pin : int32_t { MIDI_IN, MIDI_OUT, CHANNEL, ON, PIN_COUNT };

} // namespace noteswitch
