// Varislope's pins, in description order: the seven every filter of the family has (In,
// Cutoff, Res, Out, Mode, Voice, SVF Poles), then the switch.
#pragma once

#include "zemofilter/filter_pins.h"

namespace varislope {

using enum zemofilter::FilterPin;

enum Pin : int32_t {
    ON = zemofilter::FILTER_PINS // off 0 mutes and sleeps, on 1
};

inline constexpr const char* MODE_LIST = "None=0,LP=1,HP=2,BP=3,BR=4,Lp6=5,Hp6=6,EQ=7,Allp=8";

} // namespace varislope
