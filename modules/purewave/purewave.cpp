// Purewave: the sine-slot oscillator. The ZEMOPM oscillator without phase or pulse-width
// modulation and without master outputs, playing only the sine slot, inverted; its crossfaded
// restart reads the restarted voice without interpolation.
#include "pins.h"
#include "zemopm/oscillator_module.h"

namespace {

using namespace zemopm;
using namespace purewave;

constexpr Traits PURE{.masterOutputs = false, .phaseModulation = false, .roughRestart = true};

class Module : public OscillatorModule<Module> {
  public:
    using OscillatorModule::OscillatorModule;

    static constexpr OscPins PINS{VOLT_IN, -1, -1, LEVEL, GATE, VOICE, OUT, OUT};
    static constexpr bool ALL_SLOTS = false;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case VOLT_IN:
            return describe(info, &voltIn, VOLT_IN_PIN);
        case LEVEL:
            return describe(info, &level, LEVEL_PIN);
        case GATE:
            return describe(info, &gate, GATE_PIN);
        case OUT:
            return describe(info, &out, OUT_PIN);
        case UPDATE_WAVE:
            return describe(info, &updateWave, UPDATE_WAVE_PIN);
        case GATE_ON:
            return describe(info, &gateOn, GATE_ON_PIN);
        case VOICE:
            return describe(info, &voice, VOICE_PIN);
        case TEST1:
            return describe(info, &test1, TEST1_PIN);
        default:
            return false;
        }
    }

    bool choosesRoutine(int32_t pin) const { return pin == LEVEL || pin == GATE_ON; }

    const SERoutinePointer* soundingRoutine() const {
        static constexpr SERoutinePointer free = se2::routine<&Module::play<false>>();
        static constexpr SERoutinePointer gated = se2::routine<&Module::play<true>>();
        return gateOn > 0 ? &gated : &free;
    }

  private:
    template <bool Gated> void play(int32_t start, int32_t count) {
        // Out = −(Test1 × value): negating the gain instead rounds the same.
        const Reads r{sineTable, sineTable, -test1, -test1};
        const Buffers b{voltIn + start, nullptr, nullptr, out + start};
        osc.play<PURE, Wave::Sine, Gated>(pitchTable, r, b, count, gateOn, samplesPerMs);
    }

    // Pins.
    float* voltIn = nullptr;
    float* level = nullptr;
    float* gate = nullptr;
    float* out = nullptr;
    float* voice = nullptr;
    int16_t updateWave = 0; // declared for the panel only
    float test1 = 1.0f;     // output gain
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO Osc SINE", "ZEMO Osc SINE",
                "ZEMO Osc SINE 1.0: sine-slot wave-table oscillator, by Zemo")
