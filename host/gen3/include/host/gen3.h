// The host side of the generation 3 interface: a loaded library and one driven processor
// instance.
//
// An engine piece with a small surface: load a library, create an instance by class id, open
// it, queue input events at sample times, fill input buffers, run a block, read output buffers
// and the values and streaming states the outputs sent. It knows nothing of the patch graph or
// of generation 2; the patch engine wraps an Instance as a node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/byte_arena.h"
#include "mp/interfaces.h"

namespace host::gen3 {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);
// The same into storage the caller provides (3 bytes per unit of `text`, or one unit per
// byte), returning the length written; these never allocate.
size_t toUtf8(std::u16string_view text, char* out);
size_t toUtf16(std::string_view text, char16_t* out);

// A generation 3 library's factory; the loaded file stays loaded while any holder (the caller
// and every Instance made from it) lives.
class Library {
  public:
    // Takes the factory from a loaded library's entry point; `module` keeps the file loaded.
    // Throws Error naming the file when the entry point gives no factory.
    static std::shared_ptr<Library> attach(const std::filesystem::path& path,
                                           MpGetFactoryFunction getFactory,
                                           std::shared_ptr<void> module);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& path() const { return path_; }
    mp::IMpFactory* factory() const { return factory_; }
    // describeSdk with a buffer of `length` characters.
    int32_t describeSdk(int32_t* version, std::u16string* text, int32_t length = 64) const;

  private:
    Library() = default;
    std::filesystem::path path_;
    std::shared_ptr<void> module_;
    mp::IMpFactory* factory_ = nullptr;
};

// A host-owned shared memory block: zero-filled when created; `created` only for the request
// that created it.
struct SharedBlock {
    float* data = nullptr;
    bool created = false;
};
using SharedMemoryProvider =
    std::function<SharedBlock(const std::u16string& name, int32_t elements)>;

// Pin layout of a processor class, indexed by pin number (the module description's pins).
struct PinSpec {
    int32_t direction = mp::DIR_IN;  // mp::DIR_IN / mp::DIR_OUT
    int32_t dataType = mp::DT_AUDIO; // mp::DT_*
};

struct Settings {
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;          // hostBlockSize; every block has at most this many frames
    int32_t guardFrames = 0;           // spare samples after every audio buffer
    std::filesystem::path baseFolder;  // relative names of hostResolveFile resolve against it
    bool confineFiles = false;         // every name hostResolveFile gives stays in baseFolder
    SharedMemoryProvider sharedMemory; // hostSharedMemory fails when empty
    bool recordCalls = false;          // keep every host call in calls() (allocates)
    // Storage sized when the instance is made, so that a block allocates nothing: events
    // queued for a block (0: 2 x blockSize + 256) and the bytes their values and the values
    // the outputs send may take. What does not fit is dropped and counted in `dropped`.
    int32_t eventCapacity = 0;
    size_t byteCapacity = 64 * 1024;
    int64_t* dropped = nullptr;
};

// Bytes that live in an instance's storage until its next block.
struct ByteView {
    const uint8_t* bytes = nullptr;
    size_t length = 0;

    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    const uint8_t* begin() const { return bytes; }
    const uint8_t* end() const { return bytes + length; }
    std::vector<uint8_t> copy() const { return {begin(), end()}; }
    bool operator==(const std::vector<uint8_t>& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }
};

// What an output did during a block: a value (hostSetPin) or a streaming state
// (hostSetStreaming), with the bytes copied.
struct RecordedOutput {
    enum class Kind { Value, Streaming };
    Kind kind = Kind::Value;
    int32_t time = 0;
    int32_t pin = 0;
    bool streaming = false; // Streaming
    ByteView data;          // Value: valid until the next block
};

// One call the processor made on its ProcessorHost (when Settings::recordCalls is set).
struct HostCall {
    enum class Kind {
        QueryInterface,
        AddRef,
        Release,
        SetPin,
        SetStreaming,
        Sleep,
        BlockSize,
        SampleRate,
        SharedMemory,
        ResolveFile,
        Reserved
    };
    Kind kind = Kind::Reserved;
    int64_t block = 0; // number of processBlock calls made before it
    int32_t time = 0;
    int32_t pin = 0;
    int32_t size = 0; // SetPin: byte count; SharedMemory: elements; ResolveFile: maxChars
    bool streaming = false;
    std::vector<uint8_t> data;
    std::u16string text; // SharedMemory / ResolveFile: the name
    int32_t result = 0;
};

// Bytes of a value as the host sends it (each value with its own width).
std::vector<uint8_t> encodeInt(int32_t value);
std::vector<uint8_t> encodeFloat(float value);
std::vector<uint8_t> encodeBool(bool value);               // one byte
std::vector<uint8_t> encodeText(std::u16string_view text); // UTF-16, no terminator

class Instance {
  public:
    // Creates the processor object of `classId`; throws Error with the factory's result when
    // it cannot. The object is released when the Instance is destroyed.
    Instance(std::shared_ptr<Library> library, std::u16string classId, std::vector<PinSpec> pins,
             Settings settings);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::u16string& classId() const { return classId_; }
    const std::vector<PinSpec>& pins() const { return pins_; }
    const Settings& settings() const { return settings_; }
    mp::IMpPlugin* plugin() const { return plugin_; }

    // openModule, then assignPinBuffer for every audio pin. runBlock opens when not yet open.
    // Throws Error when openModule or an assignment fails.
    void open();
    bool isOpen() const { return opened_; }

    // Host-owned buffer of an audio pin (blockSize floats); empty for other pins. Inputs are
    // written by the caller before runBlock; outputs keep what the module left in them.
    std::span<float> audioBuffer(int32_t pin);
    std::span<const float> audioBuffer(int32_t pin) const;

    // The first block's start group: the value every control input announces (default: zero
    // of the type's width, empty text or blob) and whether an audio input's source streams.
    void setInitialValue(int32_t pin, std::span<const uint8_t> bytes);
    void setInitialValue(int32_t pin, std::initializer_list<uint8_t> bytes) {
        setInitialValue(pin, std::span(bytes.begin(), bytes.size()));
    }
    void setInitialStreaming(int32_t pin, bool streaming);

    // Events for the coming block at time in [0, blockSize). A time at or beyond the frames of
    // the next runBlock carries over to the block after it (time reduced by those frames).
    // The bytes are copied; an event that finds no room is dropped and counted. False then.
    bool queueValue(int32_t time, int32_t pin, std::span<const uint8_t> bytes);
    bool queueStreaming(int32_t time, int32_t pin, bool streaming);
    bool queueMidi(int32_t time, int32_t pin, std::span<const uint8_t> message);
    bool queueEvent(int32_t time, int32_t kind, int32_t pin, std::span<const uint8_t> bytes);
    bool queueValue(int32_t time, int32_t pin, std::initializer_list<uint8_t> bytes) {
        return queueValue(time, pin, std::span(bytes.begin(), bytes.size()));
    }
    bool queueMidi(int32_t time, int32_t pin, std::initializer_list<uint8_t> message) {
        return queueMidi(time, pin, std::span(message.begin(), message.size()));
    }
    size_t queuedEvents() const { return queue_.size(); }
    // The bytes a control input was last given (its initial value before the first block).
    const std::vector<uint8_t>& inputValue(int32_t pin) const;

    // Runs one block of `frames` (1..blockSize). Returns false without calling processBlock
    // when the module sleeps and no event is due in this block.
    bool runBlock(int32_t frames);
    bool runBlock() { return runBlock(settings_.blockSize); }

    // What the outputs sent during the last runBlock (plus, before the first block, during
    // open), in call order.
    const std::vector<RecordedOutput>& outputEvents() const { return outputs_; }
    void clearOutputEvents() { outputs_.clear(); }
    // The state an output last declared; false before it declared any.
    bool outputStreaming(int32_t pin) const;
    // The value an output last sent; null before it sent any.
    const std::vector<uint8_t>* outputValue(int32_t pin) const;

    bool sleeping() const { return sleeping_; }
    int64_t blocksProcessed() const { return blocksProcessed_; }
    int32_t hostReferences() const { return hostRefs_; }
    const std::vector<HostCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

  private:
    class HostObject;
    struct Queued {
        int32_t time;
        int32_t kind;
        int32_t pin;
        const uint8_t* bytes; // in one of the arenas, or in initialValues_
        uint32_t size;
        uint32_t order; // arrival, for equal times and pins
    };
    void drop() const {
        if (settings_.dropped) ++*settings_.dropped;
    }

    bool isAudio(int32_t pin) const;
    void check(int32_t time, int32_t pin) const;
    void record(HostCall call);

    // ProcessorHost services, called by HostObject.
    int32_t setPin(int32_t time, int32_t pin, int32_t size, const void* data);
    int32_t setStreaming(int32_t time, int32_t pin, bool streaming);
    int32_t sleep();
    int32_t sharedMemory(const char16_t* name, void** block, float sampleRate, int32_t size,
                         int32_t* created);
    int32_t resolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer);

    std::shared_ptr<Library> library_;
    std::u16string classId_;
    std::vector<PinSpec> pins_;
    Settings settings_;
    std::unique_ptr<HostObject> hostObject_;
    mp::IMpPlugin* plugin_ = nullptr;
    int32_t hostRefs_ = 0;

    std::vector<std::vector<float>> buffers_; // per pin; empty unless audio
    std::vector<std::vector<uint8_t>> initialValues_;
    std::vector<bool> initialStreaming_;
    std::vector<Queued> queue_;
    ByteArena queueBytes_;
    std::vector<Queued> carried_; // past the block being run
    ByteArena carriedBytes_;
    std::vector<Queued> delivering_; // the current block's event sources
    std::vector<mp::BlockEvent> events_;
    std::vector<std::vector<uint8_t>> inputs_; // what each control input was last given

    std::vector<RecordedOutput> outputs_;
    ByteArena outputBytes_;
    std::vector<bool> outputStreaming_;
    std::vector<std::vector<uint8_t>> outputValues_;
    std::vector<bool> outputValueSent_;
    std::vector<HostCall> calls_;

    bool opened_ = false;
    bool started_ = false;
    bool sleeping_ = false;
    int64_t blocksProcessed_ = 0;
};

} // namespace host::gen3
