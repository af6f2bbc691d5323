// Ringer's pin indices, in description order. Both signal inputs are named "In".
#pragma once

#include <cstdint>

namespace ringer {

enum Pin : int32_t {
    kInA = 0,
    kInB = 1,
    kOut = 2,
    kLevel = 3,
    kOnA = 4,
    kOnB = 5,
    kOver = 6,
    kVoice = 7,
    kEqA = 8,
    kEqB = 9,
};

// "Over": the product at the base rate or at twice the rate.
enum Mode : int16_t { kRing = 0, kRing2 = 1 };

} // namespace ringer
