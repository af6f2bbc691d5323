// Polyguard's pin indices, in registration order.
#pragma once

#include <cstdint>

namespace polyguard {

enum Pin : int32_t { VOICE_IN, VOICE_OUT, PIN_COUNT };

} // namespace polyguard
