// The patch's transport: tempo, song position and whether it plays, as control values that
// modules such as a tempo clock take. A patch names it as a source of type "transport".
#pragma once

#include "host/sources.h"

namespace host {

// Outputs "Tempo" (beats per minute), "Song Position" (beats) and "Playing" (true or false);
// inputs "Set Tempo", "Set Song Position" and "Set Playing" take automation. Each value goes out
// at the start and again at every automation point of its input (a locate, a tempo change, a
// stop), never per block, so what a clock does with it does not depend on the block size. The
// song position is where playing (re)starts; a clock runs on from it by itself.
class TransportSource : public SourceNode {
  public:
    TransportSource(EngineContext& context, double tempo, double position, bool playing);

    const float* outputBuffer(int32_t) const override { return nullptr; }
    void setInitialValue(int32_t pin, const Value& value) override;
    void queue(const InputEvent& event) override;
    Value inputValue(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

    static constexpr int32_t VALUES = 3; // tempo, song position, playing

  private:
    double values_[VALUES];
    std::vector<InputEvent> pending_; // sized at build
    bool started_ = false;
};

} // namespace host
