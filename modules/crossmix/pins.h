// Crossmix's pin indices, in description order: the common input, twelve inputs, their twelve
// products, the switch.
#pragma once

#include <cstdint>

namespace crossmix {

inline constexpr int32_t kChannels = 12;

enum Pin : int32_t {
    kCommon = 0,
    kIn1 = 1,                 // In1 .. In12 are kIn1 + k
    kOut1 = kIn1 + kChannels, // 13: OUT1 .. OUT12 are kOut1 + k (the second is "OTU2")
    kOn = kOut1 + kChannels,  // 25
};

} // namespace crossmix
