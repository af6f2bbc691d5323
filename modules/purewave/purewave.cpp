// Purewave: the sine-slot oscillator. The ZEMOPM oscillator without phase or pulse-width
// modulation and without master outputs, playing only the sine slot, inverted; its crossfaded
// restart reads the restarted voice without interpolation.
#include "pins.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace purewave;

class Module : public OscillatorModule<Module> {
  public:
    using OscillatorModule::OscillatorModule;

    static constexpr OscPins PINS{.voltIn = VOLT_IN,
                                  .level = LEVEL,
                                  .gate = GATE,
                                  .voice = VOICE,
                                  .gateOn = GATE_ON,
                                  .test1 = TEST1,
                                  .firstOut = OUT,
                                  .lastOut = OUT};
    static constexpr bool ALL_SLOTS = false;
    static constexpr Traits TRAITS{
        .masterOutputs = false, .phaseModulation = false, .roughRestart = true};

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        if (index == UPDATE_WAVE) return describe(info, &updateWave, UPDATE_WAVE_PIN);
        return describeShared(index, info);
    }

    bool choosesRoutine(int32_t pin) const { return pin == LEVEL || pin == GATE_ON; }

    const SERoutinePointer* soundingRoutine() const {
        static constexpr SERoutinePointer free = se2::routine<&Module::play<Wave::Sine, false>>();
        static constexpr SERoutinePointer gated = se2::routine<&Module::play<Wave::Sine, true>>();
        return gateOn > 0 ? &gated : &free;
    }

    // Out = −(Test1 × value): a negated gain rounds the same.
    Slots slots() const { return {sineTable, nullptr, nullptr, -test1, 0.0f, 0.0f}; }

    Buffers buffers(int32_t s) const { return {voltIn + s, nullptr, nullptr, out + s}; }

  private:
    int16_t updateWave = 0; // declared for the panel only
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO Osc SINE", "ZEMO Osc SINE",
                "ZEMO Osc SINE 1.0: sine-slot wave-table oscillator, by Zemo")
