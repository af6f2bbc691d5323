// Spreader: equal-power panning under voltage control. "Mono" pans the sum of the two inputs;
// "Stereo" rotates the pair, from straight through (0 V) to swapped (10 V).
#include <cstring>

#include "controls/cache.h"
#include "pins.h"
#include "se2/SEModule_base.h"
#include "tables/quarter_wave.h"
#include "tables/read.h"

namespace {

using namespace spreader;

struct Gains {
    float cos = 0.0f, sin = 0.0f;
};

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case kInL:
            se2::describePin(info, &inL, DIR_IN, DT_AUDIO, "In L", "0", nullptr, PIN_HOST_HINT);
            return true;
        case kInR:
            se2::describePin(info, &inR, DIR_IN, DT_AUDIO, "In R", "0", nullptr, PIN_HOST_HINT);
            return true;
        case kPan:
            se2::describePin(info, &pan, DIR_IN, DT_AUDIO, "Pan", "0");
            return true;
        case kOutL:
            se2::describePin(info, &outL, DIR_OUT, DT_AUDIO, "PAN OutL");
            return true;
        case kOutR:
            se2::describePin(info, &outR, DIR_OUT, DT_AUDIO, "PAN OutR");
            return true;
        case kStereo:
            se2::describePin(info, &stereo, DIR_IN, DT_ENUM, "Stereo", "0", "Mono=0,Stereo=1");
            return true;
        default:
            return false;
        }
    }

    // No routine yet: the outputs are first written after the first status event.
    void open() override {
        requestSharedTable(&sinTable, tables::kQuarterWaveElements, "PAN_SIN", -1.0f);
        if (requestSharedTable(&cosTable, tables::kQuarterWaveElements, "PAN_COS", -1.0f))
            tables::fillQuarterWave(sinTable, cosTable);
        SEModule_base::open();
        cachedPan = controls::kUnseen;
    }

    // Both inputs held at or below 0 V (a constant negative input too) is silence.
    void onInputStatusChanged(SEPin* p) override {
        auto held = [this](int32_t i) {
            return !pin(i)->isStreaming() && pin(i)->valueNow() <= 0.0f;
        };
        const bool silent = held(kInL) && held(kInR);
        const int32_t status = silent ? STATUS_ONE_CHANGE : STATUS_STREAMING;
        pin(kOutL)->setOutputStatus(sampleClock(), status);
        pin(kOutR)->setOutputStatus(sampleClock(), status);
        if (silent) {
            cachedPan = controls::kUnseen;
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processSilent>());
            return;
        }
        if (p->index == kStereo) cachedPan = controls::kUnseen;
        selectModeRoutine();
    }

  private:
    // A "Stereo" value outside the list keeps the last listed mode (at first "Mono"). A "Pan"
    // that does not stream holds one value through a call: compared once, not per sample.
    void selectModeRoutine() {
        if (stereo == kMono || stereo == kStereoPair) mode = stereo;
        const bool moving = pin(kPan)->isStreaming();
        if (mode == kStereoPair)
            setRoutine(moving ? se2::routine<&Module::process<true, true>>()
                              : se2::routine<&Module::process<true, false>>());
        else
            setRoutine(moving ? se2::routine<&Module::process<false, true>>()
                              : se2::routine<&Module::process<false, false>>());
    }

    // Gains from the quarter-wave tables, each at least 1e-7: "Pan" 0 .. 1.0 (10 V), beyond it
    // the nearest end, NaN as 0.
    Gains gainsFor(float v) const {
        const float x = tables::limitIndex(v, 0.0f, 1.0f) * 10000.0f;
        const int32_t j = static_cast<int32_t>(x);
        const float f = x - static_cast<float>(j);
        return {(cosTable[j + 1] - cosTable[j]) * f + (cosTable[j] + 0.0000001f),
                (sinTable[j + 1] - sinTable[j]) * f + (sinTable[j] + 0.0000001f)};
    }

    template <bool Stereo, bool PanMoving> void process(int32_t start, int32_t count) {
        const float* __restrict l = inL + start;
        const float* __restrict r = inR + start;
        const float* __restrict pn = pan + start;
        float* __restrict oL = outL + start;
        float* __restrict oR = outR + start;
        float cached = cachedPan;
        Gains g = gains;
        auto refresh = [&](float v) {
            if (v != cached) {
                cached = v;
                g = gainsFor(v);
            }
        };
        if (!PanMoving && count > 0) refresh(pn[0]);
        const float gc = g.cos, gs = g.sin;
        for (int32_t i = 0; i < count; ++i) {
            if (PanMoving) refresh(pn[i]);
            const float c = PanMoving ? g.cos : gc, s = PanMoving ? g.sin : gs;
            if (Stereo) {
                oL[i] = c * l[i] + s * r[i];
                oR[i] = s * l[i] + r[i] * c;
            } else {
                const float sum = r[i] + l[i];
                oL[i] = c * sum;
                oR[i] = s * sum;
            }
        }
        cachedPan = cached;
        gains = g;
    }

    void processSilent(int32_t start, int32_t count) {
        std::memset(outL + start, 0, sizeof(float) * static_cast<size_t>(count));
        std::memset(outR + start, 0, sizeof(float) * static_cast<size_t>(count));
        sleepCountdown(sleepCounter, count);
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the mode.
    int16_t stereo = 0;
    float* inL = nullptr;
    float* inR = nullptr;
    float* pan = nullptr; // 0 V left (or straight through) .. 10 V right (or swapped)
    float* outL = nullptr;
    float* outR = nullptr;
    float* sinTable = nullptr;
    float* cosTable = nullptr;
    int32_t sleepCounter = 0;
    float cachedPan = 0.0f;
    Gains gains;
    int16_t mode = kMono; // the last "Stereo" value in the list
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO VevAZ CS", "ZEMO VevAZ CS",
                "ZEMO VevAZ CS: equal-power stereo panner, by Zemo")
