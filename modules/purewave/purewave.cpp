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
            se2::describePin(info, &voltIn, DIR_IN, DT_AUDIO, "Volt in", "5");
            return true;
        case LEVEL:
            se2::describePin(info, &level, DIR_IN, DT_AUDIO, "Level", "10");
            return true;
        case GATE:
            se2::describePin(info, &gate, DIR_IN, DT_AUDIO, "Gate", "0");
            return true;
        case OUT:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out", "0");
            return true;
        case UPDATE_WAVE:
            se2::describePin(info, &updateWave, DIR_IN, DT_ENUM, "Update Wave", "0", "off=0,on=1");
            return true;
        case GATE_ON:
            se2::describePin(info, &gateOn, DIR_IN, DT_ENUM, "Gate On", "0",
                             "Free=-1,Voice=0,Gate=1,Gate S=10,Gate M=50,Gate L=150");
            return true;
        case VOICE:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case TEST1:
            se2::describePin(info, &test1, DIR_IN, DT_FLOAT, "Test1", "1");
            return true;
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
