#include "host/voice_converter.h"

#include <algorithm>

#include "host/types.h"
#include "midi/message.h"

namespace host {

VoiceConverter::VoiceConverter(int32_t voices, int64_t releaseSamples)
    : voices_(static_cast<size_t>(std::max(voices, 1))),
      releaseSamples_(std::max<int64_t>(releaseSamples, 0)) {
    changes_.reserve(voices_.size() * 8);
    startValues_.reserve(voices_.size() * kVoiceOutputs);
}

void VoiceConverter::reserve(int32_t messages) {
    // A note on sets four outputs and arms one timer; notes off for all set the gate and the
    // activity of every voice and arm its timer; timers armed before the block fire once each.
    const size_t voices = voices_.size();
    changes_.reserve(static_cast<size_t>(std::max(messages, 0)) * (5 + 3 * voices) + 2 * voices);
}

float VoiceConverter::volts(int32_t voice, VoiceOutput output) const {
    return voices_.at(static_cast<size_t>(voice)).out[static_cast<int32_t>(output)];
}

void VoiceConverter::begin(int64_t blockStart, int32_t frames) {
    blockStart_ = blockStart;
    frames_ = frames;
    changes_.clear();
    startValues_.clear();
    for (const Voice& voice : voices_)
        startValues_.insert(startValues_.end(), std::begin(voice.out), std::end(voice.out));
}

void VoiceConverter::set(int32_t voice, VoiceOutput output, float volts, int64_t clock) {
    float& current = voices_[static_cast<size_t>(voice)].out[static_cast<int32_t>(output)];
    if (current == volts) return;
    current = volts;
    changes_.push_back({static_cast<int32_t>(clock - blockStart_), voice, output, volts});
}

void VoiceConverter::runTimers(int64_t until) {
    // Timers fire in clock order; a block holds few of them, so the earliest is searched.
    for (;;) {
        int32_t next = -1;
        int64_t at = until;
        for (int32_t v = 0; v < voices(); ++v) {
            const Voice& voice = voices_[static_cast<size_t>(v)];
            for (int64_t t : {voice.gateUpAt, voice.quietAt})
                if (t >= 0 && t < at) at = t, next = v;
        }
        if (next < 0) return;
        Voice& voice = voices_[static_cast<size_t>(next)];
        if (voice.gateUpAt == at) {
            voice.gateUpAt = -1;
            set(next, VoiceOutput::Gate, kGateVolts, at);
        } else {
            voice.quietAt = -1;
            set(next, VoiceOutput::Active, 0.0f, at);
        }
    }
}

void VoiceConverter::message(int32_t time, std::span<const uint8_t> bytes) {
    time = std::clamp(time, 0, std::max(frames_ - 1, 0));
    const int64_t clock = blockStart_ + time;
    runTimers(clock + 1);
    if (bytes.empty() || bytes.size() > 3) return;
    const zmidi::ShortMessage m =
        zmidi::readShort(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (m.data1 > 127 || m.data2 > 127) return; // not a channel message's data
    if (m.type() == zmidi::NOTE_ON && m.data2 > 0 && bytes.size() == 3) {
        noteOn(m.data1, m.data2, clock);
    } else if (m.type() == zmidi::NOTE_OFF || m.type() == zmidi::NOTE_ON) {
        noteOff(m.data1, clock);
    } else if (m.type() == zmidi::CONTROL_CHANGE &&
               (m.data1 == zmidi::ALL_NOTES_OFF || m.data1 == zmidi::ALL_SOUND_OFF)) {
        for (Voice& voice : voices_)
            if (voice.held) noteOff(voice.note, clock);
    }
}

void VoiceConverter::noteOn(int32_t note, int32_t velocity, int64_t clock) {
    // The voice holding this note number, else the lowest free one, else the oldest.
    int32_t chosen = -1;
    for (int32_t v = 0; v < voices() && chosen < 0; ++v)
        if (voices_[static_cast<size_t>(v)].held && voices_[static_cast<size_t>(v)].note == note)
            chosen = v;
    for (int32_t v = 0; v < voices() && chosen < 0; ++v)
        if (!voices_[static_cast<size_t>(v)].held) chosen = v;
    if (chosen < 0) {
        chosen = 0;
        for (int32_t v = 1; v < voices(); ++v)
            if (voices_[static_cast<size_t>(v)].order < voices_[static_cast<size_t>(chosen)].order)
                chosen = v;
    }
    Voice& voice = voices_[static_cast<size_t>(chosen)];
    // A voice taken from a note, or freed at this very sample (an upstream steal sends the
    // note off first), closes its gate for one sample.
    const bool retrigger = voice.held || voice.gateDownAt == clock;
    voice.note = note;
    voice.held = true;
    voice.order = ++orders_;
    voice.quietAt = -1;
    set(chosen, VoiceOutput::Pitch, pitchOf(note), clock);
    set(chosen, VoiceOutput::Velocity, velocityOf(velocity), clock);
    set(chosen, VoiceOutput::Active, kGateVolts, clock);
    if (retrigger) {
        // One sample of closed gate, so that the envelope sees a new start.
        set(chosen, VoiceOutput::Gate, 0.0f, clock);
        voice.gateUpAt = clock + 1;
    } else {
        voice.gateUpAt = -1;
        set(chosen, VoiceOutput::Gate, kGateVolts, clock);
    }
}

void VoiceConverter::noteOff(int32_t note, int64_t clock) {
    for (int32_t v = 0; v < voices(); ++v) {
        Voice& voice = voices_[static_cast<size_t>(v)];
        if (!voice.held || voice.note != note) continue;
        voice.held = false;
        voice.gateUpAt = -1;
        voice.gateDownAt = clock;
        voice.quietAt = clock + releaseSamples_;
        set(v, VoiceOutput::Gate, 0.0f, clock);
        if (releaseSamples_ == 0) {
            voice.quietAt = -1;
            set(v, VoiceOutput::Active, 0.0f, clock);
        }
        return;
    }
}

const std::vector<VoiceChange>& VoiceConverter::end() {
    runTimers(blockStart_ + frames_);
    // Messages given out of time order still leave the changes sorted; each sample keeps its
    // changes in the order they were made.
    sortByTime(changes_);
    // One change per output and sample (the last), and none that leaves a value as it was: a
    // note that ends where the next begins keeps its voice active without a blip.
    size_t kept = 0;
    for (size_t i = 0; i < changes_.size(); ++i) {
        const VoiceChange& c = changes_[i];
        bool later = false;
        for (size_t j = i + 1; j < changes_.size() && changes_[j].time == c.time && !later; ++j)
            later = changes_[j].voice == c.voice && changes_[j].output == c.output;
        float& value = startValues_[static_cast<size_t>(c.voice * kVoiceOutputs) +
                                    static_cast<size_t>(c.output)];
        if (later || value == c.volts) continue;
        value = c.volts;
        changes_[kept++] = c;
    }
    changes_.resize(kept);
    return changes_;
}

} // namespace host
