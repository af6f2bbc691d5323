// Purewave's pins, in description order.
#pragma once

#include <cstdint>

namespace purewave {

enum Pin : int32_t {
    VOLT_IN,     // pitch, 1 V per octave, 5 V = 440 Hz
    LEVEL,       // above 0 V the oscillator runs
    GATE,        // restart trigger of the gated routine
    OUT,         // audio, the sine slot inverted
    UPDATE_WAVE, // declared only
    GATE_ON,     // Free −1, Voice 0, Gate 1, Gate S 10, Gate M 50, Gate L 150
    VOICE,       // voice activity; a rising edge restarts
    TEST1        // output gain
};

} // namespace purewave
