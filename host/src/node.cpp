#include "host/node.h"

#include <algorithm>

namespace host {

void ConstantInput::set(float* buffer, size_t size, double volts, int32_t from) {
    this->volts = volts;
    value = static_cast<float>(volts / 10.0);
    size_t start = std::min(static_cast<size_t>(std::max(from, 0)), size);
    std::fill(buffer + start, buffer + size, value);
    refill = start > 0;
}

void ConstantInput::fill(float* buffer, size_t size) {
    std::fill(buffer, buffer + size, value);
    refill = false;
}

} // namespace host
