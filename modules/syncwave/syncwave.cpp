// Syncwave: the ZEMOPM oscillator slaved to a Phasewave master through its "Sync out", "Delta
// out", "kw out" and "vh out". Free and gated routines as the master's; with "Sync On" the sync
// routines of sync.h restart the waveform at every master wrap.
#include "pins.h"
#include "sync.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace syncwave;

// The sync pins are bound in getPinInfo, and every other index goes to describeShared. Routine
// choice goes through soundingRoutine, and playSynced passes this module's buffers and state to
// the sync routines.
class Module : public OscillatorModule<Module> {
  public:
    using OscillatorModule::OscillatorModule;

    static constexpr OscPins PINS{.voltIn = VOLT_IN,
                                  .phaseMod = PHASE_MOD,
                                  .pwMod = PW_MOD,
                                  .level = LEVEL,
                                  .gate = GATE,
                                  .voice = VOICE,
                                  .gateOn = GATE_ON,
                                  .waveform = WAVEFORM,
                                  .test1 = TEST1,
                                  .test2 = TEST2,
                                  .test3 = TEST3,
                                  .firstOut = OUT,
                                  .lastOut = OUT};
    // ALL_SLOTS and TRAITS are read only by OscillatorModule; their effect is not visible in this
    // file.
    static constexpr bool ALL_SLOTS = true;
    static constexpr Traits TRAITS{
        .masterOutputs = false, .phaseModulation = true, .roughRestart = false};

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case SYNC_RP:
            return describe(info, &syncRp, {DIR_IN, DT_AUDIO, "Sync RP", "0"});
        case SYNC:
            return describe(info, &sync, {DIR_IN, DT_AUDIO, "Sync", "0"});
        case DELTA_SYNC:
            return describe(info, &deltaSync, {DIR_IN, DT_AUDIO, "Delta sync", "0"});
        case KW_IN:
            return describe(info, &kwIn, {DIR_IN, DT_AUDIO, "kw in", "0"});
        case VH_IN:
            return describe(info, &vhIn, {DIR_IN, DT_AUDIO, "vh in", "0"});
        case SYNC_ON:
            return describe(info, &syncOn, {DIR_IN, DT_ENUM, "Sync On", "0", "Off=0,On=1"});
        case SYNC_BLT:
            // The labels run opposite to the stored widths: "Fade 1" stores 4 and "Fade 4" stores
            // 1. Only "Fade 0" stores 0, which leaves the follower out.
            return describe(
                info, &syncBlt,
                {DIR_IN, DT_ENUM, "Sync BLT", "0", "Fade 0=0,Fade 1=4,Fade 2=3,Fade 3=2,Fade 4=1"});
        case UPDATE_WAVEFORM:
            return describe(info, &updateWaveform,
                            {DIR_IN, DT_ENUM, "Update Waveform", "0", "off=0,on=1"});
        default:
            return describeShared(index, info);
        }
    }

    // True for the pins listed here. soundingRoutine reads three of them (SYNC_ON, WAVEFORM and
    // GATE_ON), and LEVEL is included as well.
    bool choosesRoutine(int32_t pin) const {
        return pin == LEVEL || pin == SYNC_ON || pin == WAVEFORM || pin == GATE_ON;
    }

    // "Sync On" chooses the sync routines whatever "Gate On" says; none for a waveform outside
    // the list.
    const SERoutinePointer* soundingRoutine() const {
        // Each family holds five routines, so waveforms 0 to 4 index them directly. For example,
        // waveform 2 with "Sync On" set gives playSynced<Wave::Saw>.
        if (waveform < 0 || waveform > 4) return nullptr;
        // Any nonzero value turns sync on, not just 1.
        if (syncOn != 0) return syncFamily() + waveform;
        return (gateOn > 0 ? waveRoutines<true>() : waveRoutines<false>()) + waveform;
    }

    Buffers buffers(int32_t s) const { return {voltIn + s, phaseMod + s, pwMod + s, out + s}; }

  private:
    // The array order must match the waveform numbering, because soundingRoutine adds the waveform
    // to this pointer.
    static const SERoutinePointer* syncFamily() {
        static constexpr SERoutinePointer routines[5] = {
            se2::routine<&Module::playSynced<Wave::Sine>>(),
            se2::routine<&Module::playSynced<Wave::TrSw>>(),
            se2::routine<&Module::playSynced<Wave::Saw>>(),
            se2::routine<&Module::playSynced<Wave::Tri>>(),
            se2::routine<&Module::playSynced<Wave::Pw>>()};
        return routines;
    }

    // The follower joins only with a blend width above 0.
    template <Wave W> void playSynced(int32_t start, int32_t count) {
        // Every buffer is offset by start, so the kernel only sees this block's range of count
        // samples.
        const SyncBuffers b{voltIn + start, phaseMod + start, pwMod + start,
                            syncRp + start, sync + start,     deltaSync + start,
                            kwIn + start,   vhIn + start,     out + start};
        // Going through uint16_t makes a negative stored value wrap to a large width; for example,
        // -1 becomes 65535. Listed values give 0 to 4.
        const float width = static_cast<float>(static_cast<uint16_t>(syncBlt));
        // The width picks a template variant once per block rather than being tested on every
        // sample.
        if (width > 0.0f)
            playSync<W, true>(osc, syncState, pitchTable, readsOf<W>(slots()), b, count, width);
        else
            playSync<W, false>(osc, syncState, pitchTable, readsOf<W>(slots()), b, count, width);
    }

    float* syncRp = nullptr;
    float* sync = nullptr;
    float* deltaSync = nullptr;
    float* kwIn = nullptr;
    float* vhIn = nullptr;
    int16_t syncOn = 0;
    int16_t syncBlt = 0;        // blend width in volts as an unsigned value
    int16_t updateWaveform = 0; // declared for the panel only

    // One SyncState serves all five sync routines, so changing the waveform does not reset it.
    SyncState syncState;
};

} // namespace

SE_MODULE_ENTRY(Module, "Osc ZEMOPM Sync", "Osc ZEMOPM Sync",
                "Osc ZEMOPM Sync 1.0: hard-synchronised phase-modulation oscillator, by Zemo")
