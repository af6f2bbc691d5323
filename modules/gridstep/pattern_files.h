// Saving, loading and copying patterns: the sequencer's edits of its pattern memory that are not
// made step by step. Host-free: the module resolves the file name and calls in here.
#pragma once

#include <cstdint>

#include "pattern/memory.h"

namespace gridstep {

// The control pins that steer copies and loads.
struct Transfer {
    int32_t fileAction = 0;    // 2 forces a full load
    int32_t loadMode = 0;      // 0 all, 1 one pattern, 2 a step range
    int32_t laneSelect = 0;    // pattern::laneMask
    int32_t sourcePattern = 0; // a file's pattern, or the pattern copied from
    int32_t destPattern = 0;
    int32_t rangeFirst = 1; // inclusive step range
    int32_t rangeLast = 16;
    int32_t sourceOffset = 0; // added to the step on the source side
    int32_t destOffset = 0;
};

// The part of a step range whose steps exist on both sides: i from first to last keeps
// sourceOffset + i and destOffset + i within 1-256; empty (first > last) when none does.
struct StepSpan {
    int32_t first;
    int32_t last;
};
StepSpan stepSpan(const Transfer& t);

// Copies the step range from one pattern to another in the chosen lanes. Patterns outside 0-5
// refuse the copy; steps that would fall outside their pattern are left out.
void copySteps(pattern::Memory& memory, const Transfer& t);

// Writes every lane to a pattern file through the staging block; ".x16" is appended to a name
// without the pattern extension. False when the file cannot be written.
bool savePatterns(pattern::Memory& memory, const char16_t* path);

// Reads a pattern file into the lanes as the transfer says. Only a complete file of either form
// is read; anything else (missing, short, foreign, without the pattern extension) changes no
// lane. `earlier` is the caller's 520-float buffer for the earlier form. False when nothing was
// loaded.
bool loadPatterns(pattern::Memory& memory, const char16_t* path, const Transfer& t, float* earlier);

} // namespace gridstep
