// Filtrix's pins by index: the module, its tests and its benchmark all use these.
#pragma once

#include <cstdint>

namespace filtrix {

enum Pin : int32_t { IN, CUTOFF, RES, OUT, MODE, VOICE, POLES, PIN_COUNT };

} // namespace filtrix
