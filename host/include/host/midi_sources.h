// Built-in MIDI sources: a MIDI file played on a MIDI output, and the converter that turns a
// MIDI stream into the pitch, gate, velocity and activity signals of one or more voices.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/midi_file.h"
#include "host/sources.h"
#include "host/voice_converter.h"

namespace host {

// Output "MIDI Out": every message of the file at its sample, through the file's tempo map;
// what is due at the very first sample, where modules start, at the second.
class MidiFileSource : public SourceNode {
  public:
    MidiFileSource(EngineContext& context, const MidiFile& file);

    const float* outputBuffer(int32_t) const override { return nullptr; }
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

    // Where the song ends, in samples.
    int64_t lengthSamples() const { return length_; }
    // The tempo in force from each sample on, in beats per minute (the first at sample 0).
    const std::vector<std::pair<int64_t, double>>& tempoChanges() const { return tempos_; }

  private:
    struct Timed {
        int64_t at;
        std::vector<uint8_t> message; // the events of a block point here
    };

    std::vector<Timed> timed_;
    size_t next_ = 0;
    int64_t length_ = 0;
    std::vector<std::pair<int64_t, double>> tempos_;
};

// Input "MIDI In"; outputs "Pitch", "Gate", "Velocity" and "Active" for one voice, or "Pitch 1",
// "Gate 1", ... "Active N" for N voices (audio, static between changes; every change is
// announced at its exact sample).
class VoiceSource : public SourceNode {
  public:
    VoiceSource(EngineContext& context, int32_t voices, double releaseSeconds);

    static std::string outputName(VoiceOutput output, int32_t voice, int32_t voices);
    int32_t outputPin(int32_t voice, VoiceOutput output) const {
        return 1 + voice * kVoiceOutputs + static_cast<int32_t>(output);
    }
    int32_t voices() const { return converter_.voices(); }

    const float* outputBuffer(int32_t pin) const override;
    void queue(const InputEvent& event) override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

  private:
    VoiceConverter converter_;
    std::vector<std::vector<float>> buffers_; // per output pin (index pin - 1)
    std::vector<uint8_t> uniform_;            // per buffer: it holds its output's value throughout
    std::vector<InputEvent> pending_;         // storage sized at build, as its bytes
    ByteArena pendingBytes_;
    bool started_ = false;
};

} // namespace host
