// Reads of the host-shared lookup tables: limits that keep an index inside a table (NaN
// included), and linear interpolation between neighbouring entries.
#pragma once

#include <cstdint>

namespace tables {

// NaN and values below `lo` give lo, values above `hi` give hi.
inline float limitIndex(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Linear read at x (already scaled to entries, 0 ≤ x ≤ the last filled entry). At the last
// entry the spare one above it is read with weight 0: hosts create tables zero-filled.
inline float readAt(const float* table, float x) {
    const int32_t j = static_cast<int32_t>(x);
    const float a = table[j];
    return a + (table[j + 1] - a) * (x - static_cast<float>(j));
}

} // namespace tables
