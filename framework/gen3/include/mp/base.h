// Processor base.
//
// A module class derives from MpBase, declares its pins as members, attaches them with
// initPin in its constructor, chooses its per-sample code with setProcessRoutine and overrides
// openModule / pinsUpdated / handleMidi where it needs them.
//
// MP_LEGACY_BUILD=1 selects the older build carried by the Polyguard library: describeSdk 30000, no
// atBlockTail, a sleepGate that processes nothing once its countdown is spent, audio outputs whose
// setStreaming takes no time, and only the audio pin classes.
#pragma once

#include "mp/interfaces.h"

#include <map>

#ifndef MP_LEGACY_BUILD
#define MP_LEGACY_BUILD 0
#endif

namespace mp {

class MpBase;
class MpPinBase;

// A member routine of the module class: processes count samples from sample start of the
// current buffers.
using MpProcessRoutine = void (MpBase::*)(int32_t start, int32_t count);
// A member routine of the module class called with the event that changed a pin.
using MpPinNotifier = void (MpBase::*)(const BlockEvent* event);

// The bytes an event carries: extra when it is not null, else the inline data.
inline const void* eventData(const BlockEvent* event) {
    return event->extra ? event->extra : static_cast<const void*>(event->data);
}

class MpBase : public IMpPlugin {
  public:
    explicit MpBase(IMpUnknown* hostObject);

    MpBase(const MpBase&) = delete;
    MpBase& operator=(const MpBase&) = delete;

    // mp::IMpPlugin, slots 0-6.
    int32_t queryInterface(const MpGuid* iid, void** object) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t openModule() override;
    int32_t assignPinBuffer(int32_t pin, float* buffer) override;
    void processBlock(int32_t count, const BlockEvent* events) override;
    int32_t receiveFromEditor(int32_t id, int32_t size, const void* data) override;

    // The class's own virtual members, slots 7-10.
    virtual ~MpBase();
    virtual void handleMidi(int32_t pin, const uint8_t* bytes, int32_t size);
    virtual void pinsUpdated();
    virtual void graphStarted();

    // Attaches a pin under an index; an input without a notifier takes the pin's default
    // notifier. An index already present keeps its first pin.
    void initPin(int32_t index, MpPinBase& pin, MpPinNotifier notifier = nullptr);
    template <class M>
    void initPin(int32_t index, MpPinBase& pin, void (M::*notifier)(const BlockEvent*)) {
        initPin(index, pin, static_cast<MpPinNotifier>(notifier));
    }

    // Chooses the routine processBlock runs; while sleepGate is current the new routine runs
    // through the gate.
    void setProcessRoutine(MpProcessRoutine routine);
    template <class M> void setProcessRoutine(void (M::*routine)(int32_t, int32_t)) {
        setProcessRoutine(static_cast<MpProcessRoutine>(routine));
    }

    // true: sleepMode 1 (sleep even while streaming); false: sleepMode 0 (never sleep).
    void allowSleep(bool allow);
    // Called by audio pins when a streaming state changes.
    void adjustStreamingCount(bool up);

    // Used by the pins and by modules.
    ProcessorHost* getHost() const { return host; }
    // The attached pins by index; lets a check hold a class's description against them.
    const std::map<int32_t, MpPinBase*>& attachedPins() const { return pins; }
    int32_t getBlockPosition() const { return blockPosition; }
    int32_t getStreamingCount() const { return streamingCount; }
    int32_t getSleepMode() const { return sleepMode; }
    int32_t getSleepCountdown() const { return sleepCountdown; }
    // hostBlockSize into sleepCountdown: one more block's worth of samples before sleep.
    void refillSleepCountdown();
    // Host queries; 0 when the host does not answer.
    float getSampleRate() const;
    int32_t getBlockSize() const;

    // The handleMidi adaptor: default notifier of MIDI inputs.
    void midiAdaptor(const BlockEvent* event);

  protected:
    // The built-in routine used while the module may doze.
    void sleepGate(int32_t start, int32_t count);
    // The routine chosen before the module chooses one: does nothing.
    void idleRoutine(int32_t start, int32_t count);

    int32_t refCount = 0;
    ProcessorHost* host = nullptr;
    std::map<int32_t, MpPinBase*> pins;
    MpProcessRoutine currentRoutine;
    MpProcessRoutine chosenRoutine;
    int32_t blockPosition = 0;
    int32_t sleepCountdown = 0;
    int32_t streamingCount = 0;
    int32_t sleepMode = -1; // -1 automatic, 0 never sleep, 1 sleep allowed
#if !MP_LEGACY_BUILD
    bool atBlockTail = true;
#endif

  private:
    void selectSleepGate();
};

} // namespace mp
