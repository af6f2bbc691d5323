// What the wave-table oscillator modules share around their routines: the shared tables, the
// pitch table, opening, the restart and on/off logic of their status events and the silence
// that ends in sleep. Derived (the module) names its pins in a static `PINS`, says which pins
// choose a routine (`choosesRoutine`) and which routine sounds (`soundingRoutine`).
#pragma once

#include "se2/SEModule_base.h"
#include "zemopm/oscillator.h"

namespace zemopm {

// Pin indices of an oscillator module; −1 for an input it does not have.
struct OscPins {
    int32_t voltIn, phaseMod, pwMod, level, gate, voice;
    int32_t firstOut, lastOut; // the audio outputs, announced and silenced together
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
    Oscillator osc;
    int16_t gateOn = 0; // pin "Gate On"
    int32_t samplesPerMs = 44;
    int32_t sleepCounter = 0;

  private:
    static constexpr const OscPins& P() { return Derived::PINS; }
    Derived& derived() { return static_cast<Derived&>(*this); }
};

} // namespace zemopm
