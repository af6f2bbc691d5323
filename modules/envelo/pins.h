// Envelo's pins by index: the module, its tests and its benchmark all use these.
#pragma once

#include <cstdint>

namespace envelo {

enum Pin : int32_t {
    ENABLE,
    ATTACK,
    DECAY,
    SUSTAIN,
    RELEASE,
    LEVEL,
    ATTACK_SHAPE,
    DECAY_SHAPE,
    RELEASE_SHAPE,
    OUTPUT,
    RESTART_FROM_ZERO,
    ATTACK_RANGE,
    DECAY_RANGE,
    RELEASE_RANGE,
    DELAY,
    GATE,
    VOICE_GATE,
    TIME_LAW,
    HOLD_RELEASE,
    PIN_COUNT
};

} // namespace envelo
