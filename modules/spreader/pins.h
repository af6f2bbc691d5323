// Spreader's pin indices, in description order.
#pragma once

#include <cstdint>

namespace spreader {

enum Pin : int32_t {
    kInL = 0,
    kInR = 1,
    kPan = 2,
    kOutL = 3,
    kOutR = 4,
    kStereo = 5,
};

// "Stereo": the sum of the inputs panned, or the pair rotated.
enum Mode : int16_t { kMono = 0, kStereoPair = 1 };

} // namespace spreader
