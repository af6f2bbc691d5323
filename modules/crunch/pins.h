// Crunch's pin indices, in description order.
#pragma once

#include <cstdint>

namespace crunch {

enum Pin : int32_t {
    kIn = 0,
    kLevelEg = 1,
    kLevelInput = 2,
    kModIn = 3,
    kMod = 4,
    kBoost = 5,
    kDistortion = 6,
    kBoostDiv = 7,
    kVoice = 8,
    kOut = 9,
    kOver = 10,
};

// "over": the routine of each mode.
enum Mode : int16_t { kPlain = 0, kSoft2 = 1, kHard2 = 2, kSoft4 = 3, kHard4 = 4, kRing2 = 5 };

} // namespace crunch
