// Syncwave's pins, in description order.
#pragma once

#include <cstdint>

namespace syncwave {

enum Pin : int32_t {
    VOLT_IN,         // pitch, 1 V per octave, 5 V = 440 Hz
    PHASE_MOD,       // phase offset: +10 V none, 0 V half a cycle, −10 V a whole one
    PW_MOD,          // pulse width (Pw) or tri-to-saw morph (TrSw)
    LEVEL,           // above 0 V the oscillator runs
    GATE,            // restart trigger of the gated routines
    SYNC_RP,         // sync crossfade length (6.15 V: 20 samples .. 7.52 V: 4) and follower blend
    SYNC,            // master's "Sync out"
    DELTA_SYNC,      // master's "Delta out"
    KW_IN,           // master's "kw out"
    VH_IN,           // master's "vh out"; 0 means no master
    OUT,             // audio
    SYNC_ON,         // Off 0, On 1: the sync routines
    SYNC_BLT,        // follower blend width in volts: Fade 0 = 0 (off), Fade 1 = 4 .. Fade 4 = 1
    UPDATE_WAVEFORM, // declared only
    WAVEFORM,        // Sine 0, TrSw 1, Saw 2, Tri 3, Pw 4
    GATE_ON,         // Free −1, Voice 0, Gate 1, Gate S 10, Gate M 50, Gate L 150
    VOICE,           // voice activity; a rising edge restarts
    TEST1,           // output gain of the sine slot
    TEST2,           // output gain of the saw slot
    TEST3            // output gain of the tri slot
};

} // namespace syncwave
