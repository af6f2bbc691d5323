/*
 * Two MIDI source nodes. MidiFileSource plays a parsed MidiFile as MIDI byte events at sample
 * positions, and VoiceSource turns incoming MIDI bytes into per-voice audio outputs through its
 * converter. Both describe their pins in the constructor and do their work in runBlock, which the
 * engine calls once per block with context_.blockStart naming the block's first sample.
 * VoiceSource holds the messages handed to queue until the next runBlock, then replays them into
 * the converter in time order.
 */
#include "host/midi_sources.h"

#include <algorithm>
#include <cmath>

namespace host {

// ---- MidiFileSource ----

MidiFileSource::MidiFileSource(EngineContext& context, const MidiFile& file) : SourceNode(context) {
    description_.generation = 0;
    description_.name = "midi-file";
    description_.pins.push_back(sourcePin("MIDI Out", Direction::Out, PinType::Midi));
    // A tick's sample is its time in seconds times the sample rate, rounded, so 0.5 s at 48000 Hz
    // is sample 24000.
    auto sampleOf = [&](int64_t tick) {
        return std::llround(file.secondsAt(tick) * context.sampleRate);
    };
    timed_.reserve(file.events.size());
    // The first sample is where modules start and take their first values; a MIDI module
    // settles its state there after the messages of that sample (Midiflow forgets its voices),
    // so what is due there is played at the next sample.
    for (const MidiFileEvent& e : file.events)
        timed_.push_back({std::max<int64_t>(sampleOf(e.tick), 1), e.message});
    length_ = sampleOf(file.endTick);
    // The tempo list starts at sample 0 with the tempo in force at tick 0, so changes at tick 0
    // are already covered by that entry.
    tempos_.emplace_back(0, file.bpmAt(0));
    for (const MidiTempo& t : file.tempos)
        if (t.tick > 0) tempos_.emplace_back(sampleOf(t.tick), 60e6 / t.microsecondsPerQuarter);
}

// Emits every event due before the block's end, with its time made relative to the block's start,
// and plays an event that is late for its block at offset 0. next_ marks the first event not yet
// played, so each event is emitted once; this relies on timed_ being in sample order, which
// follows from the events' tick order.
void MidiFileSource::runBlock(int32_t frames) {
    events_.clear();
    const int64_t start = context_.blockStart;
    for (; next_ < timed_.size() && timed_[next_].at < start + frames; ++next_) {
        const Timed& e = timed_[next_];
        const auto time = static_cast<int32_t>(std::max<int64_t>(e.at - start, 0));
        emit({OutputEvent::Kind::Value, time, 0, false,
              EventValue::bytes(e.message.data(), e.message.size())});
    }
}

// ---- VoiceSource ----

std::string VoiceSource::outputName(VoiceOutput output, int32_t voice, int32_t voices) {
    static const char* names[kVoiceOutputs] = {"Pitch", "Gate", "Velocity", "Active"};
    std::string name = names[static_cast<int32_t>(output)];
    // For example, the Gate output of voice index 2 among 4 voices is named "Gate 3"; a single
    // voice gets no number.
    return voices > 1 ? name + " " + std::to_string(voice + 1) : name;
}

// The release time is converted to samples, and negative times count as 0.
VoiceSource::VoiceSource(EngineContext& context, int32_t voices, double releaseSeconds)
    : SourceNode(context),
      converter_(voices, std::llround(std::max(releaseSeconds, 0.0) * context.sampleRate)),
      pendingBytes_(context.byteCapacity) {
    description_.generation = 0;
    description_.name = "midi-voices";
    description_.pins.push_back(sourcePin("MIDI In", Direction::In, PinType::Midi));
    // Output pins follow MIDI In (pin 0), voice by voice with kVoiceOutputs outputs each. buffers_
    // and uniform_ are indexed by pin - 1 and start with the converter's initial values.
    for (int32_t v = 0; v < converter_.voices(); ++v)
        for (int32_t o = 0; o < kVoiceOutputs; ++o) {
            const auto output = static_cast<VoiceOutput>(o);
            description_.pins.push_back(sourcePin(outputName(output, v, converter_.voices()),
                                                  Direction::Out, PinType::Audio));
            // Buffers hold volts divided by 10, so 5 V is stored as 0.5, and each buffer has at
            // least one frame.
            buffers_.emplace_back(static_cast<size_t>(std::max(context.blockSize, 1)),
                                  converter_.volts(v, output) / 10.0f);
            uniform_.push_back(1);
        }
    pending_.reserve(static_cast<size_t>(context.events()));
    converter_.reserve(context.events());
}

const float* VoiceSource::outputBuffer(int32_t pin) const {
    return pin >= 1 && pin <= static_cast<int32_t>(buffers_.size())
               ? buffers_[static_cast<size_t>(pin - 1)].data()
               : nullptr;
}

// Only byte values arriving on MIDI In are kept, held in pending_ and pendingBytes_ until
// runBlock.
void VoiceSource::queue(const InputEvent& event) {
    if (event.pin == 0 && event.kind == InputEvent::Kind::Value &&
        event.value.kind == EventValue::Kind::Bytes)
        keepEvent(pending_, pendingBytes_, event, context_);
}

void VoiceSource::runBlock(int32_t frames) {
    events_.clear();
    for (int32_t v = 0; v < voices(); ++v)
        for (int32_t o = 0; o < kVoiceOutputs; ++o) {
            const int32_t pin = outputPin(v, static_cast<VoiceOutput>(o));
            const auto k = static_cast<size_t>(pin - 1);
            // Most outputs of most voices hold still: a buffer is filled only after a step.
            if (!uniform_[k]) {
                std::fill(buffers_[k].begin(), buffers_[k].end(),
                          converter_.volts(v, static_cast<VoiceOutput>(o)) / 10.0f);
                uniform_[k] = 1;
            }
            // On the first block, every output reports a status once.
            if (!started_) emit({OutputEvent::Kind::Status, 0, pin, false, 0.0});
        }
    started_ = true;
    sortByTime(pending_);
    converter_.begin(context_.blockStart, frames);
    for (const InputEvent& e : pending_)
        converter_.message(e.time, {e.value.data, e.value.size});
    pending_.clear();
    pendingBytes_.reset();
    for (const VoiceChange& c : converter_.end()) {
        const int32_t pin = outputPin(c.voice, c.output);
        const auto k = static_cast<size_t>(pin - 1);
        // A change holds from its frame to the block's end. A change at frame 0 fills the whole
        // buffer, which stays uniform, while a later one leaves two values and marks the buffer to
        // be refilled on the next block.
        std::fill(buffers_[k].begin() + c.time, buffers_[k].end(), c.volts / 10.0f);
        if (c.time > 0) uniform_[k] = 0;
        emit({OutputEvent::Kind::Status, c.time, pin, false, 0.0});
    }
}

} // namespace host
