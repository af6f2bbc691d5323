// What the wave-table oscillator modules share around their routines: the shared tables, the
// pitch table, opening, the restart and on/off logic of their status events, the free and gated
// routines and the silence that ends in sleep. Derived (the module) names its pins in a static
// `PINS` and its routine traits in `TRAITS`, says which pins choose a routine
// (`choosesRoutine`), which routine sounds (`soundingRoutine`), and gives the tables and gains
// (`slots()`) and buffers (`buffers(start)`) a routine plays with.
#pragma once

#include "se2/SEModule_base.h"
#include "zemopm/oscillator.h"

namespace zemopm {

// Pin indices of an oscillator module; −1 for a pin it does not have.
struct OscPins {
    int32_t voltIn = -1, phaseMod = -1, pwMod = -1, level = -1, gate = -1, voice = -1;
    int32_t gateOn = -1, waveform = -1;
    int32_t test1 = -1, test2 = -1, test3 = -1; // output gains of the sine, saw and tri slots
    int32_t firstOut = -1, lastOut = -1; // the audio outputs ("Out" first), announced together
};

// A pin description the oscillators share.
struct PinText {
    int32_t direction, datatype;
    const char* name;
    const char* defaultText;
    const char* listText = nullptr;
};
inline constexpr const char* BIPOLAR = "10,-10,10,-10";
inline constexpr PinText VOLT_IN_PIN{DIR_IN, DT_AUDIO, "Volt in", "5"};
inline constexpr PinText PHASE_MOD_PIN{DIR_IN, DT_AUDIO, "Phase Mod", "0", BIPOLAR};
inline constexpr PinText PW_MOD_PIN{DIR_IN, DT_AUDIO, "PW Mod", "0", BIPOLAR};
inline constexpr PinText LEVEL_PIN{DIR_IN, DT_AUDIO, "Level", "10"};
inline constexpr PinText GATE_PIN{DIR_IN, DT_AUDIO, "Gate", "0"};
inline constexpr PinText OUT_PIN{DIR_OUT, DT_AUDIO, "Out", "0"};
inline constexpr PinText WAVEFORM_PIN{DIR_IN, DT_ENUM, "Waveform", "2",
                                      "Sine=0,TrSw=1,Saw=2,Tri=3,Pw=4"};
inline constexpr PinText GATE_ON_PIN{DIR_IN, DT_ENUM, "Gate On", "0",
                                     "Free=-1,Voice=0,Gate=1,Gate S=10,Gate M=50,Gate L=150"};
inline constexpr PinText VOICE_PIN{DIR_IN, DT_AUDIO, "Voice", "0"};
inline constexpr PinText UPDATE_WAVE_PIN{DIR_IN, DT_ENUM, "Update Wave", "0", "off=0,on=1"};
inline constexpr PinText TEST1_PIN{DIR_IN, DT_FLOAT, "Test1", "1"};
inline constexpr PinText TEST2_PIN{DIR_IN, DT_FLOAT, "Test2", "1"};
inline constexpr PinText TEST3_PIN{DIR_IN, DT_FLOAT, "Test3", "1"};

// Fills `info` for a pin bound to `variable`; true, for getPinInfo to return.
inline bool describe(SEPinInfo* info, void* variable, const PinText& t) {
    se2::describePin(info, variable, t.direction, t.datatype, t.name, t.defaultText, t.listText);
    return true;
}

template <class Derived> class OscillatorModule : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    void open() override {
        SEModule_base::open();
        // Waveload fills these; an oscillator only reads them.
        requestSharedTable(&sineTable, TABLE_ELEMENTS, SINE_TABLE, -1.0f);
        if (Derived::ALL_SLOTS) {
            requestSharedTable(&sawTable, TABLE_ELEMENTS, SAW_TABLE, -1.0f);
            requestSharedTable(&triTable, TABLE_ELEMENTS, TRI_TABLE, -1.0f);
        }
        osc.open(now(P().voltIn), now(P().phaseMod), now(P().pwMod));
        samplesPerMs = zemopm::samplesPerMs(getSampleRate());
        buildPitchTable(pitchTable, getSampleRate());
        // The do-nothing routine stays until a pin that chooses a routine speaks.
    }

    void onInputStatusChanged(SEPin* changed) override {
        const int32_t which = changed->index;
        if (which == P().voice) osc.voiceEvent(now(P().voice), gateOn);
        osc.gateEvent(which == P().gate, now(P().gate), gateOn);

        const float level = now(P().level);
        if (level > 0.0f && derived().choosesRoutine(which)) {
            osc.sound();
            announce(STATUS_STREAMING);
            if (const SERoutinePointer* r = derived().soundingRoutine()) setRoutine(*r);
        } else if (level <= 0.0f && which == P().level) {
            osc.silence(now(P().voltIn), now(P().phaseMod), now(P().pwMod));
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&OscillatorModule::silence>());
        }
    }

  protected:
    // Descriptions of the pins every oscillator has, where PINS places them; false for the
    // module's own pins.
    bool describeShared(int32_t index, SEPinInfo* info) {
        const OscPins& p = P();
        if (index < 0) return false;
        if (index == p.voltIn) return describe(info, &voltIn, VOLT_IN_PIN);
        if (index == p.phaseMod) return describe(info, &phaseMod, PHASE_MOD_PIN);
        if (index == p.pwMod) return describe(info, &pwMod, PW_MOD_PIN);
        if (index == p.level) return describe(info, &level, LEVEL_PIN);
        if (index == p.gate) return describe(info, &gate, GATE_PIN);
        if (index == p.voice) return describe(info, &voice, VOICE_PIN);
        if (index == p.gateOn) return describe(info, &gateOn, GATE_ON_PIN);
        if (index == p.waveform) return describe(info, &waveform, WAVEFORM_PIN);
        if (index == p.test1) return describe(info, &test1, TEST1_PIN);
        if (index == p.test2) return describe(info, &test2, TEST2_PIN);
        if (index == p.test3) return describe(info, &test3, TEST3_PIN);
        if (index == p.firstOut) return describe(info, &out, OUT_PIN);
        return false;
    }

    // The three slots with their gains.
    Slots slots() const { return {sineTable, sawTable, triTable, test1, test2, test3}; }

    // The free (Gated false) or gated routine of waveform W.
    template <Wave W, bool Gated> void play(int32_t start, int32_t count) {
        osc.play<Derived::TRAITS, W, Gated>(pitchTable, readsOf<W>(derived().slots()),
                                            derived().buffers(start), count, gateOn, samplesPerMs);
    }

    // One routine per waveform, in "Waveform" order.
    template <bool Gated> static const SERoutinePointer* waveRoutines() {
        static constexpr SERoutinePointer routines[5] = {
            se2::routine<&OscillatorModule::play<Wave::Sine, Gated>>(),
            se2::routine<&OscillatorModule::play<Wave::TrSw, Gated>>(),
            se2::routine<&OscillatorModule::play<Wave::Saw, Gated>>(),
            se2::routine<&OscillatorModule::play<Wave::Tri, Gated>>(),
            se2::routine<&OscillatorModule::play<Wave::Pw, Gated>>()};
        return routines;
    }

    // Zeros on every output, announced as one change at every call, then sleep once a block
    // has passed.
    void silence(int32_t start, int32_t count) {
        for (int32_t p = P().firstOut; p <= P().lastOut; ++p) {
            float* o = *static_cast<float**>(pin(p)->value);
            for (int32_t k = 0; k < count; ++k)
                o[start + k] = 0.0f;
        }
        announce(STATUS_ONE_CHANGE);
        sleepCountdown(sleepCounter, count);
    }

    void announce(int32_t status) {
        const intptr_t clock = sampleClock();
        for (int32_t p = P().firstOut; p <= P().lastOut; ++p)
            pin(p)->setOutputStatus(clock, status);
    }

    // The value of an input now; 0 for an input the module does not have.
    float now(int32_t p) { return p >= 0 ? pin(p)->valueNow() : 0.0f; }

    // Host-owned wave tables, read every sample without notice.
    float* sineTable = nullptr;
    float* sawTable = nullptr;
    float* triTable = nullptr;
    float pitchTable[PITCH_ENTRIES] = {};
    // Pins' variables: audio buffers (1.0 = 10 V), the restart mode, the waveform and gains.
    float* voltIn = nullptr;
    float* phaseMod = nullptr;
    float* pwMod = nullptr;
    float* level = nullptr;
    float* gate = nullptr;
    float* voice = nullptr;
    float* out = nullptr;
    int16_t gateOn = 0;
    int16_t waveform = 2;
    float test1 = 1.0f, test2 = 1.0f, test3 = 1.0f;

    Oscillator osc;
    int32_t samplesPerMs = 44;
    int32_t sleepCounter = 0;

  private:
    static constexpr const OscPins& P() { return Derived::PINS; }
    Derived& derived() { return static_cast<Derived&>(*this); }
};

} // namespace zemopm
