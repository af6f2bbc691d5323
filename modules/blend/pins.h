// Blend's pins by index: the module, its tests and its benchmark all use these.
#pragma once

#include <cstdint>

namespace blend {

enum Pin : int32_t { IN, MIX, MUL, OUT, ON, PIN_COUNT };

} // namespace blend
