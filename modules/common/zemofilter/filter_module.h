// What the filter modules share around their kernels: the seven common pins and their
// variables, the announcements, the silent and bypass routines, the "Voice" restart and the
// buffers of one call. Derived (the module) supplies resetFilter() and selectModeRoutine().
#pragma once

#include <cstring>

#include "se2/SEModule_base.h"
#include "zemofilter/drive.h"
#include "zemofilter/filter_pins.h"

namespace zemofilter {

template <class Derived> class FilterModule : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

  protected:
    // Descriptions of the common pins; false for any other index.
    bool describeFilterPin(int32_t index, SEPinInfo* info, const char* modeList) {
        switch (index) {
        case IN:
            se2::describePin(info, &in, DIR_IN, DT_AUDIO, "In", "0");
            return true;
        case CUTOFF:
            se2::describePin(info, &cutoff, DIR_IN, DT_AUDIO, "Cutoff", "5");
            return true;
        case RES:
            se2::describePin(info, &res, DIR_IN, DT_AUDIO, "Res", "0");
            return true;
        case OUT:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out", "0");
            return true;
        case MODE:
            se2::describePin(info, &mode, DIR_IN, DT_ENUM, "Mode", "0", modeList);
            return true;
        case VOICE:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case POLES:
            se2::describePin(info, &poles, DIR_IN, DT_AUDIO, "SVF Poles", "0");
            return true;
        default:
            return false;
        }
    }

    void announce(int32_t status) { pin(OUT)->setOutputStatus(sampleClock(), status); }

    // A status event of "Voice" that rises through 0 V restarts the filter.
    void voiceEvent(SEPin* p) {
        if (p->index == VOICE && voiceRises(prevVoice, p->valueNow())) derived().resetFilter();
    }

    // The first routine, at open: the kernel when "In" streams or holds a value other than 0 V,
    // else silence.
    void firstRoutine() {
        derived().resetFilter();
        if (pin(IN)->status == STATUS_STREAMING || pin(IN)->valueNow() != 0.0f)
            startKernel();
        else
            goSilent();
    }

    // The mode's kernel from a zeroed filter, "Out" streaming.
    void startKernel() {
        lastInStatus = pin(IN)->status;
        kernelRuns = true;
        derived().resetFilter();
        announce(STATUS_STREAMING);
        derived().selectModeRoutine();
    }

    // One block of silence on a one-change "Out", then sleep.
    void goSilent() {
        lastInStatus = pin(IN)->status;
        kernelRuns = false;
        announce(STATUS_ONE_CHANGE);
        sleepCounter = getBlockSize();
        setRoutine(se2::sleepingRoutine<&FilterModule::silence, &FilterModule::sleepCounter>());
    }

    // Mode "--" / "None": Out = In, sample-exact.
    void bypass(int32_t start, int32_t count) {
        std::memmove(out + start, in + start, sizeof(float) * static_cast<size_t>(count));
    }

    // The buffers of the call from `start`; the controls move when "Cutoff" or "Res" streams.
    Io io(int32_t start, int32_t count) {
        const bool moving =
            pin(CUTOFF)->status == STATUS_STREAMING || pin(RES)->status == STATUS_STREAMING;
        return {in + start, cutoff + start, res + start, poles + start, out + start, count, moving};
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the mode.
    float* in = nullptr;
    float* cutoff = nullptr;
    float* res = nullptr;
    float* out = nullptr;
    float* voice = nullptr;
    float* poles = nullptr;
    int16_t mode = 0;
    int32_t lastInStatus = STATUS_STATIC; // "In" status the routine in force was chosen for
    float prevVoice = 0.0f;               // "Voice" at its previous status event
    int32_t sleepCounter = 0;
    bool kernelRuns = false; // a kernel, not silence, answers "In"

  private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void silence(int32_t start, int32_t count) {
        std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
    }
};

} // namespace zemofilter
