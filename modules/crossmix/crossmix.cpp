// Crossmix: twelve multipliers sharing one input. Each output is its own input times "In": with
// a control voltage on "In" a twelve-channel VCA, with a signal a twelve-fold ring modulator.
#include <cstring>

#include "pins.h"
#include "se2/SEModule_base.h"

namespace {

using namespace crossmix;

constexpr const char* kInNames[kChannels] = {"In1", "In2", "In3", "In4",  "In5",  "In6",
                                             "In7", "In8", "In9", "In10", "In11", "In12"};
// The second output has always been called "OTU2"; patches know it by that name.
constexpr const char* kOutNames[kChannels] = {"OUT1", "OTU2", "OUT3", "OUT4",  "OUT5",  "OUT6",
                                              "OUT7", "OUT8", "OUT9", "OUT10", "OUT11", "OUT12"};

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        if (index == kCommon) {
            se2::describePin(info, &common, DIR_IN, DT_AUDIO, "In", "0");
        } else if (index >= kIn1 && index < kIn1 + kChannels) {
            se2::describePin(info, &in[index - kIn1], DIR_IN, DT_AUDIO, kInNames[index - kIn1],
                             "0");
        } else if (index >= kOut1 && index < kOut1 + kChannels) {
            se2::describePin(info, &out[index - kOut1], DIR_OUT, DT_AUDIO,
                             kOutNames[index - kOut1]);
        } else if (index == kOn) {
            se2::describePin(info, &on, DIR_IN, DT_ENUM, "On", "1", "off=0,on=1");
        } else {
            return false;
        }
        return true;
    }

    // Whichever pin changed, the whole evaluation runs again. No routine before the first status
    // event: the outputs are first written after it.
    void onInputStatusChanged(SEPin*) override {
        if (on != 1) {
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processMute>());
            return;
        }
        bool streaming = false;
        for (int32_t p = kCommon; p < kIn1 + kChannels; ++p)
            streaming = streaming || pin(p)->isStreaming();
        announce(streaming ? STATUS_STREAMING : STATUS_ONE_CHANGE);
        if (streaming) {
            setRoutine(se2::routine<&Module::processProducts>());
        } else {
            sleepCounter = getBlockSize();
            setRoutine(se2::sleepingRoutine<&Module::processProducts, &Module::sleepCounter>());
        }
    }

  private:
    void announce(int32_t status) {
        const intptr_t clock = sampleClock();
        for (int32_t k = 0; k < kChannels; ++k)
            pin(kOut1 + k)->setOutputStatus(clock, status);
    }

    // outK = inK × In, channel by channel (each loop runs several samples at a time).
    void processProducts(int32_t start, int32_t count) {
        const float* __restrict c = common + start;
        for (int32_t k = 0; k < kChannels; ++k) {
            const float* __restrict x = in[k] + start;
            float* __restrict o = out[k] + start;
            for (int32_t i = 0; i < count; ++i)
                o[i] = x[i] * c[i];
        }
    }

    // Zeros, and the outputs announced constant on every call until the module sleeps.
    void processMute(int32_t start, int32_t count) {
        for (int32_t k = 0; k < kChannels; ++k)
            std::memset(out[k] + start, 0, sizeof(float) * static_cast<size_t>(count));
        announce(STATUS_ONE_CHANGE);
        sleepCountdown(sleepCounter, count);
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the switch.
    float* common = nullptr;
    float* in[kChannels] = {};
    float* out[kChannels] = {};
    int32_t sleepCounter = 0;
    int16_t on = 0;
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO MATRICE 12", "ZEMO MATRICE 12",
                "ZEMO MATRICE 12: twelve multipliers on one common input, by Zemo")
