// The twice-rate frame of the starred modes: the shared frame with the shared twice-rate
// low-pass before and after the kernel.
#pragma once

#include "oversampling/iir6.h"
#include "oversampling/oversampler.h"

namespace filtrix {

using Oversampler = oversampling::Oversampler<2, oversampling::TwiceRateLowPass>;

} // namespace filtrix
