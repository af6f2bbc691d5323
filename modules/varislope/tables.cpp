#include "tables.h"

#include <cmath>

namespace varislope {

using namespace zemofilter;

void fillTables(const Tables& t, float sampleRate) {
    fillCorners(t.p6, sampleRate);
    for (int32_t i = 0; i <= CUTOFF_LAST; ++i) {
        const float fn = cutoffHz(i) * (1.0f / sampleRate); // cycles per sample
        t.volt[i] = svFrequency(fn * 3.1415927f);
        t.res[i] = svResLimit(i);
        t.cosa[i] = 2.0f * static_cast<float>(std::cos(static_cast<double>(fn * 6.2831855f)));
        t.expa[i] = expf64(fn * -3.1415927f);
        t.expb[i] = t.p6[i]; // the pole radius squared is the one-pole coefficient
    }
}

} // namespace varislope
