// Progsend: opens an audio gate for a voltage-set time after start or at each program change,
// or from a program change until the next note begins, so that an initialising signal
// reaches the patch at exactly those moments. Its editor relays a program number.
#include <cstdint>

#include "midi/message.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace progsend;

// Samples of the one-shot window: truncation of Init Time (buffer units) x samples per 10 ms,
// so 1.0 (10 V) gives 10 ms. Negative and NaN give none; the largest count an int holds caps it.
inline int32_t windowSamples(float initTime, float samplesPer10ms) {
    const float samples = initTime * samplesPer10ms;
    if (!(samples >= 0.0f)) return 0;
    if (samples >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(samples);
}

class Midimodule : public MpBase {
  public:
    explicit Midimodule(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(PROGRAM, program);
        initPin(INIT_SIGNAL, initSignal);
        initPin(INIT_TIME, initTime);
        initPin(INIT_OUT, initOut);
        initPin(MIDI_IN, midiIn);
        initPin(INIT_MODE, initMode);
    }

    int32_t openModule() override {
        justOpened = true;
        passing = false;
        samplesPer10ms = getSampleRate() * 0.01f;
        // The output reads 0 until a window opens (graph start declares it streaming).
        setProcessRoutine(&Midimodule::processZero);
        return MpBase::openModule();
    }

    void pinsUpdated() override {
        bool opened = false;
        if (justOpened && initMode.value == ONCE_AFTER_START) {
            openWindow();
            opened = true;
        }
        if (program.isUpdated && !justOpened) {
            if (initMode.value == EACH_PROGRAM_CHANGE) openWindow();
            if (!passing && initMode.value == UNTIL_NEXT_NOTE) {
                passing = true;
                initOut.setStreaming(true);
                setProcessRoutine(&Midimodule::processPass);
            }
        }
        if (justOpened && !opened) closeGate(); // a static 0 until the first trigger
        justOpened = false;
    }

    void handleMidi(int32_t, const uint8_t* bytes, int32_t size) override {
        const zmidi::ShortMessage m = zmidi::readShort(bytes, size);
        const bool noteOn = size >= 3 && m.type() == zmidi::NOTE_ON && m.data2 != 0;
        if (!noteOn || !passing || initMode.value != UNTIL_NEXT_NOTE) return;
        passing = false;
        closeGate();
    }

  private:
    void openWindow() {
        written = silent = 0;
        initOut.setStreaming(true);
        setProcessRoutine(&Midimodule::processOneShot);
    }

    void closeGate() {
        initOut.setStreaming(false);
        setProcessRoutine(&Midimodule::processZero);
    }

    void processOneShot(int32_t start, int32_t count) {
        const float* in = initSignal.buffer + start;
        const float* time = initTime.buffer + start;
        float* out = initOut.buffer + start;
        for (int32_t n = 0; n < count; ++n) {
            windowLength = windowSamples(time[n], samplesPer10ms);
            out[n] = 0.0f;
            if (written < windowLength) {
                out[n] = in[n];
                ++written;
            } else {
                ++silent;
            }
        }
        if (silent >= count && written >= windowLength) closeGate();
    }

    void processPass(int32_t start, int32_t count) {
        const float* in = initSignal.buffer + start;
        float* out = initOut.buffer + start;
        for (int32_t n = 0; n < count; ++n)
            out[n] = in[n];
    }

    void processZero(int32_t start, int32_t count) {
        float* out = initOut.buffer + start;
        for (int32_t n = 0; n < count; ++n)
            out[n] = 0.0f;
    }

    MpIntInPin program; // any change counts as a program change
    MpAudioInPin initSignal;
    MpAudioInPin initTime; // one millisecond per volt
    MpAudioOutPin initOut;
    MidiInPin midiIn; // note ons close the gate in mode 2
    MpIntInPin initMode;

    bool justOpened = false;
    bool passing = false;
    int32_t written = 0;      // window samples let through
    int64_t silent = 0;       // samples after the window; never wraps on a very long run
    int32_t windowLength = 0; // samples
    float samplesPer10ms = 0.0f;
};

// The editor relays a program number from Program In to Program Out, sending it only when it
// changes.
class ModuleGui : public MpGuiBase {
  public:
    explicit ModuleGui(IMpUnknown* host) : MpGuiBase(host) {
        initEditorPin(EDITOR_PROGRAM_OUT, programOut);
        initEditorPin(EDITOR_PROGRAM_IN, programIn, &ModuleGui::relayProgram);
    }

  private:
    void relayProgram() { programOut.setValue(programIn.value); }

    MpGuiIntPin programOut;
    MpGuiIntPin programIn;
};

} // namespace

MP_REGISTER_PROCESSOR(Midimodule, u"ZemoPrgChange");
MP_REGISTER_EDITOR(ModuleGui, u"ZemoPrgChange");
