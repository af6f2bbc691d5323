// Noteswitch: a MIDI gate that can move messages to one channel. Switching it off or changing
// its channel sends All Notes Off where notes may still sound, so none hangs downstream.
#include "midi/message.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace noteswitch;

class MidiModule : public MpBase {
  public:
    explicit MidiModule(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(MIDI_IN, midiIn);
        initPin(MIDI_OUT, midiOut);
        initPin(CHANNEL, channel);
        initPin(ON, on);
    }

    void handleMidi(int32_t, const uint8_t* bytes, int32_t size) override {
        if (on.value != 1 || size < 1) return;
        // Only channel messages have a channel to replace (at most three bytes); system
        // messages and anything else pass unchanged.
        if (channel.value == -1 || size > 3 || !zmidi::hasChannel(bytes[0])) {
            midiOut.sendValue(bytes, size);
            return;
        }
        uint8_t moved[3];
        for (int32_t i = 0; i < size; ++i)
            moved[i] = bytes[i];
        moved[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | (channel.value & 0x0F));
        midiOut.sendValue(moved, size);
    }

    void pinsUpdated() override {
        if (!channel.isUpdated && !(on.isUpdated && on.value == 0)) return;
        if (armed) {
            if (lastChannel == -1)
                for (int32_t n = 0; n < 16; ++n)
                    allNotesOff(n);
            else
                allNotesOff(lastChannel);
        }
        lastChannel = channel.value;
        armed = true;
    }

  private:
    void allNotesOff(int32_t n) {
        const uint8_t message[3] = {static_cast<uint8_t>(zmidi::CONTROL_CHANGE | (n & 0x0F)),
                                    zmidi::ALL_NOTES_OFF, 0};
        midiOut.sendValue(message, 3);
    }

    MidiInPin midiIn;
    MidiOutPin midiOut;
    MpIntInPin channel; // -1 keeps each message's channel; 0..15 replaces it
    MpIntInPin on;      // 1 passes messages

    int32_t lastChannel = -1; // the channel in force at the last flush
    bool armed = false;
};

} // namespace

MP_REGISTER_PROCESSOR(MidiModule, u"Noteswitch");
