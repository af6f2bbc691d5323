// Filtrix: the 32-mode multimode filter. This file binds the pins, requests the shared tables,
// and picks one kernel routine per mode from the state of "In"; the filters themselves live in
// ladders.h, svf.h and oversampled.h.
#include <cstring>

#include "oversampled.h"
#include "se2/SEModule_base.h"
#include "svf.h"
#include "tables.h"

namespace {

using namespace filtrix;

constexpr const char* kModeList =
    "--=0,NoRes=1,Hq=2,HqM=3,LoM=4,Mg*=5,Mgd*=6,LP18*=7,LP18d*=8,LP18=9,BP18a=10,BP18b=11,"
    "LP12=12,BP12a=13,BP12b=14,LP6=15,BP6a=16,BP6b=17,HP=18,SvLp=19,SvHp=20,SvBp=21,SvBr=22,"
    "LpCS=23,HpCS=24,BpCS=25,RsvLp=26,RsvHp=27,RsvBp=28,RsvBr=29,Synthi*=30,Vcs3*=31";

enum PinIndex : int32_t { kIn = 0, kCutoff, kRes, kOut, kMode, kVoice, kPoles };

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case kIn:
            se2::describePin(info, &in, DIR_IN, DT_AUDIO, "In", "0");
            return true;
        case kCutoff:
            se2::describePin(info, &cutoff, DIR_IN, DT_AUDIO, "Cutoff", "5");
            return true;
        case kRes:
            se2::describePin(info, &res, DIR_IN, DT_AUDIO, "Res", "0");
            return true;
        case kOut:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out", "0");
            return true;
        case kMode:
            se2::describePin(info, &mode, DIR_IN, DT_ENUM, "Mode", "0", kModeList);
            return true;
        case kVoice:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case kPoles:
            se2::describePin(info, &poles, DIR_IN, DT_AUDIO, "SVF Poles", "0");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        SEModule_base::open();
        requestTables();
        tuning.setSampleRate(getSampleRate());
        resetFilter();
        lastInStatus = pin(kIn)->status;
        if (lastInStatus == STATUS_STREAMING || pin(kIn)->valueNow() != 0.0f)
            startKernel();
        else
            goSilent();
    }

    // Streaming "In" runs the mode's kernel from a zeroed filter; "In" held at exactly 0 V
    // writes one block of silence and sleeps. "In" held at another value keeps a running kernel
    // as it is, and from silence starts the kernel like a stream would, so a held voltage gives
    // the filter's step response instead of silence.
    void onInputStatusChanged(SEPin* p) override {
        if (p->index == kVoice && voiceRises(prevVoice, p->valueNow())) resetFilter();
        curInStatus = pin(kIn)->status;
        if (curInStatus == STATUS_STREAMING) {
            if (lastInStatus != STATUS_STREAMING) startKernel();
        } else if (pin(kIn)->valueNow() == 0.0f) {
            if (curInStatus != lastInStatus || kernelWanted) goSilent();
        } else if (!kernelWanted) {
            startKernel();
        }
        if (p->index == kMode && kernelWanted) {
            resetFilter();
            selectModeRoutine();
        }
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

    void resetFilter() { filter.reset(pin(kCutoff)->valueNow(), pin(kRes)->valueNow()); }

    void announce(int32_t status) { pin(kOut)->setOutputStatus(sampleClock(), status); }

    void startKernel() {
        lastInStatus = curInStatus = pin(kIn)->status;
        kernelWanted = true;
        resetFilter();
        announce(STATUS_STREAMING);
        selectModeRoutine();
    }

    void goSilent() {
        lastInStatus = curInStatus = pin(kIn)->status;
        kernelWanted = false;
        announce(STATUS_ONE_CHANGE);
        sleepCounter = getBlockSize();
        setRoutine(se2::sleepingRoutine<&Module::silence, &Module::sleepCounter>());
    }

    // A mode outside the list keeps the routine in force.
    void selectModeRoutine() {
        if (mode >= 0 && mode < 32) setRoutine(kRoutines[mode]);
    }

    void silence(int32_t start, int32_t count) {
        std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
    }

    void bypass(int32_t start, int32_t count) {
        std::memmove(out + start, in + start, sizeof(float) * static_cast<size_t>(count));
    }

    template <class Kernel> void process(int32_t start, int32_t count) {
        const bool moving =
            pin(kCutoff)->status == STATUS_STREAMING || pin(kRes)->status == STATUS_STREAMING;
        const Io io{in + start,  cutoff + start, res + start, poles + start,
                    out + start, count,          moving};
        run<Kernel>(filter, Env{tables, tuning}, io);
    }

    template <class K> static constexpr SERoutinePointer kernel() {
        return se2::routine<&Module::process<K>>();
    }

    static const SERoutinePointer kRoutines[32];

    // Pins' variables: audio buffers (1.0 = 10 V) and the mode.
    float* in = nullptr;
    float* cutoff = nullptr;
    float* res = nullptr;
    float* out = nullptr;
    float* voice = nullptr;
    float* poles = nullptr;
    int32_t lastInStatus = STATUS_STATIC; // "In" status the routine in force was chosen for
    int32_t curInStatus = STATUS_STATIC;
    float prevVoice = 0.0f; // "Voice" at its previous status event
    int32_t sleepCounter = 0;
    int16_t mode = 0;
    bool kernelWanted = false; // a kernel, not silence, answers "In"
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
