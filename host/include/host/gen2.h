// The host side of the generation 2 interface: a loaded library and its instances.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/file_names.h"
#include "host/library.h"
#include "host/node.h"
#include "se2/sdk.h"

namespace host {

class Gen2Library {
  public:
    // The entry points of a library the catalog loaded.
    Gen2Library(std::shared_ptr<DynamicLibrary> library, SEGetModuleProperties getProperties,
                SEMakeModule makeModule)
        : library_(std::move(library)), getProperties_(getProperties), makeModule_(makeModule) {}

    const std::filesystem::path& path() const { return library_->path(); }
    SEGetModuleProperties getModuleProperties() const { return getProperties_; }
    SEMakeModule makeModule() const { return makeModule_; }
    // Names from getModuleProperties and the pins a fresh instance describes.
    ModuleDescription describe(int32_t extraPins = 0) const;

  private:
    std::shared_ptr<DynamicLibrary> library_;
    SEGetModuleProperties getProperties_ = nullptr;
    SEMakeModule makeModule_ = nullptr;
};

// One host callback a module made.
struct HostCall {
    int32_t opcode = 0;
    intptr_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
    float floatValue = 0.0f;
    intptr_t result = 0;
    int64_t clock = 0; // the sample clock when it was made
    std::string text;  // HOST_SHARED_TABLE: the table name
};

struct ProcessCall {
    int64_t clock = 0;
    int32_t start = 0;
    int32_t count = 0;
};

struct Gen2Options {
    int32_t extraPins = 0;    // pins beyond the descriptions, for a PIN_REPEAT_LAST description
    bool recordCalls = false; // keep every host call and process call
    int32_t maxRun = 0;       // if > 0, split process calls to at most this many samples
};

class Gen2Instance : public Node {
  public:
    // Creates the instance, sets rate and block size, reads the descriptions, creates the pins
    // and writes every bound variable. Throws HostError when the library creates nothing.
    Gen2Instance(std::shared_ptr<Gen2Library> library, EngineContext& context,
                 Gen2Options options = {});
    ~Gen2Instance() override;

    const ModuleDescription& description() const override { return description_; }
    float* inputBuffer(int32_t pin) override;
    const float* outputBuffer(int32_t pin) const override;
    void setInitialValue(int32_t pin, const Value& value) override;
    void queue(const InputEvent& event) override;
    Value inputValue(int32_t pin) const override;
    void open() override;
    void runBlock(int32_t frames) override;
    const std::vector<OutputEvent>& outputEvents() const override { return outputEvents_; }
    bool outputStreaming(int32_t pin) const override;

    SEModuleRecord* record() const { return record_; }
    bool isOpen() const { return opened_; }
    bool sleeping() const { return sleeping_; }
    int32_t pinCount() const { return static_cast<int32_t>(pins_.size()); }
    const std::vector<HostCall>& calls() const { return calls_; }
    const std::vector<ProcessCall>& processCalls() const { return processCalls_; }
    void clearRecords();
    // Sends a request straight to the dispatcher (tests; the host uses the typed operations).
    intptr_t dispatch(int32_t request, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);
    // Delivers an event straight to the instance at block time `time` (tests).
    void deliver(SEHostEvent event);
    // Outputs' current status as announced (STATUS_* codes; STATUS_STATIC before any).
    int32_t outputStatus(int32_t pin) const;
    // What a control pin's bound variable holds now (inputs and outputs).
    Value pinValue(int32_t pin) const;

  private:
    struct Pin {
        PinDescription description;
        void* variable = nullptr;
        std::vector<float> buffer; // audio pins
        std::string text;          // text pins: what the variable points at (fixed capacity)
        int32_t outputStatus = STATUS_STATIC;
        bool streamingIn = false; // audio inputs: their source streams
        ConstantInput constant;   // unconnected audio inputs
    };

    static intptr_t callback(SEModuleRecord* record, int32_t opcode, intptr_t index, int32_t value,
                             void* ptr, float floatValue);
    intptr_t answer(int32_t opcode, intptr_t index, int32_t value, void* ptr, float floatValue);
    // `inBlock`: a text longer than the pin's storage is dropped instead of growing it.
    void writeValue(Pin& pin, const EventValue& value, int32_t fromTime, bool inBlock);
    Value readValue(const Pin& pin) const; // numbers never allocate
    EventValue currentValue(const Pin& pin) const;
    void addOutput(const OutputEvent& event);
    void process(int32_t start, int32_t count);
    void deliverStatus(int32_t pin, int32_t status, int32_t time);

    std::shared_ptr<Gen2Library> library_;
    EngineContext& context_;
    Gen2Options options_;
    ModuleDescription description_;
    SEModuleRecord* record_ = nullptr;
    std::vector<Pin> pins_;
    FileNames files_;            // how the names in file-path pins resolve
    std::vector<char> resolved_; // a file name resolved within a block (file-path pins only)
    // Storage sized when made: events queued for the next block and their bytes, this
    // block's events in delivery order, the events carried past it, what the outputs did.
    std::vector<InputEvent> pending_;
    ByteArena pendingBytes_;
    std::vector<InputEvent> due_;
    std::vector<uint32_t> order_;
    std::vector<InputEvent> carried_;
    ByteArena carriedBytes_;
    std::vector<OutputEvent> outputEvents_;
    ByteArena outputBytes_;
    std::vector<HostCall> calls_;
    std::vector<ProcessCall> processCalls_;
    int64_t clock_ = 0;
    int32_t frames_ = 0; // length of the block being run
    bool opened_ = false;
    bool sleeping_ = false;
    bool firstBlock_ = true;
};

} // namespace host
