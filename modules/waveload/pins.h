// Waveload's pins by index: the module, its tests and its benchmark all use these.
#pragma once

#include <cstdint>

namespace waveload {

enum Pin : int32_t {
    DATAS_PATH,
    UPDATE_WAVEFORM,
    SINE_TYPE,
    SINE_NBR,
    SAW_TYPE,
    SAW_NBR,
    TRI_TYPE,
    TRI_NBR,
    TEST1,
    TEST2,
    TEST3,
    READ_SEND,
    PIN_COUNT
};

} // namespace waveload
