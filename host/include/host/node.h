// A node of the patch graph: a module instance of either generation or a built-in source.
// The engine fills its audio inputs, queues its input events, runs it for a block and routes
// what it produced.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/shared_store.h"
#include "host/types.h"

namespace host {

// What every node of one engine sees of the host.
struct EngineContext {
    double sampleRate = 44100.0;
    int32_t blockSize = 1024;
    int32_t guardFrames = 0; // spare samples after every buffer, for checks of writes past a block
    int64_t blockStart = 0;  // sample clock of the first sample of the current block
    std::filesystem::path baseDir; // relative file names resolve against it (the patch's folder)
    bool confineFiles = false;     // every file name a module is handed stays inside baseDir
    SharedStore* store = nullptr;
    std::function<void(const std::string&)> warn; // reports problems without stopping

    // What a node takes within one block, its storage sized when it is made so that running a
    // block allocates nothing: events queued for it (0: 2 x blockSize + 256), and the bytes of
    // their texts, blobs and MIDI messages. What does not fit is dropped and counted here.
    int32_t eventCapacity = 0;
    size_t byteCapacity = 64 * 1024;
    int64_t droppedEvents = 0;

    int32_t events() const { return eventCapacity > 0 ? eventCapacity : 2 * blockSize + 256; }
};

// Appends an event, its bytes copied into `bytes`, to a list whose capacity was fixed in
// advance; when either is full the event is dropped and counted.
template <class Event>
void keepEvent(std::vector<Event>& list, ByteArena& bytes, Event event, EngineContext& context) {
    if (list.size() >= list.capacity() || !keepBytes(event.value, bytes)) {
        ++context.droppedEvents;
        return;
    }
    list.push_back(event);
}

// An unconnected audio input: its buffer holds a constant (volts / 10) that steps at exact
// samples, or a ramp between two constants.
struct ConstantInput {
    float value = 0.0f;
    double volts = 0.0;  // as given
    bool refill = false; // stepped inside a block: the whole buffer takes the value from the next

    // From sample `from` of the block on, the buffer holds `volts` (ending a ramp).
    void set(float* buffer, size_t size, double volts, int32_t from);
    // From sample `from` of the block that starts at the sample clock `blockStart` on, the
    // buffer holds at each sample clock n: from + (to - from) (n - start) / (end - start) volts,
    // start being the ramp's first sample; `to` from `end` on. A NaN `fromVolts` starts where
    // the input stands at that sample (a ramp that moves it now included).
    void ramp(float* buffer, size_t size, double fromVolts, double toVolts, int64_t end,
              int64_t blockStart, int32_t from);
    bool ramping() const { return ramp_.end > ramp_.start; }
    // Between blocks, for the block that starts at `blockStart`: a step inside the last block
    // fills the whole buffer; a ramp goes on.
    void settle(float* buffer, size_t size, int64_t blockStart);
    void settle(float* buffer, size_t size) {
        if (refill) fill(buffer, size);
    }

  private:
    struct Ramp {
        double from = 0.0, to = 0.0;
        int64_t start = 0, end = 0;
    };
    void fill(float* buffer, size_t size);
    double rampAt(int64_t clock) const;
    double voltsAt(int64_t clock) const;
    void writeRamp(float* buffer, size_t size, int64_t blockStart, int32_t from) const;

    Ramp ramp_;
};

class Node {
  public:
    virtual ~Node() = default;

    virtual const ModuleDescription& description() const = 0;
    // Host-owned buffer of an audio input, blockSize floats; null for other pins.
    virtual float* inputBuffer(int32_t pin) = 0;
    // Buffer of an audio output; null for other pins.
    virtual const float* outputBuffer(int32_t pin) const = 0;
    // The value an unconnected input holds (volts for audio). Takes effect before the first
    // block without an event (the first block announces every input anyway).
    virtual void setInitialValue(int32_t pin, const Value& value) = 0;
    // An event for the coming block; time in [0, frames). Its bytes are copied; an event that
    // finds no room is dropped and counted in the context.
    virtual void queue(const InputEvent& event) = 0;
    // The value an input holds now (volts for unconnected audio inputs; 0 for other audio and
    // MIDI inputs). Allocates: not for use within a block.
    virtual Value inputValue(int32_t pin) const = 0;
    // Called once, before the first block, after the inputs hold their first samples.
    virtual void open() = 0;
    virtual void runBlock(int32_t frames) = 0;
    // What the outputs did during the last runBlock, in time order.
    virtual const std::vector<OutputEvent>& outputEvents() const = 0;
    virtual bool outputStreaming(int32_t pin) const = 0;

    // Where the node keeps its idle flag; the engine keeps the flags of the nodes it may pass
    // by side by side, so that a sleeping node costs it one byte read per block. Null: the
    // node's own (the engine never looks there). The flag starts cleared.
    void keepIdleFlagAt(uint8_t* flag) {
        idle_ = flag ? flag : &ownIdle_;
        *idle_ = 0;
    }
    bool idle() const { return *idle_ != 0; }

  protected:
    // Idle: running the next block would change nothing (the node sleeps, holds no events,
    // produced none in this block, and no input buffer needs a refresh). Set at the end of a
    // block; whatever reaches the node clears it.
    void setIdle(bool idle) { *idle_ = idle ? 1 : 0; }

  private:
    uint8_t ownIdle_ = 0;
    uint8_t* idle_ = &ownIdle_;
};

} // namespace host
