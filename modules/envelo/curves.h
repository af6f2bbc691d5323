// The seven curve shapes an envelope stage can follow, and the lookup every stage uses.
//
// Six shapes are tables of 10001 points over the phase 0..1 (one point per 0.0001), shared by
// all instances through host memory; shape 2 is the phase itself. The lookup is host-free.
#pragma once

#include <cstdint>

namespace envelo {

inline constexpr int32_t kCurveCount = 7;
inline constexpr int32_t kLinearCurve = 2;
inline constexpr int32_t kDoubledCurve = 4; // its table ends near 0.5
inline constexpr int32_t kTablePoints = 10001;
// One float more than the points: phase 1.0 reads the entry after the last with weight 0.
inline constexpr int32_t kTableFloats = 10002;
inline constexpr float kPointsPerUnit = 10000.0f;

// Host-shared block name of a curve's table; null for the linear curve and unknown indices.
const char16_t* curveTableName(int32_t curve);

// Entries 0..10000 of a curve's table: x = i · 0.0001 and every product in single precision,
// sine and exponential in double precision stored as single.
void fillCurveTable(int32_t curve, float* table);

// How a curve index reads: a plain table, the doubled table of curve 4, the phase itself, or
// (any index outside 0..6) no lookup at all, the previous level standing in.
enum class Shape { Table, DoubledTable, Linear, Previous };

inline Shape shapeOf(int32_t curve) {
    if (curve == kLinearCurve) return Shape::Linear;
    if (curve == kDoubledCurve) return Shape::DoubledTable;
    if (curve >= 0 && curve < kCurveCount) return Shape::Table;
    return Shape::Previous;
}

// Calls f.template operator()<S>() with the curve's Shape as a constant, so stage loops are
// compiled once per shape instead of testing the index every sample.
template <class F> decltype(auto) withShape(int32_t curve, F&& f) {
    switch (shapeOf(curve)) {
    case Shape::Table:
        return f.template operator()<Shape::Table>();
    case Shape::DoubledTable:
        return f.template operator()<Shape::DoubledTable>();
    case Shape::Linear:
        return f.template operator()<Shape::Linear>();
    default:
        return f.template operator()<Shape::Previous>();
    }
}

// Ordered maximum and minimum: when x is NaN the bound is returned. Written in the form the
// compiler turns into single maxss / minss instructions.
inline float atLeast(float x, float bound) {
    return x > bound ? x : bound;
}
inline float atMost(float x, float bound) {
    return x < bound ? x : bound;
}

// The curve's value at `phase`, which is first clamped to 0..1 in place. The clamp is written
// so that a NaN phase becomes 0: the table index below can never leave 0..10000.
// Negative values (the start of curve 5) read as 0.
template <Shape S> inline float curveValue(const float* table, float& phase, float previous) {
    const float p = atMost(atLeast(phase, 0.0f), 1.0f);
    phase = p;
    float value;
    if constexpr (S == Shape::Linear) {
        value = p;
    } else if constexpr (S == Shape::Previous) {
        value = previous;
    } else {
        const float position = p * kPointsPerUnit;
        const auto i = static_cast<int32_t>(position);
        const float fraction = position - static_cast<float>(i);
        value = table[i] + (table[i + 1] - table[i]) * fraction;
        if constexpr (S == Shape::DoubledTable) value = value * 2.0f;
    }
    return atLeast(value, 0.0f);
}

} // namespace envelo
