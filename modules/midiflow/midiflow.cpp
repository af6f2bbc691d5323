// Midiflow: distributes MIDI notes over a set number of voices (Voice Out) and a split range
// (Split Out), or layers them onto up to three channels. This file binds the pins and turns
// parameter changes into a full reset; the distribution lives in flow.h.
#include "flow.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace midiflow;

class Midimodule : public MpBase {
  public:
    explicit Midimodule(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(MIDI_IN, midiIn);
        initPin(VOICE_OUT, voiceOut);
        initPin(MODE, mode);
        initPin(VOICES, voices);
        initPin(ROTATE, rotate);
        initPin(STEAL, steal);
        initPin(NOTES_OFF_EXCEPTION, notesOffException);
        initPin(NOTES_OFF_MODE, notesOffMode);
        initPin(ENABLE, enable);
        initPin(CHANNEL, channel);
        initPin(SPLIT_OUT, splitOut);
        initPin(VOICE_LOW_NOTE, voiceLowNote);
        initPin(VOICE_HIGH_NOTE, voiceHighNote);
        initPin(SPLIT_LOW_NOTE, splitLowNote);
        initPin(SPLIT_HIGH_NOTE, splitHighNote);
    }

    void handleMidi(int32_t, const uint8_t* bytes, int32_t size) override {
        // The pins, not a copy: a message handled in the same event group as a parameter
        // change already sees the new value.
        Settings s;
        s.mode = mode.value;
        s.voices = Flow::voicesFor(voices.value);
        s.rotate = rotate.value;
        s.steal = steal.value;
        s.notesOffException = notesOffException.value;
        s.notesOffMode = notesOffMode.value;
        s.enable = enable.value;
        s.channel = channel.value;
        s.voiceLow = voiceLowNote.value;
        s.voiceHigh = voiceHighNote.value;
        s.splitLow = splitLowNote.value;
        s.splitHigh = splitHighNote.value;
        flow.handle(s, bytes, size,
                    [this](Output o, const uint8_t* b, int32_t n) { send(o, b, n); });
    }

    void pinsUpdated() override {
        // Any parameter change, or switching off, flushes the sounding notes downstream.
        const bool changed =
            mode.isUpdated || voices.isUpdated || rotate.isUpdated || steal.isUpdated ||
            notesOffException.isUpdated || notesOffMode.isUpdated || channel.isUpdated ||
            voiceLowNote.isUpdated || voiceHighNote.isUpdated || splitLowNote.isUpdated ||
            splitHighNote.isUpdated || (enable.isUpdated && enable.value == 0);
        if (changed) flow.reset([this](Output o, const uint8_t* b, int32_t n) { send(o, b, n); });
    }

  private:
    void send(Output output, const uint8_t* bytes, int32_t size) {
        (output == Output::Voice ? voiceOut : splitOut).sendValue(bytes, size);
    }

    MidiInPin midiIn;
    MidiOutPin voiceOut;
    MpIntInPin mode;
    MpIntInPin voices; // at most 8, the size of the voice table
    MpIntInPin rotate;
    MpIntInPin steal;
    MpIntInPin notesOffException;
    MpIntInPin notesOffMode;
    MpIntInPin enable;
    MpIntInPin channel; // 0..15, or -1 for all
    MidiOutPin splitOut;
    MpIntInPin voiceLowNote;
    MpIntInPin voiceHighNote;
    MpIntInPin splitLowNote;
    MpIntInPin splitHighNote;

    Flow flow;
};

} // namespace

MP_REGISTER_PROCESSOR(Midimodule, u"Midiflow");
