// MIDI notes to the control signals of N voices: pitch (1 V per octave, 5 V = A 440 Hz), gate,
// velocity (0-127 as 0-10 V) and voice activity. The converter allocates the notes to its
// voices itself: voices are keyed by note number on any channel, a new note takes the lowest
// free voice or steals the oldest, and a steal (or a note played again on its own voice)
// lowers the gate for one sample so that an envelope restarts. Activity rises with a voice's
// first note and falls a set time after its last note ends, so that a release can ring out.
//
// Free of the engine: it is told the messages of a block at their sample times and answers
// the changes of its outputs, in time order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace host {

enum class VoiceOutput : int32_t { Pitch, Gate, Velocity, Active };
inline constexpr int32_t kVoiceOutputs = 4;

struct VoiceChange {
    int32_t time = 0; // sample of the block
    int32_t voice = 0;
    VoiceOutput output = VoiceOutput::Pitch;
    float volts = 0.0f;
};

class VoiceConverter {
  public:
    static constexpr float kGateVolts = 10.0f;
    static constexpr float kRestPitch = 5.0f; // before the first note: A 440 Hz

    // releaseSamples: how long activity outlasts a voice's note.
    VoiceConverter(int32_t voices, int64_t releaseSamples);

    int32_t voices() const { return static_cast<int32_t>(voices_.size()); }
    // The value an output holds now, in volts.
    float volts(int32_t voice, VoiceOutput output) const;

    // Room for the changes of a block of up to `messages` messages: such a block allocates
    // nothing.
    void reserve(int32_t messages);

    // One block: begin, the block's messages in time order, then end. The changes stay valid
    // until the next begin; their capacity grows only while the busiest block so far is
    // outgrown.
    void begin(int64_t blockStart, int32_t frames);
    void message(int32_t time, std::span<const uint8_t> bytes);
    const std::vector<VoiceChange>& end();

    // Pitch of a note number in volts.
    static float pitchOf(int32_t note) { return 5.0f + static_cast<float>(note - 69) / 12.0f; }
    static float velocityOf(int32_t velocity) {
        return static_cast<float>(velocity) * 10.0f / 127.0f;
    }

  private:
    struct Voice {
        int32_t note = -1;       // the note it plays or last played, -1 before any
        bool held = false;       // a note is held (the gate is up or about to rise)
        int64_t order = 0;       // when its note began, for stealing the oldest
        int64_t gateUpAt = -1;   // the clock where a lowered gate rises again
        int64_t gateDownAt = -1; // the clock where its last note ended
        int64_t quietAt = -1;    // the clock where activity falls
        float out[kVoiceOutputs] = {kRestPitch, 0.0f, 0.0f, 0.0f};
    };

    void runTimers(int64_t until); // timers due before the clock `until`
    void set(int32_t voice, VoiceOutput output, float volts, int64_t clock);
    void noteOn(int32_t note, int32_t velocity, int64_t clock);
    void noteOff(int32_t note, int64_t clock);

    std::vector<Voice> voices_;
    std::vector<VoiceChange> changes_;
    std::vector<float> startValues_; // every output's value where the block began
    int64_t releaseSamples_;
    int64_t blockStart_ = 0;
    int32_t frames_ = 0;
    int64_t orders_ = 0;
};

} // namespace host
