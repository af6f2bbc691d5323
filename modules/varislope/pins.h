// Varislope's pins, in description order.
#pragma once

#include <cstdint>

namespace varislope {

enum Pin : int32_t {
    IN,     // audio
    CUTOFF, // 0..10 V, one octave per volt (13.75 Hz to 14.08 kHz)
    RES,    // 0..10 V
    OUT,    // audio
    MODE,   // None 0, LP 1, HP 2, BP 3, BR 4, Lp6 5, Hp6 6, EQ 7, Allp 8
    VOICE,  // a rise through 0 V restarts the filter from silence
    POLES,  // "SVF Poles": 0 V the first filter's output, 10 V the cascade's
    ON      // off 0 mutes and sleeps, on 1
};

inline constexpr const char* MODE_LIST = "None=0,LP=1,HP=2,BP=3,BR=4,Lp6=5,Hp6=6,EQ=7,Allp=8";

} // namespace varislope
