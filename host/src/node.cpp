#include "host/node.h"

#include <algorithm>

namespace host {

void ConstantInput::set(float* buffer, size_t size, double volts, int32_t from) {
    ramp_ = {};
    this->volts = volts;
    value = static_cast<float>(volts / 10.0);
    size_t start = std::min(static_cast<size_t>(std::max(from, 0)), size);
    std::fill(buffer + start, buffer + size, value);
    refill = start > 0;
}

void ConstantInput::ramp(float* buffer, size_t size, double fromVolts, double toVolts, int64_t end,
                         int64_t blockStart, int32_t from) {
    from = std::max(from, 0);
    ramp_ = {fromVolts, toVolts, blockStart + from, end};
    refill = false;
    writeRamp(buffer, size, blockStart, from);
}

void ConstantInput::writeRamp(float* buffer, size_t size, int64_t blockStart, int32_t from) const {
    const double span = static_cast<double>(ramp_.end - ramp_.start);
    for (size_t i = static_cast<size_t>(from); i < size; ++i) {
        const int64_t n = blockStart + static_cast<int64_t>(i);
        const double v = n >= ramp_.end
                             ? ramp_.to
                             : ramp_.from + (ramp_.to - ramp_.from) *
                                                static_cast<double>(n - ramp_.start) / span;
        buffer[i] = static_cast<float>(v / 10.0);
    }
}

void ConstantInput::settle(float* buffer, size_t size, int64_t blockStart) {
    if (ramping())
        writeRamp(buffer, size, blockStart, 0);
    else
        settle(buffer, size);
}

void ConstantInput::fill(float* buffer, size_t size) {
    std::fill(buffer, buffer + size, value);
    refill = false;
}

} // namespace host
