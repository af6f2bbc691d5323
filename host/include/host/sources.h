// Built-in sources of the host: nodes that are not plug-ins.
#pragma once

#include <functional>
#include <vector>

#include "host/node.h"

namespace host {

// A pin of a built-in source's description.
PinDescription sourcePin(const std::string& name, Direction direction, PinType type,
                         const std::string& defaultText = {});

// What every built-in source shares: a description, no audio inputs, and the events of the
// last block.
class SourceNode : public Node {
  public:
    const ModuleDescription& description() const override { return description_; }
    float* inputBuffer(int32_t) override { return nullptr; }
    void setInitialValue(int32_t, const Value&) override {}
    void queue(const InputEvent&) override {}
    Value inputValue(int32_t) const override { return 0.0; }
    void open() override {}
    const std::vector<OutputEvent>& outputEvents() const override { return events_; }

  protected:
    explicit SourceNode(EngineContext& context) : context_(context) {
        events_.reserve(static_cast<size_t>(context.events()));
    }
    // An event of this block; dropped and counted when the block has no room left.
    void emit(const OutputEvent& event) {
        if (events_.size() < events_.capacity())
            events_.push_back(event);
        else
            ++context_.droppedEvents;
    }

    EngineContext& context_;
    ModuleDescription description_;
    std::vector<OutputEvent> events_;
};

// One audio output "Out" filled by a function of the sample clock. It announces its stream
// state at time 0 of the first block and at every change given to setStreaming.
class FunctionSource : public SourceNode {
  public:
    using Fill = std::function<void(int64_t clock, float* out, int32_t frames)>;

    FunctionSource(EngineContext& context, Fill fill, bool streaming);

    // From `atSample` on the output streams (or is static); announced at that exact sample.
    void setStreaming(bool streaming, int64_t atSample);

    const float* outputBuffer(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return streaming_; }

  private:
    Fill fill_;
    std::vector<float> buffer_;
    std::vector<std::pair<int64_t, bool>> changes_;
    bool streaming_;
    bool started_ = false;
};

// A constant voltage: input "Value" (volts, automatable), output "Out". Each step of the value
// is announced as a single change at its exact sample.
class ConstantSource : public SourceNode {
  public:
    ConstantSource(EngineContext& context, double volts);

    const float* outputBuffer(int32_t pin) const override;
    void setInitialValue(int32_t pin, const Value& value) override;
    void queue(const InputEvent& event) override;
    Value inputValue(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

  private:
    std::vector<float> buffer_;
    std::vector<InputEvent> pending_;
    float value_;
    bool started_ = false;
};

// A note sequence: outputs "Pitch" (volts, 1 V per octave, 5 V = A 440 Hz), "Gate" (gate level
// while a note sounds, else 0) and "Velocity" (volts). Static between notes: every change is
// announced as a single change at its exact sample. The pitch holds after a note ends.
// Each note holds the gate up to its own end. A note that starts while another holds the gate
// (or right where it ends) retriggers it: the gate falls for the one sample before it. Legato
// notes instead keep the gate up and only move the pitch and velocity.
class NoteSequence : public SourceNode {
  public:
    struct Note {
        int64_t start = 0;      // sample
        int64_t length = 0;     // samples
        double pitch = 5.0;     // volts
        double velocity = 10.0; // volts
    };

    NoteSequence(EngineContext& context, std::vector<Note> notes, double gateVolts = 10.0,
                 bool legato = false);

    const float* outputBuffer(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

  private:
    struct Step {
        int64_t at;
        int32_t pin;
        float value; // buffer units
    };

    std::vector<Step> steps_; // sorted by time
    size_t next_ = 0;
    std::vector<std::vector<float>> buffers_;
    std::vector<float> current_;
    bool started_ = false;
};

// Plays audio samples (buffer units, 1.0 = 10 V) from memory: one streaming output per channel,
// "Out" or "Out 1", "Out 2", ... Ends in silence or loops. Samples recorded at another rate
// are read every `step` of their samples (the file's rate over the patch's), interpolated
// linearly; a loop wraps within the recording, so its seam is as smooth as any other sample.
class SamplePlayer : public SourceNode {
  public:
    SamplePlayer(EngineContext& context, std::vector<std::vector<float>> channels, bool loop,
                 double step = 1.0);

    const float* outputBuffer(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return true; }

  private:
    std::vector<std::vector<float>> channels_;
    std::vector<std::vector<float>> buffers_;
    bool loop_;
    double step_;
    bool started_ = false;
};

// Audio input "In" heard again on output "Out", with its streaming state: where a patch hears
// a sum, such as the copies of a voice chain, the sum is this node's input.
class SumNode : public SourceNode {
  public:
    explicit SumNode(EngineContext& context);

    float* inputBuffer(int32_t pin) override { return pin == 0 ? buffer_.data() : nullptr; }
    const float* outputBuffer(int32_t pin) const override {
        return pin == 1 ? buffer_.data() : nullptr;
    }
    void queue(const InputEvent& event) override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return streaming_; }

  private:
    std::vector<float> buffer_;
    std::vector<InputEvent> pending_; // sized at build
    bool streaming_ = false;
};

} // namespace host
