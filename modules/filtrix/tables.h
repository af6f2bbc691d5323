// The fourteen cutoff-, damping- and tanh-indexed tables every Filtrix instance at one sample
// rate shares. Index i of a cutoff table stands for a "Cutoff" buffer value of i / 10000
// (i millivolts); readers interpolate between i and i + 1, so each table is requested one
// element longer than it is filled and the top element stays as the host created it.
#pragma once

#include <cstdint>

#include "zemofilter/cutoff_tables.h"

namespace filtrix {

inline constexpr int32_t kPitchLast = 10550;      // entries 0..10550
inline constexpr int32_t kThreeStageLast = 10400; // entries 0..10400
inline constexpr int32_t kTanhLast = 20000;       // tanh(-1) .. tanh(+1)
inline constexpr int32_t kSvLast = zemofilter::CUTOFF_LAST;

// Elements requested from the host: the filled entries plus the interpolation guard.
inline constexpr int32_t requested(int32_t last) {
    return last + 2;
}

struct Tables {
    // pitch group
    float* ok0 = nullptr;    // "CS-ok0-pitch": one-pole pole coefficient, base rate
    float* ok0x2 = nullptr;  // "CS-ok0_2-pitch": the same at twice the rate
    float* os0 = nullptr;    // "CS-os0-pitch": feedback scale of Hq, HqM
    float* oslo0 = nullptr;  // "CS-oslo0-pitch": feedback scale of Mg*, Mgd*
    float* oslo1 = nullptr;  // "CS-oslo1-pitch": feedback scale of Synthi*, Vcs3*
    float* ohp = nullptr;    // "CS-ohp-pitch": high-pass pole coefficient
    float* osloo1 = nullptr; // "CS-osloo1-pitch": feedback scale of LoM
    float* tanh = nullptr;   // "CS-o_Tanh"
    // state-variable group
    float* svVolt = nullptr; // "CS-ZEMO-SV-volt": frequency coefficient
    float* svRes = nullptr;  // "CS-ZEMO-SV-res": its stability limit, indexed by damping
    // three-stage group
    float* ok18 = nullptr;   // "CS-ok0_18_b"
    float* or18 = nullptr;   // "CS-or0_18_b"
    float* ok18x2 = nullptr; // "CS-ok0_18_bo"
    float* or18x2 = nullptr; // "CS-or0_18_bo"
};

struct TableSpec {
    const char* name;
    int32_t elements;
    float* Tables::*member;
};

// In the order the host is asked for them; each group is filled when its first request is new.
inline constexpr TableSpec kTableSpecs[14] = {
    {"CS-ok0-pitch", requested(kPitchLast), &Tables::ok0},
    {"CS-ok0_2-pitch", requested(kPitchLast), &Tables::ok0x2},
    {"CS-os0-pitch", requested(kPitchLast), &Tables::os0},
    {"CS-oslo0-pitch", requested(kPitchLast), &Tables::oslo0},
    {"CS-oslo1-pitch", requested(kPitchLast), &Tables::oslo1},
    {"CS-ohp-pitch", requested(kPitchLast), &Tables::ohp},
    {"CS-osloo1-pitch", requested(kPitchLast), &Tables::osloo1},
    {"CS-o_Tanh", requested(kTanhLast), &Tables::tanh},
    {"CS-ZEMO-SV-volt", requested(kSvLast), &Tables::svVolt},
    {"CS-ZEMO-SV-res", requested(kSvLast), &Tables::svRes},
    {"CS-ok0_18_b", requested(kThreeStageLast), &Tables::ok18},
    {"CS-or0_18_b", requested(kThreeStageLast), &Tables::or18},
    {"CS-ok0_18_bo", requested(kThreeStageLast), &Tables::ok18x2},
    {"CS-or0_18_bo", requested(kThreeStageLast), &Tables::or18x2},
};
inline constexpr int kPitchGroupFirst = 0, kTanhIndex = 7, kSvGroupFirst = 8, kThreeStageFirst = 10;

// Single-precision arithmetic in the written order; exp2, exp, sin and tanh in double, stored
// as float. `sampleRate` in hertz.
void fillPitchGroup(const Tables& t, float sampleRate);
void fillThreeStageGroup(const Tables& t, float sampleRate);
void fillTanh(float* table);
void fillStateVariableGroup(const Tables& t, float sampleRate);

} // namespace filtrix
