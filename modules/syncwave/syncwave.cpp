// Syncwave: the ZEMOPM oscillator slaved to a Phasewave master through its "Sync out", "Delta
// out", "kw out" and "vh out". Free and gated routines as the master's; with "Sync On" the sync
// routines of sync.h restart the waveform at every master wrap.
#include "pins.h"
#include "sync.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace syncwave;

constexpr Traits SLAVE{.masterOutputs = false, .phaseModulation = true, .roughRestart = false};

class Module : public OscillatorModule<Module> {
  public:
    using OscillatorModule::OscillatorModule;

    static constexpr OscPins PINS{VOLT_IN, PHASE_MOD, PW_MOD, LEVEL, GATE, VOICE, OUT, OUT};
    static constexpr bool ALL_SLOTS = true;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case VOLT_IN:
            return describe(info, &voltIn, VOLT_IN_PIN);
        case PHASE_MOD:
            return describe(info, &phaseMod, PHASE_MOD_PIN);
        case PW_MOD:
            return describe(info, &pwMod, PW_MOD_PIN);
        case LEVEL:
            return describe(info, &level, LEVEL_PIN);
        case GATE:
            return describe(info, &gate, GATE_PIN);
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
        case OUT:
            return describe(info, &out, OUT_PIN);
        case SYNC_ON:
            return describe(info, &syncOn, {DIR_IN, DT_ENUM, "Sync On", "0", "Off=0,On=1"});
        case SYNC_BLT:
            return describe(
                info, &syncBlt,
                {DIR_IN, DT_ENUM, "Sync BLT", "0", "Fade 0=0,Fade 1=4,Fade 2=3,Fade 3=2,Fade 4=1"});
        case UPDATE_WAVEFORM:
            return describe(info, &updateWaveform,
                            {DIR_IN, DT_ENUM, "Update Waveform", "0", "off=0,on=1"});
        case WAVEFORM:
            return describe(info, &waveform, WAVEFORM_PIN);
        case GATE_ON:
            return describe(info, &gateOn, GATE_ON_PIN);
        case VOICE:
            return describe(info, &voice, VOICE_PIN);
        case TEST1:
            return describe(info, &test1, TEST1_PIN);
        case TEST2:
            return describe(info, &test2, TEST2_PIN);
        case TEST3:
            return describe(info, &test3, TEST3_PIN);
        default:
            return false;
        }
    }

    bool choosesRoutine(int32_t pin) const {
        return pin == LEVEL || pin == SYNC_ON || pin == WAVEFORM || pin == GATE_ON;
    }

    // "Sync On" chooses the sync routines whatever "Gate On" says; none for a waveform outside
    // the list.
    const SERoutinePointer* soundingRoutine() const {
        if (waveform < 0 || waveform > 4) return nullptr;
        if (syncOn != 0) return syncFamily() + waveform;
        return (gateOn > 0 ? family<true>() : family<false>()) + waveform;
    }

  private:
    // One routine per waveform, in "Waveform" order.
    template <bool Gated> static const SERoutinePointer* family() {
        static constexpr SERoutinePointer routines[5] = {
            se2::routine<&Module::play<Wave::Sine, Gated>>(),
            se2::routine<&Module::play<Wave::TrSw, Gated>>(),
            se2::routine<&Module::play<Wave::Saw, Gated>>(),
            se2::routine<&Module::play<Wave::Tri, Gated>>(),
            se2::routine<&Module::play<Wave::Pw, Gated>>()};
        return routines;
    }
    static const SERoutinePointer* syncFamily() {
        static constexpr SERoutinePointer routines[5] = {
            se2::routine<&Module::playSynced<Wave::Sine>>(),
            se2::routine<&Module::playSynced<Wave::TrSw>>(),
            se2::routine<&Module::playSynced<Wave::Saw>>(),
            se2::routine<&Module::playSynced<Wave::Tri>>(),
            se2::routine<&Module::playSynced<Wave::Pw>>()};
        return routines;
    }

    Slots slots() const { return {sineTable, sawTable, triTable, test1, test2, test3}; }

    template <Wave W, bool Gated> void play(int32_t start, int32_t count) {
        const Buffers b{voltIn + start, phaseMod + start, pwMod + start, out + start};
        osc.play<SLAVE, W, Gated>(pitchTable, readsOf<W>(slots()), b, count, gateOn, samplesPerMs);
    }

    // The follower joins only with a blend width above 0.
    template <Wave W> void playSynced(int32_t start, int32_t count) {
        const SyncBuffers b{voltIn + start, phaseMod + start, pwMod + start,
                            syncRp + start, sync + start,     deltaSync + start,
                            kwIn + start,   vhIn + start,     out + start};
        const float width = static_cast<float>(static_cast<uint16_t>(syncBlt));
        if (width > 0.0f)
            playSync<W, true>(osc, syncState, pitchTable, readsOf<W>(slots()), b, count, width);
        else
            playSync<W, false>(osc, syncState, pitchTable, readsOf<W>(slots()), b, count, width);
    }

    // Pins.
    float* voltIn = nullptr;
    float* phaseMod = nullptr;
    float* pwMod = nullptr;
    float* level = nullptr;
    float* gate = nullptr;
    float* syncRp = nullptr;
    float* sync = nullptr;
    float* deltaSync = nullptr;
    float* kwIn = nullptr;
    float* vhIn = nullptr;
    float* out = nullptr;
    float* voice = nullptr;
    int16_t syncOn = 0;
    int16_t syncBlt = 0;        // blend width in volts as an unsigned value
    int16_t updateWaveform = 0; // declared for the panel only
    int16_t waveform = 2;
    float test1 = 1.0f, test2 = 1.0f, test3 = 1.0f; // per-slot output gains

    SyncState syncState;
};

} // namespace

SE_MODULE_ENTRY(Module, "Osc ZEMOPM Sync", "Osc ZEMOPM Sync",
                "Osc ZEMOPM Sync 1.0: hard-synchronised phase-modulation oscillator, by Zemo")
