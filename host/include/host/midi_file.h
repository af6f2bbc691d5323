// Standard MIDI Files (format 0 and 1): the messages of every track merged in time order, the
// tempo map and the time signatures. A malformed file is refused with the byte offset where
// the fault was found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/types.h"

namespace host {

class MidiFileError : public HostError {
  public:
    // offset: the byte where the fault was found, or -1 when the file could not be read.
    MidiFileError(const std::string& file, int64_t offset, const std::string& message);
    int64_t offset() const { return offset_; }

  private:
    int64_t offset_;
};

struct MidiFileEvent {
    int64_t tick = 0;
    int32_t track = 0;
    // A complete message: a channel message with its status byte (running status resolved),
    // a system exclusive message from its 0xF0, or the raw bytes of an escape (0xF7) event.
    std::vector<uint8_t> message;
};

struct MidiTempo {
    int64_t tick = 0;
    int32_t microsecondsPerQuarter = 500000;
};

struct MidiMeter {
    int64_t tick = 0;
    int32_t numerator = 4;
    int32_t denominator = 4;
};

struct MidiFile {
    int32_t format = 0;
    int32_t trackCount = 0;
    int32_t ticksPerQuarter = 0;       // metrical time; 0 when the file counts SMPTE frames
    double secondsPerTick = 0.0;       // SMPTE time
    std::vector<MidiFileEvent> events; // all tracks, by tick; equal ticks keep track order
    std::vector<MidiTempo> tempos;     // by tick; 120 BPM before the first
    std::vector<MidiMeter> meters;     // by tick; 4/4 before the first
    int64_t endTick = 0;               // the last track's end

    // Seconds from the start to a tick, through the tempo map.
    double secondsAt(int64_t tick) const;
    double lengthSeconds() const { return secondsAt(endTick); }
    // Quarter notes per minute in force at a tick.
    double bpmAt(int64_t tick) const;

  private:
    friend MidiFile parseMidiFile(std::span<const uint8_t>, const std::string&);
    std::vector<double> tempoSeconds_; // seconds at each tempo change
};

// Throws MidiFileError naming `name` (the file as the user gave it).
MidiFile parseMidiFile(std::span<const uint8_t> bytes, const std::string& name);
MidiFile loadMidiFile(const std::filesystem::path& file);

} // namespace host
