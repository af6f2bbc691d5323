// The host side of the generation 3 interface.
#include "host/gen3.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "host/file_names.h"

namespace host::gen3 {

// ---------------------------------------------------------------------------------------------
// Text

size_t toUtf8(std::u16string_view text, char* out) {
    // Each UTF-16 unit gives at most 3 bytes, and a surrogate pair (two units) gives 4. So out
    // needs room for 3 bytes per unit; the return value is the number of bytes written.
    char* const begin = out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, which becomes four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        // The lead byte's prefix marks the length; U+00E9 takes the two-byte branch and gives 0xC3
        // 0xA9.
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<size_t>(out - begin);
}

std::string toUtf8(std::u16string_view text) {
    // Sized for the worst case of 3 bytes per unit, then trimmed to what was written.
    std::string out(text.size() * 3, '\0');
    out.resize(toUtf8(text, out.data()));
    return out;
}

// Never writes more units than there are input bytes: one to three bytes give one unit, and four
// bytes give two. So out needs text.size() units. Malformed input becomes U+FFFD rather than
// failing.
size_t toUtf16(std::string_view text, char16_t* out) {
    char16_t* const begin = out;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // c starts as the replacement, so a stray continuation byte or a lead byte such as 0xFF
        // gives U+FFFD and advances one byte.
        uint32_t c = 0xFFFD;
        size_t length = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut off by the end of text yields U+FFFD for its lead byte only. The
            // bytes after it are then read one at a time, each giving its own U+FFFD.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and
                // 0x07 for 4.
                c = b & (0x7F >> length);
                for (size_t k = 1; k < length; ++k) {
                    const auto next = static_cast<unsigned char>(text[i + k]);
                    if ((next & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // On a bad continuation byte the sequence ends before it, so that byte is
                        // read again as the start of the next character.
                        length = k;
                        break;
                    }
                    c = (c << 6) | (next & 0x3F);
                }
                // Values above U+10FFFF and encoded surrogates become U+FFFD.
                if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
            }
        }
        // Code points above 0xFFFF are split into a pair, so 0x1F600 gives D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(c);
        }
        i += length;
    }
    return static_cast<size_t>(out - begin);
}

std::u16string toUtf16(std::string_view text) {
    // One unit per byte is always enough, as shown above.
    std::u16string out(text.size(), u'\0');
    out.resize(toUtf16(text, out.data()));
    return out;
}

std::vector<uint8_t> encodeInt(int32_t value) {
    // The four bytes keep the machine's own byte order, and so do encodeFloat's.
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<uint8_t> encodeFloat(float value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<uint8_t> encodeBool(bool value) {
    // A single byte, 1 for true and 0 for false.
    return {static_cast<uint8_t>(value ? 1 : 0)};
}

std::vector<uint8_t> encodeText(std::u16string_view text) {
    // The UTF-16 units are copied as they are, in native byte order and without a terminator; an
    // empty text gives no bytes.
    std::vector<uint8_t> bytes(text.size() * sizeof(char16_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Library

std::shared_ptr<Library> Library::attach(const std::filesystem::path& path,
                                         MpGetFactoryFunction getFactory,
                                         std::shared_ptr<void> module) {
    const std::string file = path.string();
    // The shared_ptr owns the Library before any check, so a throw below destroys it. module_ is
    // stored first so the module stays referenced while the factory is in use.
    std::shared_ptr<Library> library(new Library);
    library->path_ = path;
    library->module_ = std::move(module);
    if (!getFactory) throw Error(file + ": no MP_GetFactory entry point");
    void* unknown = nullptr;
    const int32_t result = getFactory(&unknown);
    if (result != mp::RESULT_OK || !unknown)
        throw Error(file + ": MP_GetFactory failed with result " + std::to_string(result));
    // The entry point's object is released right after the query, whatever the query returns;
    // factory_ holds the reference the query gave.
    auto* object = static_cast<mp::IMpUnknown*>(unknown);
    void* factory = nullptr;
    const int32_t queried = object->queryInterface(&mp::IID_IMPFACTORY, &factory);
    object->release();
    if (queried != mp::RESULT_OK || !factory)
        throw Error(file + ": the factory does not provide mp::IMpFactory (result " +
                    std::to_string(queried) + ")");
    library->factory_ = static_cast<mp::IMpFactory*>(factory);
    return library;
}

Library::~Library() {
    // The destructor body runs before module_ is destroyed, so the module is still referenced when
    // the factory is released.
    if (factory_) factory_->release();
}

int32_t Library::describeSdk(int32_t* version, std::u16string* text, int32_t length) const {
    // The buffer is one unit longer than length and filled with 0xFFFF; a negative length gives a
    // one-unit buffer. If the module writes no terminator, find fails and text becomes empty
    // instead of holding the fill.
    std::u16string buffer(static_cast<size_t>(std::max(length, 0)) + 1, u'\xFFFF');
    int32_t scratch = 0;
    const int32_t result =
        factory_->describeSdk(version ? version : &scratch, length, buffer.data());
    if (text) {
        const size_t end = buffer.find(u'\0');
        *text = end == std::u16string::npos ? std::u16string() : buffer.substr(0, end);
    }
    return result;
}

// A host call record (designated initialisers would trip -Wmissing-field-initializers).
static HostCall makeCall(HostCall::Kind kind, int32_t time = 0, int32_t pin = 0, int32_t size = 0,
                         bool streaming = false, int32_t result = mp::RESULT_OK) {
    HostCall call;
    call.kind = kind;
    call.time = time;
    call.pin = pin;
    call.size = size;
    call.streaming = streaming;
    call.result = result;
    return call;
}

static RecordedOutput makeOutput(RecordedOutput::Kind kind, int32_t time, int32_t pin,
                                 bool streaming, ByteView data) {
    RecordedOutput output;
    output.kind = kind;
    output.time = time;
    output.pin = pin;
    output.streaming = streaming;
    // The view points into outputBytes_, which runBlock resets when the next block starts, so it
    // is valid only until then.
    output.data = data;
    return output;
}

// ---------------------------------------------------------------------------------------------
// The ProcessorHost object of one instance. Every slot catches at the interface boundary.

class Instance::HostObject final : public mp::ProcessorHost {
  public:
    explicit HostObject(Instance& owner) : owner_(owner) {}

    // Only IUnknown and ProcessorHost succeed. The query is recorded either way, and each success
    // adds to hostRefs_ just as addRef does.
    int32_t queryInterface(const mp::MpGuid* iid, void** object) override {
        if (!object) return mp::RESULT_FAILED;
        const bool known = iid && (*iid == mp::IID_IUNKNOWN || *iid == mp::IID_PROCESSORHOST);
        owner_.record(makeCall(HostCall::Kind::QueryInterface, 0, 0, 0, false,
                               known ? mp::RESULT_OK : mp::RESULT_UNSUPPORTED));
        if (!known) {
            *object = nullptr;
            return mp::RESULT_UNSUPPORTED;
        }
        *object = static_cast<mp::ProcessorHost*>(this);
        ++owner_.hostRefs_;
        return mp::RESULT_OK;
    }
    int32_t addRef() override {
        owner_.record(makeCall(HostCall::Kind::AddRef));
        return ++owner_.hostRefs_;
    }
    int32_t release() override {
        owner_.record(makeCall(HostCall::Kind::Release));
        return --owner_.hostRefs_; // the Instance owns this object
    }
    int32_t hostSetPin(int32_t time, int32_t pin, int32_t size, const void* data) override {
        // Through guard, an exception from the Instance becomes RESULT_FAILED instead of reaching
        // the module.
        return guard([&] { return owner_.setPin(time, pin, size, data); });
    }
    int32_t hostSetStreaming(int32_t time, int32_t pin, bool streaming) override {
        return guard([&] { return owner_.setStreaming(time, pin, streaming); });
    }
    int32_t hostSleep() override {
        return guard([&] { return owner_.sleep(); });
    }
    int32_t reserved6() override { return reserved(6); }
    int32_t hostBlockSize(int32_t* size) override {
        if (!size) return mp::RESULT_FAILED;
        *size = owner_.settings_.blockSize;
        // The block size is recorded in the size field of the call.
        owner_.record(makeCall(HostCall::Kind::BlockSize, 0, 0, *size));
        return mp::RESULT_OK;
    }
    int32_t hostSampleRate(float* rate) override {
        if (!rate) return mp::RESULT_FAILED;
        *rate = owner_.settings_.sampleRate;
        owner_.record(makeCall(HostCall::Kind::SampleRate));
        return mp::RESULT_OK;
    }
    int32_t reserved9() override { return reserved(9); }
    int32_t reserved10() override { return reserved(10); }
    int32_t reserved11() override { return reserved(11); }
    int32_t reserved12() override { return reserved(12); }
    int32_t reserved13() override { return reserved(13); }
    int32_t reserved14() override { return reserved(14); }
    int32_t reserved15() override { return reserved(15); }
    int32_t hostSharedMemory(const char16_t* name, void** block, float sampleRate, int32_t size,
                             int32_t* created) override {
        return guard([&] { return owner_.sharedMemory(name, block, sampleRate, size, created); });
    }
    int32_t hostResolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer) override {
        return guard([&] { return owner_.resolveFile(name, maxChars, buffer); });
    }

  private:
    template <class F> int32_t guard(F&& call) {
        try {
            return call();
        } catch (...) {
            return mp::RESULT_FAILED;
        }
    }
    int32_t reserved(int32_t slot) {
        // The slot number goes into the pin field of the record.
        owner_.record(
            makeCall(HostCall::Kind::Reserved, 0, slot, 0, false, mp::RESULT_UNSUPPORTED));
        return mp::RESULT_UNSUPPORTED;
    }

    Instance& owner_;
};

// ---------------------------------------------------------------------------------------------
// Instance

static size_t valueWidth(int32_t dataType) {
    // Gives the width of an initial value per data type; 0 means the initial value starts empty.
    switch (dataType) {
    case mp::DT_INT:
    case mp::DT_FLOAT:
        return 4;
    case mp::DT_BOOL:
        return 1;
    default:
        return 0; // text and blob: empty
    }
}

static bool isControlType(int32_t dataType) {
    // Every type other than audio and MIDI counts as a control value, text and blob included.
    return dataType != mp::DT_AUDIO && dataType != mp::DT_MIDI;
}

Instance::Instance(std::shared_ptr<Library> library, std::u16string classId,
                   std::vector<PinSpec> pins, Settings settings)
    : library_(std::move(library)), classId_(std::move(classId)), pins_(std::move(pins)),
      settings_(std::move(settings)) {
    if (!library_) throw Error("generation 3 instance without a library");
    // The block size must be positive because event times are checked against [0, blockSize).
    if (settings_.blockSize < 1) throw Error("block size must be at least 1");
    const std::string where = library_->path().string() + ": class '" + toUtf8(classId_) + "'";

    // Created before makeInstance, which receives its ProcessorHost pointer.
    hostObject_ = std::make_unique<HostObject>(*this);
    void* object = nullptr;
    const int32_t made = library_->factory()->makeInstance(classId_.c_str(), mp::INSTANCE_PROCESSOR,
                                                           hostObject_.get(), &object);
    if (made != mp::RESULT_OK || !object) {
        const char* why = made == mp::RESULT_UNSUPPORTED
                              ? " (unknown class id or no processor registered)"
                              : " (the constructor failed)";
        throw Error(where + ": makeInstance failed with result " + std::to_string(made) + why);
    }
    auto* unknown = static_cast<mp::IMpUnknown*>(object);
    void* plugin = nullptr;
    const int32_t queried = unknown->queryInterface(&mp::IID_IMPPLUGIN, &plugin);
    // The makeInstance reference is released right after the query; plugin_ keeps the reference
    // the query returned.
    unknown->release();
    if (queried != mp::RESULT_OK || !plugin)
        throw Error(where + ": the object is not an mp::IMpPlugin");
    plugin_ = static_cast<mp::IMpPlugin*>(plugin);

    const size_t count = pins_.size();
    buffers_.resize(count);
    initialValues_.resize(count);
    initialStreaming_.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        // Each audio buffer holds blockSize plus guardFrames floats, with a negative guard
        // counting as 0, so a block size of 64 and 8 guard frames give 72. These vectors are never
        // resized later, so the pointers handed to the module in open stay valid.
        if (pins_[i].dataType == mp::DT_AUDIO)
            buffers_[i].assign(
                static_cast<size_t>(settings_.blockSize + std::max(settings_.guardFrames, 0)),
                0.0f);
        else
            initialValues_[i].assign(valueWidth(pins_[i].dataType), 0);
    }
    // Without a set capacity the queue holds 2 * blockSize + 256 events, which is 384 for a block
    // size of 64. The reservations matter: queueEvent, setPin and setStreaming drop instead of
    // growing once size reaches capacity.
    const size_t events = static_cast<size_t>(
        settings_.eventCapacity > 0 ? settings_.eventCapacity : 2 * settings_.blockSize + 256);
    queue_.reserve(events);
    carried_.reserve(events);
    // The delivery lists also leave room for one start event per pin plus EV_START.
    delivering_.reserve(events + count + 1);
    events_.reserve(events + count + 1);
    outputs_.reserve(events);
    // Three arenas of equal capacity hold the queued bytes, the bytes carried to later blocks and
    // the bytes of module outputs.
    queueBytes_ = ByteArena(settings_.byteCapacity);
    carriedBytes_ = ByteArena(settings_.byteCapacity);
    outputBytes_ = ByteArena(settings_.byteCapacity);
    // Numbers keep their width; texts and blobs may take the whole byte capacity.
    auto room = [&](size_t i) {
        size_t width = valueWidth(pins_[i].dataType);
        return width > 0 ? width : settings_.byteCapacity;
    };
    // Each control pin's capacity is reserved up front, and later assignments happen only when a
    // value fits. So processing a block never reallocates an input.
    inputs_.resize(count);
    outputValues_.resize(count);
    outputValueSent_.assign(count, false);
    outputStreaming_.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (!isControlType(pins_[i].dataType)) continue;
        if (pins_[i].direction == mp::DIR_IN) {
            inputs_[i].reserve(room(i));
            inputs_[i] = initialValues_[i];
        } else {
            outputValues_[i].reserve(room(i));
        }
    }
}

Instance::~Instance() {
    if (plugin_) plugin_->release();
    plugin_ = nullptr;
}

bool Instance::isAudio(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < pins_.size() &&
           pins_[static_cast<size_t>(pin)].dataType == mp::DT_AUDIO;
}

void Instance::check(int32_t time, int32_t pin) const {
    // Times must fall within one block. Pins are checked only when there is a layout, so a
    // layout-free instance takes any pin.
    if (time < 0 || time >= settings_.blockSize)
        throw Error("event time " + std::to_string(time) + " outside [0, " +
                    std::to_string(settings_.blockSize) + ")");
    if (!pins_.empty() && (pin < 0 || static_cast<size_t>(pin) >= pins_.size()))
        throw Error("no pin " + std::to_string(pin));
}

void Instance::record(HostCall call) {
    if (!settings_.recordCalls) return;
    // Each record is stamped with the number of blocks processed before it.
    call.block = blocksProcessed_;
    calls_.push_back(std::move(call));
}

void Instance::open() {
    if (opened_) return;
    // opened_ is set first, so a failure throws once and runBlock does not retry.
    opened_ = true;
    const std::string where = library_->path().string() + ": class '" + toUtf8(classId_) + "'";
    const int32_t result = plugin_->openModule();
    if (result != mp::RESULT_OK)
        throw Error(where + ": openModule failed with result " + std::to_string(result));
    // Every audio pin, input or output, is given its buffer after openModule succeeds.
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].dataType != mp::DT_AUDIO) continue;
        const auto pin = static_cast<int32_t>(i);
        if (plugin_->assignPinBuffer(pin, buffers_[i].data()) != mp::RESULT_OK)
            throw Error(where + ": assignPinBuffer failed for pin " + std::to_string(pin));
    }
}

std::span<float> Instance::audioBuffer(int32_t pin) {
    if (!isAudio(pin)) return {};
    return buffers_[static_cast<size_t>(pin)];
}

std::span<const float> Instance::audioBuffer(int32_t pin) const {
    if (!isAudio(pin)) return {};
    return buffers_[static_cast<size_t>(pin)];
}

void Instance::setInitialValue(int32_t pin, std::span<const uint8_t> bytes) {
    if (pin < 0 || static_cast<size_t>(pin) >= pins_.size())
        throw Error("no pin " + std::to_string(pin));
    initialValues_[static_cast<size_t>(pin)].assign(bytes.begin(), bytes.end());
    auto& input = inputs_[static_cast<size_t>(pin)];
    // The initial value is kept whatever its size, but the live input takes it only when it fits
    // the reserved capacity; otherwise the input keeps its previous bytes.
    if (bytes.size() <= input.capacity()) input.assign(bytes.begin(), bytes.end());
}

const std::vector<uint8_t>& Instance::inputValue(int32_t pin) const {
    static const std::vector<uint8_t> none;
    // Out-of-range pins get a shared empty vector instead of an error.
    if (pin < 0 || static_cast<size_t>(pin) >= inputs_.size()) return none;
    return inputs_[static_cast<size_t>(pin)];
}

void Instance::setInitialStreaming(int32_t pin, bool streaming) {
    if (!isAudio(pin)) throw Error("pin " + std::to_string(pin) + " is not an audio pin");
    initialStreaming_[static_cast<size_t>(pin)] = streaming;
}

bool Instance::queueValue(int32_t time, int32_t pin, std::span<const uint8_t> bytes) {
    return queueEvent(time, mp::EV_VALUE, pin, bytes);
}

bool Instance::queueStreaming(int32_t time, int32_t pin, bool streaming) {
    return queueEvent(time, streaming ? mp::EV_STREAM_ON : mp::EV_STREAM_OFF, pin, {});
}

bool Instance::queueMidi(int32_t time, int32_t pin, std::span<const uint8_t> message) {
    return queueEvent(time, mp::EV_MIDI, pin, message);
}

// check throws for a bad time or pin. The capacity test comes first, so a full queue stores no
// bytes. A full queue or a full arena drops the event and returns false.
bool Instance::queueEvent(int32_t time, int32_t kind, int32_t pin, std::span<const uint8_t> bytes) {
    check(time, pin);
    const uint8_t* kept = nullptr;
    if (queue_.size() >= queue_.capacity() ||
        !(kept = queueBytes_.store(bytes.data(), bytes.size()))) {
        drop();
        return false;
    }
    queue_.push_back({time, kind, pin, kept, static_cast<uint32_t>(bytes.size()), 0});
    return true;
}

bool Instance::runBlock(int32_t frames) {
    if (frames < 1 || frames > settings_.blockSize)
        throw Error("block of " + std::to_string(frames) + " frames (block size " +
                    std::to_string(settings_.blockSize) + ")");
    // A block opens the instance if it was not opened yet.
    if (!opened_) open();
    // Outputs sent during open stay visible until the first block ends.
    if (started_) {
        outputs_.clear();
        outputBytes_.reset();
    }

    // This block's events; those later than it keep their bytes in the other arena, while
    // this block's stay where they are until the next block begins.
    delivering_.clear();
    // order records arrival position, so the sort below keeps events of equal time and pin in the
    // order they were delivered.
    auto deliver = [this](Queued q) {
        q.order = static_cast<uint32_t>(delivering_.size());
        delivering_.push_back(q);
    };
    if (!started_) {
        // Start group: a value for every control input, stream-on for every streaming audio
        // input, in pin-index order; EV_START follows after the time-0 events.
        for (size_t i = 0; i < pins_.size(); ++i) {
            if (pins_[i].direction != mp::DIR_IN) continue;
            const auto pin = static_cast<int32_t>(i);
            if (pins_[i].dataType == mp::DT_AUDIO) {
                if (initialStreaming_[i]) deliver({0, mp::EV_STREAM_ON, pin, nullptr, 0, 0});
            } else if (isControlType(pins_[i].dataType)) {
                deliver({0, mp::EV_VALUE, pin, initialValues_[i].data(),
                         static_cast<uint32_t>(initialValues_[i].size()), 0});
            }
        }
    }
    if (!queue_.empty()) {
        carried_.clear();
        carriedBytes_.reset();
        for (const Queued& queued : queue_) {
            // Events inside this block are delivered. Later ones move back by frames, so with
            // frames 32 an event at 40 is carried at 8, and their bytes are copied into the
            // carried arena.
            if (queued.time < frames) {
                deliver(queued);
            } else {
                Queued later = queued;
                later.time -= frames;
                later.bytes = carriedBytes_.store(queued.bytes, queued.size); // same capacity
                carried_.push_back(later);
            }
        }
        // After the swaps, the arena holding this block's bytes becomes carriedBytes_. It is reset
        // only when a later block splits a non-empty queue, so the delivered bytes stay valid
        // through processBlock.
        queue_.swap(carried_);
        std::swap(queueBytes_, carriedBytes_);
    }
    // Sorted by time, then pin, then arrival. The start group arrives first, so at time 0 a pin's
    // start value precedes its queued events.
    if (delivering_.size() > 1)
        std::sort(delivering_.begin(), delivering_.end(), [](const Queued& a, const Queued& b) {
            if (a.time != b.time) return a.time < b.time;
            return a.pin != b.pin ? a.pin < b.pin : a.order < b.order;
        });
    if (!started_) {
        // EV_START, with pin -1, goes after the last time-0 event, or at the front when no event
        // is at time 0.
        const auto afterZero = std::find_if(delivering_.begin(), delivering_.end(),
                                            [](const Queued& q) { return q.time > 0; });
        delivering_.insert(afterZero, Queued{0, mp::EV_START, -1, nullptr, 0, 0});
    }

    // A sleeping instance skips the block and returns false until some event is delivered. The
    // first block always carries EV_START, so it always runs.
    if (sleeping_ && delivering_.empty()) return false;
    sleeping_ = false;

    events_.assign(delivering_.size(), mp::BlockEvent{});
    for (size_t i = 0; i < delivering_.size(); ++i) {
        const Queued& q = delivering_[i];
        mp::BlockEvent& e = events_[i];
        e.time = q.time;
        e.kind = q.kind;
        e.pin = q.pin;
        e.size = static_cast<int32_t>(q.size);
        // Payloads that fit the inline data field are copied into it; longer ones point at the
        // arena bytes through extra.
        if (q.size <= sizeof e.data) {
            if (q.size > 0) std::memcpy(e.data, q.bytes, q.size);
            e.extra = nullptr;
        } else {
            e.extra = q.bytes; // longer values and MIDI messages
        }
        // The events form a singly linked list in sorted order, and the last one's next is null.
        e.next = i + 1 < delivering_.size() ? &events_[i + 1] : nullptr;
        // Delivered values update the pin's current input value when they fit its reserved
        // capacity.
        if (q.kind == mp::EV_VALUE && q.pin >= 0 && static_cast<size_t>(q.pin) < inputs_.size()) {
            auto& input = inputs_[static_cast<size_t>(q.pin)];
            if (q.size <= input.capacity()) input.assign(q.bytes, q.bytes + q.size);
        }
    }

    // The module gets a null list when no event is delivered.
    plugin_->processBlock(frames, events_.empty() ? nullptr : events_.data());
    started_ = true;
    ++blocksProcessed_;
    return true;
}

bool Instance::outputStreaming(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < outputStreaming_.size() &&
           outputStreaming_[static_cast<size_t>(pin)];
}

// Null until the module has sent a value on that pin.
const std::vector<uint8_t>* Instance::outputValue(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= outputValueSent_.size() ||
        !outputValueSent_[static_cast<size_t>(pin)])
        return nullptr;
    return &outputValues_[static_cast<size_t>(pin)];
}

// Output calls are accepted for output pins of the layout (any pin when the layout is empty).
static bool acceptsOutput(const std::vector<PinSpec>& pins, int32_t pin) {
    // Pins outside 0 to 65535 are refused even when the layout is empty.
    if (pin < 0 || pin > 65535) return false;
    if (pins.empty()) return true;
    return static_cast<size_t>(pin) < pins.size() &&
           pins[static_cast<size_t>(pin)].direction == mp::DIR_OUT;
}

int32_t Instance::setPin(int32_t time, int32_t pin, int32_t size, const void* data) {
    HostCall call = makeCall(HostCall::Kind::SetPin, time, pin, size);
    // A negative size, null data with a positive size, or a pin that does not accept output is
    // recorded and refused. A full arena or output list later drops the value but still answers
    // OK.
    if (size < 0 || (size > 0 && !data) || !acceptsOutput(pins_, pin)) {
        call.result = mp::RESULT_FAILED;
        record(std::move(call));
        return mp::RESULT_FAILED;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (settings_.recordCalls) call.data.assign(bytes, bytes + size);
    record(std::move(call));
    const auto index = static_cast<size_t>(pin);
    if (outputValues_.size() <= index) { // a layout-free instance (tests)
        outputValues_.resize(index + 1);
        outputValueSent_.resize(index + 1, false);
    }
    // The bytes go into the arena before the list is checked, so a value dropped for a full list
    // still uses arena room until the next block.
    const uint8_t* kept = outputBytes_.store(bytes, static_cast<size_t>(size));
    if (!kept || outputs_.size() >= outputs_.capacity()) {
        drop();
        return mp::RESULT_OK; // the module did nothing wrong
    }
    auto& last = outputValues_[index];
    // The latest value is kept when it fits the pin's reserved capacity, and always when there is
    // no layout.
    if (static_cast<size_t>(size) <= last.capacity() || pins_.empty())
        last.assign(bytes, bytes + size);
    outputValueSent_[index] = true;
    outputs_.push_back(makeOutput(RecordedOutput::Kind::Value, time, pin, false,
                                  ByteView{kept, static_cast<size_t>(size)}));
    return mp::RESULT_OK;
}

int32_t Instance::setStreaming(int32_t time, int32_t pin, bool streaming) {
    const bool accepted = acceptsOutput(pins_, pin);
    record(makeCall(HostCall::Kind::SetStreaming, time, pin, 0, streaming,
                    accepted ? mp::RESULT_OK : mp::RESULT_FAILED));
    if (!accepted) return mp::RESULT_FAILED;
    const auto index = static_cast<size_t>(pin);
    // The streaming state is updated even when the output list is full and the event itself is
    // dropped.
    if (outputStreaming_.size() <= index) outputStreaming_.resize(index + 1, false);
    outputStreaming_[index] = streaming;
    if (outputs_.size() >= outputs_.capacity()) {
        drop();
        return mp::RESULT_OK;
    }
    outputs_.push_back(makeOutput(RecordedOutput::Kind::Streaming, time, pin, streaming, {}));
    return mp::RESULT_OK;
}

int32_t Instance::sleep() {
    record(makeCall(HostCall::Kind::Sleep));
    // No processBlock until an event is queued for this instance.
    sleeping_ = true;
    return mp::RESULT_OK;
}

int32_t Instance::sharedMemory(const char16_t* name, void** block, float, int32_t size,
                               int32_t* created) {
    HostCall call = makeCall(HostCall::Kind::SharedMemory, 0, 0, size);
    if (name) call.text = name;
    SharedBlock result;
    // The callback runs only when there is a name, a place for the block, a non-negative size and
    // a callback set; otherwise result stays default-constructed.
    if (name && block && size >= 0 && settings_.sharedMemory)
        result = settings_.sharedMemory(std::u16string(name), size);
    if (block) *block = result.data;
    // created reports 1 only when a block came back and the callback marked it new.
    if (created) *created = result.data && result.created ? 1 : 0;
    call.result = result.data ? mp::RESULT_OK : mp::RESULT_FAILED;
    call.streaming = result.created; // recorded as the created flag
    const int32_t code = call.result;
    record(std::move(call));
    return code;
}

int32_t Instance::resolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer) {
    // The size field of the record holds maxChars.
    HostCall call = makeCall(HostCall::Kind::ResolveFile, 0, 0, maxChars);
    if (!name || !buffer || maxChars <= 0) {
        call.result = mp::RESULT_FAILED;
        record(std::move(call));
        return mp::RESULT_FAILED;
    }
    call.text = name;
    // An empty name stays empty (modules treat it as "no file").
    const std::u16string resolved =
        resolveFileName(call.text, FileNames{settings_.baseFolder, settings_.confineFiles},
                        static_cast<size_t>(maxChars));
    // resolveFileName returns at most maxChars - 1 characters, so buffer[length] stays within the
    // caller's maxChars.
    const size_t length = resolved.size();
    std::copy_n(resolved.begin(), length, buffer);
    buffer[length] = 0;
    call.result = mp::RESULT_OK;
    record(std::move(call));
    return mp::RESULT_OK;
}

} // namespace host::gen3
