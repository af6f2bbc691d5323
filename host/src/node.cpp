/*
 * ConstantInput keeps a held input voltage and writes it into a float buffer as volts / 10, either
 * as a constant from a given frame onward or as a linear ramp over absolute sample positions.
 */
#include "host/node.h"

#include <algorithm>
#include <cmath>

namespace host {

void ConstantInput::set(float* buffer, size_t size, double volts, int32_t from) {
    ramp_ = {};
    this->volts = volts;
    value = static_cast<float>(volts / 10.0);
    size_t start = std::min(static_cast<size_t>(std::max(from, 0)), size);
    std::fill(buffer + start, buffer + size, value);
    // When writing starts mid-block, the frames before from still hold older values, so the next
    // block must refill the whole buffer.
    refill = start > 0;
}

void ConstantInput::ramp(float* buffer, size_t size, double fromVolts, double toVolts, int64_t end,
                         int64_t blockStart, int32_t from) {
    from = std::max(from, 0);
    // A NaN start means the ramp begins wherever the input is now, whether or not it is ramping.
    if (std::isnan(fromVolts)) fromVolts = voltsAt(blockStart + from);
    ramp_ = {fromVolts, toVolts, blockStart + from, end};
    refill = false;
    writeRamp(buffer, size, blockStart, from);
}

// Linear from start to end, so going from 0 V to 10 V over samples 0 to 100 gives 5 V at sample
// 50; at end and beyond, the target holds.
double ConstantInput::rampAt(int64_t n) const {
    if (n >= ramp_.end) return ramp_.to;
    return ramp_.from + (ramp_.to - ramp_.from) * static_cast<double>(n - ramp_.start) /
                            static_cast<double>(ramp_.end - ramp_.start);
}

double ConstantInput::voltsAt(int64_t n) const {
    return ramping() ? rampAt(n) : volts;
}

void ConstantInput::writeRamp(float* buffer, size_t size, int64_t blockStart, int32_t from) const {
    for (size_t i = static_cast<size_t>(from); i < size; ++i)
        buffer[i] = static_cast<float>(rampAt(blockStart + static_cast<int64_t>(i)) / 10.0);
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
