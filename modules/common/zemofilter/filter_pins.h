// The first seven pins of every filter of the family, in description order; a filter's own pins
// follow from FILTER_PINS on.
#pragma once

#include <cstdint>

namespace zemofilter {

enum FilterPin : int32_t {
    IN,     // audio
    CUTOFF, // 0..10 V, one octave per volt
    RES,    // 0..10 V
    OUT,    // audio
    MODE,   // the filter's mode list
    VOICE,  // a rise through 0 V restarts the filter from zeroed registers
    POLES,  // "SVF Poles": 0 V the first filter's output, 10 V the cascade's
    FILTER_PINS
};

} // namespace zemofilter
