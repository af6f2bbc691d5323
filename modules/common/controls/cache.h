// Coefficients cached against the control value they were computed from.
#pragma once

#include <limits>

namespace controls {

// A cached control value that differs from every input (NaN compares unequal to everything),
// so the next sample recomputes whatever the input holds. Subtracting a small step instead
// fails for large values, where the step vanishes.
inline constexpr float kUnseen = std::numeric_limits<float>::quiet_NaN();

} // namespace controls
