// Filtrix's pins, in description order: the seven every filter of the family has.
#pragma once

#include "zemofilter/filter_pins.h"

namespace filtrix {

using enum zemofilter::FilterPin;

inline constexpr const char* MODE_LIST =
    "--=0,NoRes=1,Hq=2,HqM=3,LoM=4,Mg*=5,Mgd*=6,LP18*=7,LP18d*=8,LP18=9,BP18a=10,BP18b=11,"
    "LP12=12,BP12a=13,BP12b=14,LP6=15,BP6a=16,BP6b=17,HP=18,SvLp=19,SvHp=20,SvBp=21,SvBr=22,"
    "LpCS=23,HpCS=24,BpCS=25,RsvLp=26,RsvHp=27,RsvBp=28,RsvBr=29,Synthi*=30,Vcs3*=31";

} // namespace filtrix
