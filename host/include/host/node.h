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
    // An event for the coming block; time in [0, frames).
    virtual void queue(const InputEvent& event) = 0;
    // Called once, before the first block, after the inputs hold their first samples.
    virtual void open() = 0;
    virtual void runBlock(int32_t frames) = 0;
    // What the outputs did during the last runBlock, in time order.
    virtual const std::vector<OutputEvent>& outputEvents() const = 0;
    virtual bool outputStreaming(int32_t pin) const = 0;
};

} // namespace host
