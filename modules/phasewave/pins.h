// Phasewave's pins by index: the module, its tests and its benchmark all use these.
#pragma once

#include <cstdint>

namespace phasewave {

enum Pin : int32_t {
    VOLT_IN,
    PHASE_MOD,
    PW_MOD,
    LEVEL,
    GATE,
    OUT,
    SYNC_OUT,
    DELTA_OUT,
    KW_OUT,
    VH_OUT,
    UPDATE_WAVE,
    WAVEFORM,
    GATE_ON,
    VOICE,
    TEST1,
    TEST2,
    TEST3,
    PIN_COUNT
};

} // namespace phasewave
