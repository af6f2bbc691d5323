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
        static const char* const bipolar = "10,-10,10,-10";
        static const char* const gateModes =
            "Free=-1,Voice=0,Gate=1,Gate S=10,Gate M=50,Gate L=150";
        switch (index) {
        case VOLT_IN:
            se2::describePin(info, &voltIn, DIR_IN, DT_AUDIO, "Volt in", "5");
            return true;
        case PHASE_MOD:
            se2::describePin(info, &phaseMod, DIR_IN, DT_AUDIO, "Phase Mod", "0", bipolar);
            return true;
        case PW_MOD:
            se2::describePin(info, &pwMod, DIR_IN, DT_AUDIO, "PW Mod", "0", bipolar);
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
        case SYNC_OUT:
            se2::describePin(info, &syncOut, DIR_OUT, DT_AUDIO, "Sync out", "0");
            return true;
        case DELTA_OUT:
            se2::describePin(info, &deltaOut, DIR_OUT, DT_AUDIO, "Delta out", "0");
            return true;
        case KW_OUT:
            se2::describePin(info, &kwOut, DIR_OUT, DT_AUDIO, "kw out", "0");
            return true;
        case VH_OUT:
            se2::describePin(info, &vhOut, DIR_OUT, DT_AUDIO, "vh out", "0");
            return true;
        case UPDATE_WAVE:
            se2::describePin(info, &updateWave, DIR_IN, DT_ENUM, "Update Wave", "0", "off=0,on=1");
            return true;
        case WAVEFORM:
            se2::describePin(info, &waveform, DIR_IN, DT_ENUM, "Waveform", "2",
                             "Sine=0,TrSw=1,Saw=2,Tri=3,Pw=4");
            return true;
        case GATE_ON:
            se2::describePin(info, &gateOn, DIR_IN, DT_ENUM, "Gate On", "0", gateModes);
            return true;
        case VOICE:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case TEST1:
            se2::describePin(info, &test1, DIR_IN, DT_FLOAT, "Test1", "1");
            return true;
        case TEST2:
            se2::describePin(info, &test2, DIR_IN, DT_FLOAT, "Test2", "1");
            return true;
        case TEST3:
            se2::describePin(info, &test3, DIR_IN, DT_FLOAT, "Test3", "1");
            return true;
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
