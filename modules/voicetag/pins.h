// Voicetag's pin indices, in registration order.
#pragma once

#include <cstdint>

namespace voicetag {

enum Pin : int32_t {
    VOICE_ACTIVE,
    AUX_IN,
    TAGGED_OUT,
    RANDOM,
    SIGNAL,
    RANDOM_RANGE,
    ENABLE,
    RANDOM_OFFSET,
    PIN_COUNT
};

} // namespace voicetag
