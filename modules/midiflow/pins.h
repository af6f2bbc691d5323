// Midiflow's pin indices, in registration order.
#pragma once

#include <cstdint>

namespace midiflow {

enum Pin : int32_t {
    MIDI_IN,
    VOICE_OUT,
    MODE,
    VOICES,
    ROTATE,
    STEAL,
    NOTES_OFF_EXCEPTION,
    NOTES_OFF_MODE,
    ENABLE,
    CHANNEL,
    SPLIT_OUT,
    VOICE_LOW_NOTE,
    VOICE_HIGH_NOTE,
    SPLIT_LOW_NOTE,
    SPLIT_HIGH_NOTE,
    PIN_COUNT
};

} // namespace midiflow
