// Filtrix: the 32-mode multimode filter. This file binds the pins, requests the shared tables,
// and picks one kernel routine per mode from the state of "In"; the filters themselves live in
// ladders.h, svf.h and oversampled.h.
#include "oversampled.h"
#include "pins.h"
#include "svf.h"
#include "tables.h"
#include "zemofilter/filter_module.h"

namespace {

using namespace filtrix;

class Module : public FilterModule<Module> {
  public:
    using FilterModule::FilterModule;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        return describeFilterPin(index, info, MODE_LIST);
    }

    void open() override {
        SEModule_base::open();
        requestTables();
        tuning.setSampleRate(getSampleRate());
        firstRoutine();
    }

    // Streaming "In" runs the mode's kernel from a zeroed filter; "In" held at exactly 0 V
    // writes one block of silence and sleeps. "In" held at another value keeps a running kernel
    // as it is, and from silence starts the kernel like a stream would, so a held voltage gives
    // the filter's step response instead of silence.
    void onInputStatusChanged(SEPin* p) override {
        voiceEvent(p);
        const int32_t cur = pin(IN)->status;
        if (cur == STATUS_STREAMING) {
            if (lastInStatus != STATUS_STREAMING) startKernel();
        } else if (pin(IN)->valueNow() == 0.0f) {
            if (cur != lastInStatus || kernelRuns) goSilent();
        } else if (!kernelRuns) {
            startKernel();
        }
        if (p->index == MODE && kernelRuns) {
            resetFilter();
            selectModeRoutine();
        }
    }

    void resetFilter() { filter.reset(pin(CUTOFF)->valueNow(), pin(RES)->valueNow()); }

    // A mode outside the list keeps the routine in force.
    void selectModeRoutine() {
        if (mode >= 0 && mode < 32) setRoutine(kRoutines[mode]);
    }

  private:
    void requestTables() {
        bool fresh[14];
        for (int i = 0; i < 14; ++i) {
            const TableSpec& s = kTableSpecs[i];
            fresh[i] = requestSharedTable(&(tables.*s.member), s.elements, s.name, getSampleRate());
        }
        const float sr = getSampleRate();
        if (fresh[kPitchGroupFirst]) fillPitchGroup(tables, sr);
        if (fresh[kThreeStageFirst]) fillThreeStageGroup(tables, sr);
        if (fresh[kTanhIndex]) fillTanh(tables.tanh);
        if (fresh[kSvGroupFirst]) fillStateVariableGroup(tables, sr);
    }

    template <class Kernel> void process(int32_t start, int32_t count) {
        run<Kernel>(filter, Env{tables, tuning}, io(start, count));
    }

    template <class K> static constexpr SERoutinePointer kernel() {
        return se2::routine<&Module::process<K>>();
    }

    static const SERoutinePointer kRoutines[32];

    Tables tables;
    Filter filter;
    Tuning tuning;
};

// One routine per mode, in the order of the mode list.
constexpr SERoutinePointer Module::kRoutines[32] = {
    se2::routine<&Module::bypass>(),       // --
    kernel<NoRes>(),                       // NoRes
    kernel<HqLadder<false>>(),             // Hq
    kernel<HqLadder<true>>(),              // HqM
    kernel<LoM>(),                         // LoM
    kernel<Mg>(),                          // Mg*
    kernel<Mgd>(),                         // Mgd*
    kernel<Lp18x2<false>>(),               // LP18*
    kernel<Lp18x2<true>>(),                // LP18d*
    kernel<ThreeStage<3, 0>>(),            // LP18
    kernel<ThreeStage<3, 4>>(),            // BP18a
    kernel<ThreeStage<3, 3>>(),            // BP18b
    kernel<ThreeStage<2, 0>>(),            // LP12
    kernel<ThreeStage<2, 4>>(),            // BP12a
    kernel<ThreeStage<2, 3>>(),            // BP12b
    kernel<ThreeStage<1, 0>>(),            // LP6
    kernel<ThreeStage<1, 4>>(),            // BP6a
    kernel<ThreeStage<1, 3>>(),            // BP6b
    kernel<HighPass4>(),                   // HP
    kernel<CascadeSvf<Response::Low>>(),   // SvLp
    kernel<CascadeSvf<Response::High>>(),  // SvHp
    kernel<CascadeSvf<Response::Band>>(),  // SvBp
    kernel<CascadeSvf<Response::Notch>>(), // SvBr
    kernel<SingleSvf<Response::Low>>(),    // LpCS
    kernel<SingleSvf<Response::High>>(),   // HpCS
    kernel<SingleSvf<Response::Band>>(),   // BpCS
    kernel<ResonantSvf<Response::Low>>(),  // RsvLp
    kernel<ResonantSvf<Response::High>>(), // RsvHp
    kernel<ResonantSvf<Response::Band>>(), // RsvBp
    kernel<RsvNotch>(),                    // RsvBr
    kernel<Synthi<false>>(),               // Synthi*
    kernel<Synthi<true>>(),                // Vcs3*
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO-LPF over CS", "ZEMO-LPF over CS",
                "ZEMO-LPF over CS 2.5: 32-mode multimode filter, by Zemo")
