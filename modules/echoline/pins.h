// Echoline's pin indices, in description order.
#pragma once

#include <cstdint>

namespace echoline {

enum Pin : int32_t {
    kInput = 0,
    kFeedback = 1,
    kDelayMs = 2,
    kMod = 3,
    kFxGain = 4,
    kPan = 5,
    kResetMemory = 6,
    kStOut = 7,
    kFxOutL = 8,
    kFxOutR = 9,
    kFxMono = 10,
    kOn = 11,
    kSinc = 12,
};

} // namespace echoline
