// Phasewave: a wave-table oscillator reading the three shared tables that Waveload fills. Five
// waveforms, phase and pulse-width modulation, restart on a voice or gate edge (hard or
// crossfaded), and four master outputs (wrap phase, increment, zone weight, zone base) that a
// synchronised oscillator follows. The routines are the shared engine's (zemopm/oscillator.h).
#include "pins.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace phasewave;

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
                                  .lastOut = VH_OUT};
    static constexpr bool ALL_SLOTS = true;
    static constexpr Traits TRAITS{
        .masterOutputs = true, .phaseModulation = true, .roughRestart = false};

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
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
        default:
            return describeShared(index, info);
        }
    }

    bool choosesRoutine(int32_t pin) const {
        return pin == LEVEL || pin == WAVEFORM || pin == GATE_ON;
    }

    // None for a waveform outside the list.
    const SERoutinePointer* soundingRoutine() const {
        if (waveform < 0 || waveform > 4) return nullptr;
        return (gateOn > 0 ? waveRoutines<true>() : waveRoutines<false>()) + waveform;
    }

    Buffers buffers(int32_t s) const {
        return {voltIn + s,  phaseMod + s, pwMod + s, out + s,
                syncOut + s, deltaOut + s, kwOut + s, vhOut + s};
    }

  private:
    float* syncOut = nullptr;
    float* deltaOut = nullptr;
    float* kwOut = nullptr;
    float* vhOut = nullptr;
    int16_t updateWave = 0; // declared for the panel only
};

} // namespace

SE_MODULE_ENTRY(Module, "Osc ZEMOPM", "Osc ZEMOPM",
                "Osc ZEMOPM 1.0: phase-modulation wave-table oscillator, by Zemo")
