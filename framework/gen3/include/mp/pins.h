// Pins and events.
//
// Pins are member objects of the module, attached with MpBase::initPin. They take the host's
// events in processBlock's three passes (takeEvent, notifyModule, clearUpdated), hold the
// current value with an isUpdated flag that is true exactly while pinsUpdated runs for a
// change, and send values and streaming states back through ProcessorHost.
#pragma once

#include "mp/base.h"
#include "mp/blob.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace mp {

class MpPinBase {
  public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;

    virtual ~MpPinBase() = default;                      // 0
    virtual void assignBuffer(float* buffer) = 0;        // 1
    virtual void takeEvent(const BlockEvent*) {}         // 2
    virtual void notifyModule(const BlockEvent* event) { // 3
        if (notifier && module) (module->*notifier)(event);
    }
    virtual void clearUpdated(const BlockEvent*) {}    // 4
    virtual int32_t dataType() const = 0;              // 5
    virtual int32_t direction() const = 0;             // 6
    virtual MpPinNotifier defaultNotifier() const = 0; // 7
    virtual void sendInitial() = 0;                    // 8

    int32_t id = -1;          // pin index, -1 until attached
    MpBase* module = nullptr; // the owning module
    MpPinNotifier notifier = nullptr;

  protected:
    int32_t timeOrPosition(int32_t time) const {
        return time == -1 ? module->getBlockPosition() : time;
    }
};

// Audio pin: a buffer of the block's samples (host-owned) and a streaming flag.
template <int32_t Direction> class MpAudioPin : public MpPinBase {
  public:
    void assignBuffer(float* newBuffer) override { buffer = newBuffer; }

    void takeEvent(const BlockEvent* event) override {
        if constexpr (Direction == DIR_IN) {
            if (event->kind != EV_STREAM_ON && event->kind != EV_STREAM_OFF) return;
            isUpdated = true;
            const bool state = event->kind == EV_STREAM_ON;
            if (state != streaming) {
                streaming = state;
                module->adjustStreamingCount(state);
            }
        }
    }

    void clearUpdated(const BlockEvent* event) override {
        if (event->kind == EV_STREAM_ON || event->kind == EV_STREAM_OFF) isUpdated = false;
    }

    int32_t dataType() const override { return DT_AUDIO; }
    int32_t direction() const override { return Direction; }
    MpPinNotifier defaultNotifier() const override { return nullptr; }

    void sendInitial() override {
        if constexpr (Direction == DIR_OUT) {
#if MP_LEGACY_BUILD
            setStreaming(true);
#else
            setStreaming(true, -1);
#endif
        }
    }

#if MP_LEGACY_BUILD
    // Older build: at blockPosition; reports to the host first, then changes the count only
    // when the state really changed (the count refills the sleep countdown itself).
    void setStreaming(bool state) requires(Direction == DIR_OUT) {
        if (ProcessorHost* host = module->getHost())
            host->hostSetStreaming(module->getBlockPosition(), id, state);
        if (state != streaming) {
            streaming = state;
            module->adjustStreamingCount(state);
        }
    }
#else
    // Declares the output streaming (a changing signal) or static from a sample of the block;
    // a time of -1 means blockPosition. Always reported to the host, even without a change.
    void setStreaming(bool state, int32_t time = -1) requires(Direction == DIR_OUT) {
        time = timeOrPosition(time);
        if (state != streaming) {
            streaming = state;
            module->adjustStreamingCount(state);
        }
        if (!state) module->refillSleepCountdown();
        if (ProcessorHost* host = module->getHost()) host->hostSetStreaming(time, id, state);
    }
#endif

    // The sample at an offset of the current block.
    float valueAt(int32_t offset) const {
        return buffer[offset];
    }

    float* buffer = nullptr;
    bool streaming = false;
    bool isUpdated = false;
};

using MpAudioInPin = MpAudioPin<DIR_IN>;
using MpAudioOutPin = MpAudioPin<DIR_OUT>;

#if !MP_LEGACY_BUILD

// Control pin value storage and event handling; T is int32_t, float, bool, std::u16string or
// MpBlob. A pin never reads or writes more than its value's width.
template <class T, int32_t DataType> class MpControlPinBase : public MpPinBase {
  public:
    void assignBuffer(float*) override {}

    void takeEvent(const BlockEvent* event) override {
        if (event->kind != EV_VALUE) return;
        setRawValue(event->size, eventData(event));
        isUpdated = true;
    }

    void clearUpdated(const BlockEvent* event) override {
        if (event->kind == EV_VALUE) isUpdated = false;
    }

    int32_t dataType() const override { return DataType; }
    MpPinNotifier defaultNotifier() const override { return nullptr; }

    void sendInitial() override {
        if (ProcessorHost* host = module->getHost())
            host->hostSetPin(module->getBlockPosition(), id, rawSize(), rawData());
    }

    virtual void setRawValue(int32_t size, const void* bytes) {
        if (size < 0) size = 0;
        if constexpr (std::is_same_v<T, bool>) {
            if (size == 4) {
                int32_t word;
                std::memcpy(&word, bytes, 4);
                value = word != 0;
            } else {
                value = size >= 1 && *static_cast<const uint8_t*>(bytes) != 0;
            }
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            value.resize(static_cast<size_t>(size / 2));
            if (size >= 2) std::memcpy(value.data(), bytes, value.size() * sizeof(char16_t));
        } else if constexpr (std::is_same_v<T, MpBlob>) {
            value.assign(size, bytes);
        } else {
            static_assert(sizeof(T) == 4, "int and float values are 4 bytes");
            // A shorter value (never sent by the host) fills the low bytes of a zero word.
            T word{};
            std::memcpy(&word, bytes, size < 4 ? static_cast<size_t>(size) : 4u);
            value = word;
        }
    }

    virtual int32_t rawSize() const {
        if constexpr (std::is_same_v<T, bool>)
            return 1;
        else if constexpr (std::is_same_v<T, std::u16string>)
            return static_cast<int32_t>(value.size() * sizeof(char16_t));
        else if constexpr (std::is_same_v<T, MpBlob>)
            return value.getSize();
        else
            return 4;
    }

    virtual const void* rawData() const {
        if constexpr (std::is_same_v<T, std::u16string>)
            return value.data();
        else if constexpr (std::is_same_v<T, MpBlob>)
            return value.getData();
        else
            return &value;
    }

    T value{};
    bool isUpdated = false;
};

template <class T, int32_t Direction, int32_t DataType>
class MpControlPin : public MpControlPinBase<T, DataType> {
  public:
    int32_t direction() const override { return Direction; }

    // hostSetPin with the current value; a time of -1 means blockPosition. Store the new
    // value first (or use setValue).
    void sendValue(int32_t time = -1) {
        if (ProcessorHost* host = this->module->getHost())
            host->hostSetPin(this->timeOrPosition(time), this->id, this->rawSize(),
                             this->rawData());
    }

    void setValue(const T& newValue, int32_t time = -1) {
        this->value = newValue;
        sendValue(time);
    }
};

using MpIntInPin = MpControlPin<int32_t, DIR_IN, DT_INT>;
using MpIntOutPin = MpControlPin<int32_t, DIR_OUT, DT_INT>;
using MpFloatInPin = MpControlPin<float, DIR_IN, DT_FLOAT>;
using MpFloatOutPin = MpControlPin<float, DIR_OUT, DT_FLOAT>;
using MpBoolInPin = MpControlPin<bool, DIR_IN, DT_BOOL>;
using MpBoolOutPin = MpControlPin<bool, DIR_OUT, DT_BOOL>;
using MpTextInPin = MpControlPin<std::u16string, DIR_IN, DT_TEXT>;
using MpTextOutPin = MpControlPin<std::u16string, DIR_OUT, DT_TEXT>;
using MpBlobInPin = MpControlPin<MpBlob, DIR_IN, DT_BLOB>;
using MpBlobOutPin = MpControlPin<MpBlob, DIR_OUT, DT_BLOB>;

// MIDI input: no value; its default notifier hands each message to the module's handleMidi.
class MidiInPin : public MpPinBase {
  public:
    void assignBuffer(float*) override {}
    int32_t dataType() const override { return DT_MIDI; }
    int32_t direction() const override { return DIR_IN; }
    MpPinNotifier defaultNotifier() const override { return &MpBase::midiAdaptor; }
    void sendInitial() override {}
};

class MidiOutPin : public MidiInPin {
  public:
    int32_t direction() const override { return DIR_OUT; }
    MpPinNotifier defaultNotifier() const override { return nullptr; }

    // hostSetPin (time, id, size, bytes); a time of -1 means blockPosition.
    void sendValue(const void* bytes, int32_t size, int32_t time = -1) {
        if (ProcessorHost* host = module->getHost())
            host->hostSetPin(timeOrPosition(time), id, size, bytes);
    }
};

#endif // !MP_LEGACY_BUILD

} // namespace mp
