// The six tables every Varislope instance at one sample rate shares, indexed per millivolt of
// cutoff (entries 0..10000, one element more for the interpolation).
#pragma once

#include <cstdint>

#include "zemofilter/cutoff_tables.h"

namespace varislope {

struct Tables {
    float* volt = nullptr; // "ZEMO-SVF-volt": state-variable frequency coefficient
    float* res = nullptr;  // "ZEMO-SVF-res": its stability limit, indexed by damping
    float* p6 = nullptr;   // "ZEMO-SE-p6": one-pole coefficient exp(−2π·f/SR)
    float* cosa = nullptr; // "ZEMO-SE-AP-COSA": 2·cos(2π·f/SR), the all-pass centre
    float* expa = nullptr; // "ZEMO-SE-AP-EXPA": exp(−π·f/SR), its pole radius
    float* expb = nullptr; // "ZEMO-SE-AP-EXPB": exp(−2π·f/SR), the radius squared
};

struct TableSpec {
    const char* name;
    float* Tables::*member;
};

inline constexpr int32_t TABLE_ELEMENTS = zemofilter::CUTOFF_ELEMENTS;

// In the order the host is asked for them; the last request decides whether all are filled.
inline constexpr TableSpec TABLE_SPECS[6] = {
    {"ZEMO-SVF-volt", &Tables::volt},   {"ZEMO-SVF-res", &Tables::res},
    {"ZEMO-SE-p6", &Tables::p6},        {"ZEMO-SE-AP-COSA", &Tables::cosa},
    {"ZEMO-SE-AP-EXPA", &Tables::expa}, {"ZEMO-SE-AP-EXPB", &Tables::expb},
};

// Single precision in the written order; exp, sin and cos in double. `sampleRate` in hertz.
void fillTables(const Tables& t, float sampleRate);

} // namespace varislope
