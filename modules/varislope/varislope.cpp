// Varislope: the compact state-variable filter. Nine modes, an "On" switch, its six shared
// tables; this file binds the pins, requests the tables and picks one kernel routine per mode
// from the state of "In" and "On". The kernels live in kernels.h and modules/common.
#include "kernels.h"
#include "pins.h"
#include "zemofilter/filter_module.h"

namespace {

using namespace varislope;

class Module : public FilterModule<Module> {
  public:
    using FilterModule::FilterModule;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        if (index == ON) {
            se2::describePin(info, &on, DIR_IN, DT_ENUM, "On", "1", "off=0,on=1");
            return true;
        }
        return describeFilterPin(index, info, MODE_LIST);
    }

    void open() override {
        bool fresh = false;
        for (const TableSpec& s : TABLE_SPECS)
            fresh =
                requestSharedTable(&(tables.*s.member), TABLE_ELEMENTS, s.name, getSampleRate());
        // The last request decides for all six.
        if (fresh) fillTables(tables, getSampleRate());
        SEModule_base::open();
        firstRoutine();
    }

    // "On" off, or "In" held at exactly 0 V: one block of silence, then sleep. "In" streaming
    // with "On" on runs the mode's kernel from a zeroed filter, and so does "In" held at another
    // value when nothing runs yet (a held voltage gives the filter's step response). A mode
    // change restarts the kernel from zeroed registers.
    void onInputStatusChanged(SEPin* p) override {
        voiceEvent(p);
        const int32_t which = p->index;
        const int32_t cur = pin(IN)->status;
        if (cur == lastInStatus && which != MODE && which != ON) return;
        lastInStatus = cur;
        if (on == 0 || (cur != STATUS_STREAMING && pin(IN)->valueNow() == 0.0f))
            goSilent();
        else if (cur == STATUS_STREAMING || !kernelRuns || which == MODE)
            startKernel();
    }

    void resetFilter() { filter.reset(pin(CUTOFF)->valueNow()); }

    // A mode outside the list keeps the routine in force.
    void selectModeRoutine() {
        if (mode >= 0 && mode < 9) setRoutine(ROUTINES[mode]);
    }

  private:
    template <class Kernel> void process(int32_t start, int32_t count) {
        run<Kernel>(filter, filter.cachedCutoff, filter.cachedRes, io(start, count), tables);
    }

    template <class K> static constexpr SERoutinePointer kernel() {
        return se2::routine<&Module::process<K>>();
    }

    static const SERoutinePointer ROUTINES[9];

    int16_t on = 1; // pin "On"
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
