// Blend: multiplies the input by a second signal and crossfades between the dry input and the
// product. With "Mul to in" at its 10 V default it passes the input unchanged.
#include "pins.h"
#include "se2/SEModule_base.h"

namespace {

using namespace blend; // the pin indices

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case IN:
            se2::describePin(info, &in, DIR_IN, DT_AUDIO, "In", "0");
            return true;
        case MIX:
            se2::describePin(info, &mix, DIR_IN, DT_AUDIO, "Mix", "-5", "5,-5,5,-5");
            return true;
        case MUL:
            se2::describePin(info, &mul, DIR_IN, DT_AUDIO, "Mul to in", "10");
            return true;
        case OUT:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out");
            return true;
        case ON:
            se2::describePin(info, &on, DIR_IN, DT_ENUM, "On", "1", "off=0,on=1");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        SEModule_base::open();
        setRoutine(se2::routine<&Module::compute>());
    }

    void onInputStatusChanged(SEPin*) override {
        bool anyStreaming =
            pin(IN)->isStreaming() || pin(MIX)->isStreaming() || pin(MUL)->isStreaming();
        bool streaming = anyStreaming && on == 1;
        pin(OUT)->setOutputStatus(sampleClock(), streaming ? STATUS_STREAMING : STATUS_ONE_CHANGE);
        if (streaming) {
            setRoutine(se2::routine<&Module::compute>());
        } else {
            sleepCounter = getBlockSize();
            setRoutine(se2::sleepingRoutine<&Module::compute, &Module::sleepCounter>());
        }
    }

    // out = (mul·in − in)·(mix + 0.5) + in, in buffer units; no clamp, values beyond ±5 V
    // extrapolate.
    void compute(int32_t start, int32_t count) {
        const float* __restrict i = in + start;
        const float* __restrict x = mix + start;
        const float* __restrict m = mul + start;
        float* __restrict o = out + start;
        for (int32_t k = 0; k < count; ++k)
            o[k] = (m[k] * i[k] - i[k]) * (x[k] + 0.5f) + i[k];
    }

  private:
    int16_t on = 0;
    float* in = nullptr;
    float* mix = nullptr;
    float* mul = nullptr;
    float* out = nullptr;
    int32_t sleepCounter = 0;
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO ZovU", "ZEMO ZovU", "ZEMO ZovU: multiply and crossfade, by Zemo")
