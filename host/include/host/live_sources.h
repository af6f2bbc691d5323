// Sources whose signal comes from outside while a patch plays live: audio inputs and a MIDI
// input. The player fills them before each block; rendered offline they stay silent.
#pragma once

#include <vector>

#include "host/sources.h"

namespace host {

// "input": one streaming audio output per channel, "Out" or "Out 1", "Out 2", ...
class LiveInput : public SourceNode {
  public:
    LiveInput(EngineContext& context, int32_t channels);

    int32_t channels() const { return static_cast<int32_t>(buffers_.size()); }
    // The samples of the coming block (buffer units, 1.0 = 10 V), blockSize floats; silent
    // until written.
    float* channel(int32_t c) { return buffers_[static_cast<size_t>(c)].data(); }

    const float* outputBuffer(int32_t pin) const override;
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return true; }

  private:
    std::vector<std::vector<float>> buffers_;
    bool started_ = false;
};

// "midi-in": output "MIDI Out", the messages handed to it before each block, at their frames.
class LiveMidi : public SourceNode {
  public:
    explicit LiveMidi(EngineContext& context);

    // A message for the coming block at `time` in [0, blockSize); its bytes are copied. Dropped
    // and counted when the block has no room left.
    void add(int32_t time, const uint8_t* bytes, size_t size);

    const float* outputBuffer(int32_t) const override { return nullptr; }
    void runBlock(int32_t frames) override;
    bool outputStreaming(int32_t) const override { return false; }

  private:
    std::vector<OutputEvent> pending_; // sized at build, as its bytes
    ByteArena pendingBytes_;
    ByteArena bytes_; // the bytes of the block's events, kept while the block runs
};

} // namespace host
