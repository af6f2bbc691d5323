#include "tables.h"

#include <cmath>

namespace varislope {

using namespace zemofilter;

void fillTables(const Tables& t, float sampleRate) {
    for (int32_t i = 0; i <= SV_LAST; ++i) {
        const float fn = svPitchHz(i) * (1.0f / sampleRate); // cycles per sample
        t.volt[i] = svFrequency(fn * 3.1415927f);
        t.res[i] = svResLimit(i);
        const float e = expf64(fn * -6.2831855f);
        t.p6[i] = e;
        t.cosa[i] = 2.0f * static_cast<float>(std::cos(static_cast<double>(fn * 6.2831855f)));
        t.expa[i] = expf64(fn * -3.1415927f);
        t.expb[i] = e;
    }
}

} // namespace varislope
