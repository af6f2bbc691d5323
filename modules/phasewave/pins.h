// Phasewave's pins, in description order.
#pragma once

#include <cstdint>

namespace phasewave {

enum Pin : int32_t {
    VOLT_IN,     // pitch, 1 V per octave, 5 V = 440 Hz
    PHASE_MOD,   // phase offset: +10 V none, 0 V half a cycle, −10 V a whole one
    PW_MOD,      // pulse width (Pw) or tri-to-saw morph (TrSw)
    LEVEL,       // above 0 V the oscillator runs
    GATE,        // restart trigger of the gated routines
    OUT,         // audio
    SYNC_OUT,    // phase after a wrap in this sample, else 0 (table samples)
    DELTA_OUT,   // phase increment (table samples per sample)
    KW_OUT,      // zone weight toward the upper zone
    VH_OUT,      // table index of the lower zone's first sample
    UPDATE_WAVE, // declared only
    WAVEFORM,    // Sine 0, TrSw 1, Saw 2, Tri 3, Pw 4
    GATE_ON,     // Free −1, Voice 0, Gate 1, Gate S 10, Gate M 50, Gate L 150
    VOICE,       // voice activity; a rising edge restarts
    TEST1,       // output gain of the sine slot
    TEST2,       // output gain of the saw slot
    TEST3        // output gain of the tri slot
};

} // namespace phasewave
