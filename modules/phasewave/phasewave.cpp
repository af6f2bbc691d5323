// Phasewave: a wave-table oscillator reading the three shared tables that Waveload fills. Five
// waveforms, phase and pulse-width modulation, restart on a voice or gate edge (hard or
// crossfaded), and four master outputs (wrap phase, increment, zone weight, zone base) that a
// synchronised oscillator follows.
#include "pins.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace phasewave;

constexpr Traits MASTER{.masterOutputs = true, .phaseModulation = true, .roughRestart = false};

class Module : public OscillatorModule<Module> {
  public:
    using OscillatorModule::OscillatorModule;

    static constexpr OscPins PINS{VOLT_IN, PHASE_MOD, PW_MOD, LEVEL, GATE, VOICE, OUT, VH_OUT};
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
        case OUT:
            return describe(info, &out, OUT_PIN);
        case SYNC_OUT:
            return describe(info, &syncOut, {DIR_OUT, DT_AUDIO, "Sync out", "0"});
        case DELTA_OUT:
            return describe(info, &deltaOut, {DIR_OUT, DT_AUDIO, "Delta out", "0"});
        case KW_OUT:
            return describe(info, &kwOut, {DIR_OUT, DT_AUDIO, "kw out", "0"});
        case VH_OUT:
            return describe(info, &vhOut, {DIR_OUT, DT_AUDIO, "vh out", "0"});
        case UPDATE_WAVE:
            return describe(info, &updateWave, UPDATE_WAVE_PIN);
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
        return pin == LEVEL || pin == WAVEFORM || pin == GATE_ON;
    }

    // None for a waveform outside the list.
    const SERoutinePointer* soundingRoutine() const {
        if (waveform < 0 || waveform > 4) return nullptr;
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

    template <Wave W, bool Gated> void play(int32_t start, int32_t count) {
        const Slots slots{sineTable, sawTable, triTable, test1, test2, test3};
        const Buffers b{voltIn + start,  phaseMod + start, pwMod + start, out + start,
                        syncOut + start, deltaOut + start, kwOut + start, vhOut + start};
        osc.play<MASTER, W, Gated>(pitchTable, readsOf<W>(slots), b, count, gateOn, samplesPerMs);
    }

    // Pins.
    float* voltIn = nullptr;
    float* phaseMod = nullptr;
    float* pwMod = nullptr;
    float* level = nullptr;
    float* gate = nullptr;
    float* out = nullptr;
    float* syncOut = nullptr;
    float* deltaOut = nullptr;
    float* kwOut = nullptr;
    float* vhOut = nullptr;
    float* voice = nullptr;
    int16_t updateWave = 0; // declared for the panel only
    int16_t waveform = 2;
    float test1 = 1.0f, test2 = 1.0f, test3 = 1.0f; // per-slot output gains
};

} // namespace

SE_MODULE_ENTRY(Module, "Osc ZEMOPM", "Osc ZEMOPM",
                "Osc ZEMOPM 1.0: phase-modulation wave-table oscillator, by Zemo")
