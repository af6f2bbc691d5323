// Midiflow's note distribution, free of the plug-in interface: a voice table of eight entries,
// allocation with rotation and two stealing rules, layering, All Notes Off and the full reset.
// Messages leave through a sink: `sink(Output, bytes, size)`.
#pragma once

#include <algorithm>
#include <cstdint>

#include "midi/message.h"

namespace midiflow {

enum class Output { Voice, Split };

// The control values in force; `voices` is held to the voice table (0..8).
struct Settings {
    int32_t mode = 0;   // 0 voice allocation, 1 layering, other values pass no notes
    int32_t voices = 0; // voices taking part
    int32_t rotate = 0;
    int32_t steal = 0; // 1 frees age 1, 2 frees ages >= voices, others free none
    int32_t notesOffException = 0;
    int32_t notesOffMode = 0;
    int32_t enable = 0;
    int32_t channel = 0; // 0..15, or -1 for all
    int32_t voiceLow = 0, voiceHigh = 0;
    int32_t splitLow = 0, splitHigh = 0;
};

class Flow {
  public:
    static constexpr int32_t kVoices = 8;
    static constexpr int32_t kLayers = 3;

    Flow() { clear(kVoices); }

    static int32_t voicesFor(int32_t pinValue) { return std::clamp(pinValue, 0, kVoices); }

    // One incoming message. Only messages of one to three bytes are looked at.
    template <class Sink>
    void handle(const Settings& s, const uint8_t* bytes, int32_t size, Sink&& sink) {
        if (s.enable != 1 || size < 1 || size > 3) return;
        const zmidi::ShortMessage m = zmidi::readShort(bytes, size);
        if (s.channel != m.channel() && s.channel != -1) return;
        size_ = size;
        if (s.mode == 0)
            allocate(s, m, sink);
        else if (s.mode == 1 && m.status < zmidi::POLY_PRESSURE)
            layer(s, m, sink);
        if (m.status >= zmidi::POLY_PRESSURE) allNotesOff(s, m, sink);
    }

    // Flushes every sounding note downstream (except the first time) and forgets them all.
    template <class Sink> void reset(Sink&& sink) {
        if (initialised_) {
            size_ = 3;
            send(sink, Output::Voice, zmidi::CONTROL_CHANGE, zmidi::ALL_NOTES_OFF, 0);
            send(sink, Output::Split, zmidi::CONTROL_CHANGE, zmidi::ALL_NOTES_OFF, 0);
        }
        clear(kVoices);
        initialised_ = true;
    }

    bool active(int32_t voice) const { return voiceActive_[voice] != 0; }
    int32_t note(int32_t voice) const { return voiceNote_[voice]; }
    int32_t age(int32_t voice) const { return voiceAge_[voice]; }

  private:
    template <class Sink>
    void allocate(const Settings& s, const zmidi::ShortMessage& m, Sink& sink) {
        const uint8_t c = m.channel();
        const uint8_t d1 = m.data1;
        if (m.type() == zmidi::NOTE_ON && m.data2 == 0) {
            noteOff(s, sink, static_cast<uint8_t>(zmidi::NOTE_ON + c), d1, 0);
            return;
        }
        if (m.type() == zmidi::NOTE_OFF) {
            noteOff(s, sink, static_cast<uint8_t>(zmidi::NOTE_OFF + c), d1, m.data2);
            return;
        }
        if (m.type() != zmidi::NOTE_ON) return;
        if (inRange(d1, s.voiceLow, s.voiceHigh) && noteOn(s, sink, m)) return;
        if (inRange(d1, s.splitLow, s.splitHigh))
            send(sink, Output::Split, static_cast<uint8_t>(zmidi::NOTE_ON + c), d1, m.data2);
    }

    // True when a voice took the note.
    template <class Sink> bool noteOn(const Settings& s, Sink& sink, const zmidi::ShortMessage& m) {
        const int32_t n = s.voices;
        const uint8_t noteOnStatus = static_cast<uint8_t>(zmidi::NOTE_ON + m.channel());
        int32_t a = 0;
        for (int32_t v = 0; v < n; ++v)
            a += voiceActive_[v];
        if (a >= n && (s.steal == 1 || s.steal == 2)) {
            for (int32_t v = 0; v < n; ++v) {
                const bool stolen = s.steal == 2 ? voiceAge_[v] >= n : voiceAge_[v] == 1;
                if (!stolen) continue;
                // Voices know only note numbers: the note off goes out on the stealer's channel.
                send(sink, Output::Voice, noteOnStatus, static_cast<uint8_t>(voiceNote_[v]), 0);
                freeVoice(v);
            }
        }
        if (s.rotate == 0) rotateIndex_ = 0;
        if (rotateIndex_ > n - 1) rotateIndex_ = 0;
        // The lowest free voice, unless one is free from the rotation point upwards.
        const int32_t lowest = firstFree(0, n);
        if (lowest < 0) return false; // chosenVoice keeps its value
        const int32_t rotated = firstFree(rotateIndex_, n);
        chosenVoice_ = rotated >= 0 ? rotated : lowest;

        send(sink, Output::Voice, noteOnStatus, m.data1, m.data2);
        voiceActive_[chosenVoice_] = 1;
        voiceNote_[chosenVoice_] = m.data1;
        newAge_ = a >= n ? n : a + 1;
        voiceAge_[chosenVoice_] = newAge_;
        if (a == n && s.steal == 1)
            for (int32_t v = 0; v < n; ++v)
                --voiceAge_[v];
        if (s.rotate == 1) rotateIndex_ = chosenVoice_ + 1;
        return true;
    }

    template <class Sink>
    void noteOff(const Settings& s, Sink& sink, uint8_t status, uint8_t d1, uint8_t d2) {
        if (inRange(d1, s.voiceLow, s.voiceHigh)) {
            for (int32_t v = 0; v < s.voices; ++v) {
                if (!voiceActive_[v] || voiceNote_[v] != d1) continue;
                send(sink, Output::Voice, status, d1, d2);
                freeVoice(v);
                return;
            }
        }
        if (inRange(d1, s.splitLow, s.splitHigh)) send(sink, Output::Split, status, d1, d2);
    }

    // Every note onto the first channels of Voice Out, the message itself onto Split Out.
    template <class Sink> void layer(const Settings& s, const zmidi::ShortMessage& m, Sink& sink) {
        const int32_t n = std::min(s.voices, kLayers);
        for (int32_t i = 0; i < n; ++i)
            send(sink, Output::Voice, static_cast<uint8_t>(m.type() + i), m.data1, m.data2);
        send(sink, Output::Split, m.status, m.data1, m.data2);
    }

    template <class Sink>
    void allNotesOff(const Settings& s, const zmidi::ShortMessage& m, Sink& sink) {
        if (m.type() != zmidi::CONTROL_CHANGE || m.data1 != zmidi::ALL_NOTES_OFF) return;
        const bool answer =
            (m.data1 != s.notesOffException && s.notesOffMode == 1) || s.notesOffMode == 0;
        if (!answer) return;
        const auto status = static_cast<uint8_t>(zmidi::CONTROL_CHANGE + m.channel());
        send(sink, Output::Voice, status, zmidi::ALL_NOTES_OFF, 0);
        send(sink, Output::Split, status, zmidi::ALL_NOTES_OFF, 0);
        // Only the first six entries: the last two keep what they hold.
        clear(6);
    }

    int32_t firstFree(int32_t from, int32_t n) const {
        for (int32_t v = from; v < n; ++v)
            if (!voiceActive_[v]) return v;
        return -1;
    }

    void freeVoice(int32_t v) {
        voiceActive_[v] = 0;
        voiceNote_[v] = -1;
    }

    void clear(int32_t entries) {
        for (int32_t v = 0; v < entries; ++v) {
            freeVoice(v);
            voiceAge_[v] = 0;
        }
        rotateIndex_ = chosenVoice_ = newAge_ = 0;
    }

    static bool inRange(int32_t note, int32_t low, int32_t high) {
        return low <= note && note <= high;
    }

    // One 3-byte buffer per output; the size sent is the incoming message's.
    template <class Sink>
    void send(Sink& sink, Output output, uint8_t status, uint8_t d1, uint8_t d2) {
        uint8_t* buffer = output == Output::Voice ? voiceMessage_ : splitMessage_;
        buffer[0] = status;
        buffer[1] = d1;
        buffer[2] = d2;
        sink(output, buffer, size_);
    }

    int32_t voiceActive_[kVoices];
    int32_t voiceNote_[kVoices];
    int32_t voiceAge_[kVoices];
    int32_t rotateIndex_ = 0;
    int32_t chosenVoice_ = 0;
    int32_t newAge_ = 0;
    bool initialised_ = false;
    int32_t size_ = 3;
    uint8_t voiceMessage_[3] = {};
    uint8_t splitMessage_[3] = {};
};

} // namespace midiflow
