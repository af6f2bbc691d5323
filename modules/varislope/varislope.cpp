// Varislope: the compact state-variable filter. Nine modes, an "On" switch, its six shared
// tables; this file binds the pins, requests the tables and picks one kernel routine per mode
// from the state of "In" and "On". The kernels live in kernels.h and modules/common.
#include <cstring>

#include "kernels.h"
#include "pins.h"
#include "se2/SEModule_base.h"

namespace {

using namespace varislope;

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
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
            se2::describePin(info, &mode, DIR_IN, DT_ENUM, "Mode", "0", MODE_LIST);
            return true;
        case VOICE:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case POLES:
            se2::describePin(info, &poles, DIR_IN, DT_AUDIO, "SVF Poles", "0");
            return true;
        case ON:
            se2::describePin(info, &on, DIR_IN, DT_ENUM, "On", "1", "off=0,on=1");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        bool fresh = false;
        for (const TableSpec& s : TABLE_SPECS)
            fresh =
                requestSharedTable(&(tables.*s.member), TABLE_ELEMENTS, s.name, getSampleRate());
        // The last request decides for all six.
        if (fresh) fillTables(tables, getSampleRate());
        SEModule_base::open();
        resetFilter();
        lastInStatus = pin(IN)->status;
        if (lastInStatus == STATUS_STREAMING || pin(IN)->valueNow() != 0.0f)
            startKernel();
        else
            goSilent();
    }

    // "On" off, or "In" held at exactly 0 V: one block of silence, then sleep. "In" streaming
    // with "On" on runs the mode's kernel from a zeroed filter, and so does "In" held at another
    // value when nothing runs yet (a held voltage gives the filter's step response). A mode
    // change, or "On" switched on, while the kernel runs restarts it.
    void onInputStatusChanged(SEPin* p) override {
        const int32_t which = p->index;
        if (which == VOICE && voiceRises(prevVoice, p->valueNow())) resetFilter();
        const int32_t cur = pin(IN)->status;
        if (cur == lastInStatus && which != MODE && which != ON) return;
        lastInStatus = cur;
        if (on == 0 || (cur != STATUS_STREAMING && pin(IN)->valueNow() == 0.0f))
            goSilent();
        else if (cur == STATUS_STREAMING || !kernelRuns || which == MODE)
            startKernel();
    }

  private:
    void resetFilter() { filter.reset(pin(CUTOFF)->valueNow()); }

    void announce(int32_t status) { pin(OUT)->setOutputStatus(sampleClock(), status); }

    void startKernel() {
        kernelRuns = true;
        resetFilter();
        announce(STATUS_STREAMING);
        // A mode outside the list keeps the routine in force.
        if (mode >= 0 && mode < 9) setRoutine(ROUTINES[mode]);
    }

    void goSilent() {
        kernelRuns = false;
        announce(STATUS_ONE_CHANGE);
        sleepCounter = getBlockSize();
        setRoutine(se2::sleepingRoutine<&Module::silence, &Module::sleepCounter>());
    }

    void silence(int32_t start, int32_t count) {
        std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
    }

    void bypass(int32_t start, int32_t count) {
        std::memmove(out + start, in + start, sizeof(float) * static_cast<size_t>(count));
    }

    template <class Kernel> void process(int32_t start, int32_t count) {
        const bool moving =
            pin(CUTOFF)->status == STATUS_STREAMING || pin(RES)->status == STATUS_STREAMING;
        const Io io{in + start,  cutoff + start, res + start, poles + start,
                    out + start, count,          moving};
        run<Kernel>(filter, filter.cachedCutoff, filter.cachedRes, io, tables);
    }

    template <class K> static constexpr SERoutinePointer kernel() {
        return se2::routine<&Module::process<K>>();
    }

    static const SERoutinePointer ROUTINES[9];

    // Pins' variables: audio buffers (1.0 = 10 V), the mode and the switch.
    float* in = nullptr;
    float* cutoff = nullptr;
    float* res = nullptr;
    float* out = nullptr;
    float* voice = nullptr;
    float* poles = nullptr;
    int32_t lastInStatus = STATUS_STATIC; // "In" status the routine in force was chosen for
    float prevVoice = 0.0f;               // "Voice" at its previous status event
    int32_t sleepCounter = 0;
    int16_t mode = 0;
    int16_t on = 1;
    bool kernelRuns = false; // a kernel, not silence, answers "In"
    Tables tables;
    Filter filter;
};

// One routine per mode, in the order of the mode list.
constexpr SERoutinePointer Module::ROUTINES[9] = {
    se2::routine<&Module::bypass>(),                     // None
    kernel<OnFilter<ResonantCascade<Response::Low>>>(),  // LP
    kernel<OnFilter<ResonantCascade<Response::High>>>(), // HP
    kernel<OnFilter<ResonantCascade<Response::Band>>>(), // BP
    kernel<OnFilter<NotchCascade>>(),                    // BR
    kernel<OnePole<false>>(),                            // Lp6
    kernel<OnePole<true>>(),                             // Hp6
    kernel<Eq>(),                                        // EQ
    kernel<AllPass>(),                                   // Allp
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO-SVF", "ZEMO-SVF-02", "ZEMO-SVF 2.0: state-variable filter, by Zemo")
