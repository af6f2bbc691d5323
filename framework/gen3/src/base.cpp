// Processor base.
#include "mp/base.h"

#include "mp/pins.h"

#include <algorithm>

namespace mp {

// Starts with sleepGate as the current routine and idleRoutine as the chosen one. Until
// setProcessRoutine runs, the gate hands every block to a routine that does nothing.
MpBase::MpBase(IMpUnknown* hostObject)
    : currentRoutine(&MpBase::sleepGate), chosenRoutine(&MpBase::idleRoutine) {
    // The result code is ignored: without the interface `host` stays null.
    if (hostObject) {
        // The reference this query returns is the one the destructor releases. If the host
        // refuses, `object` stays null, and so does `host`.
        void* object = nullptr;
        hostObject->queryInterface(&IID_PROCESSORHOST, &object);
        host = static_cast<ProcessorHost*>(object);
    }
}

MpBase::~MpBase() {
    // The map holds only pointers to pins the module owns, so clearing it deletes nothing.
    if (host) host->release();
    pins.clear();
}

// Only the unknown and plugin ids succeed, and each success adds a reference for the caller to
// release. A null iid is reported as unsupported, with `*object` set to null.
int32_t MpBase::queryInterface(const MpGuid* iid, void** object) {
    if (!object) return RESULT_FAILED;
    if (iid && (*iid == IID_IUNKNOWN || *iid == IID_IMPPLUGIN)) {
        *object = static_cast<IMpPlugin*>(this);
        addRef();
        return RESULT_OK;
    }
    *object = nullptr;
    return RESULT_UNSUPPORTED;
}

int32_t MpBase::addRef() {
    return ++refCount;
}

// Reaching zero deletes the object, so it must have been made with new. The literal 0 is returned
// because `refCount` no longer exists.
int32_t MpBase::release() {
    if (--refCount == 0) {
        delete this;
        return 0;
    }
    return refCount;
}

int32_t MpBase::openModule() {
    return RESULT_OK;
}

// An unknown pin index fails. Audio pins keep the pointer, and the other kinds ignore it. Any
// exception becomes RESULT_FAILED so that none reaches the host.
int32_t MpBase::assignPinBuffer(int32_t pin, float* buffer) {
    try {
        const auto found = pins.find(pin);
        if (found == pins.end()) return RESULT_FAILED;
        found->second->assignBuffer(buffer);
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAILED;
    }
}

int32_t MpBase::receiveFromEditor(int32_t, int32_t, const void*) {
    return RESULT_OK;
}

void MpBase::handleMidi(int32_t, const uint8_t*, int32_t) {}

void MpBase::pinsUpdated() {}

// Only outputs take part. Audio outputs declare themselves streaming, control outputs send their
// current value, and MIDI outputs send nothing. It runs during processBlock's notify pass, when an
// EV_START event is met.
void MpBase::graphStarted() {
    for (auto& [index, pin] : pins)
        if (pin->direction() == DIR_OUT) pin->sendInitial();
}

// Splits the block at each event time and runs the current routine over the samples before each
// group. Example: count 64 with events at 0, 0 and 16 gives no call for time 0, the passes for
// that group, routine(0, 16), the passes for 16, then routine(16, 48) after the loop.
void MpBase::processBlock(int32_t count, const BlockEvent* events) {
    try {
        if (count < 0) count = 0;
        int32_t start = 0;
        int32_t remaining = count;
        // With no events, the whole block, possibly of zero samples, goes to one call.
        if (!events) {
            (this->*currentRoutine)(0, count);
            return;
        }
        const BlockEvent* event = events;
        while (event) {
            // The unclamped time decides which events share a group, and the clamped `t` decides
            // where samples are cut. A group ends at the first event whose time differs.
            const int32_t groupTime = event->time;
            // Times outside [start, count] (the host never sends them) are held to that range
            // so that no routine is called outside the buffers.
            const int32_t t = std::clamp(groupTime, start, count);
            // A group at the same position as the last cut runs no samples.
            if (t > start) {
#if !MP_LEGACY_BUILD
                // `atBlockTail` is false only while a segment ahead of an event runs. sleepGate
                // may ask the host to sleep only in the final segment.
                atBlockTail = false;
#endif
                (this->*currentRoutine)(start, t - start);
#if !MP_LEGACY_BUILD
                atBlockTail = true;
#endif
                remaining -= t - start;
                // When this segment reached the block end, no samples remain and the method
                // returns here.
                if (remaining == 0) return;
                start = t;
            }
            // Sends with a time of -1 and getBlockPosition report this group's sample.
            blockPosition = t;

            // The first pass stores every pin's new value in the group before any notifier runs,
            // so a notifier sees all of the group's values.
            const BlockEvent* groupEnd = event;
            bool valueOrStream = false;
            for (; groupEnd && groupEnd->time == groupTime; groupEnd = groupEnd->next) {
                // Events outside the pin kinds, such as EV_START, and events for unregistered pins
                // are skipped in this pass.
                if (groupEnd->kind < EV_VALUE || groupEnd->kind > EV_MIDI) continue;
                const auto found = pins.find(groupEnd->pin);
                if (found == pins.end()) continue;
                found->second->takeEvent(groupEnd);
                // Any pin event other than MIDI makes pinsUpdated run for the group. MIDI alone
                // does not.
                if (groupEnd->kind != EV_MIDI) valueOrStream = true;
            }
            // The second pass, in list order, runs graphStarted for start events and the pin's
            // notifier for pin events. A MIDI input's default notifier forwards to handleMidi.
            for (const BlockEvent* e = event; e != groupEnd; e = e->next) {
                if (e->kind == EV_START) {
                    graphStarted();
                } else if (e->kind >= EV_VALUE && e->kind <= EV_MIDI) {
                    const auto found = pins.find(e->pin);
                    if (found != pins.end()) found->second->notifyModule(e);
                }
            }
            // Runs once per group, while the `isUpdated` flags are still set.
            if (valueOrStream) pinsUpdated();
            // The third pass resets the flags, so they are true only during this group's notify
            // pass and pinsUpdated.
            for (const BlockEvent* e = event; e != groupEnd; e = e->next) {
                if (e->kind < EV_VALUE || e->kind > EV_MIDI) continue;
                const auto found = pins.find(e->pin);
                if (found != pins.end()) found->second->clearUpdated(e);
            }
            event = groupEnd;
        }
        (this->*currentRoutine)(start, remaining);
    } catch (...) {
        // Interface boundary: nothing escapes to the host.
#if !MP_LEGACY_BUILD
        atBlockTail = true;
#endif
    }
}

// The map keeps a pointer, so the pin must live as long as the module. emplace leaves an existing
// entry for the same index in place. Inputs given no notifier get their default one; outputs keep
// a null notifier unless one is passed.
void MpBase::initPin(int32_t index, MpPinBase& pin, MpPinNotifier notifier) {
    pin.id = index;
    pin.module = this;
    if (!notifier && pin.direction() == DIR_IN) notifier = pin.defaultNotifier();
    pin.notifier = notifier;
    pins.emplace(index, &pin);
}

// The routine switches at once only when the gate is not in charge. Otherwise sleepGate stays
// current and runs the new routine until it hands control back. Right after construction, current
// is sleepGate and chosen is idleRoutine, so the first call takes the else branch.
void MpBase::setProcessRoutine(MpProcessRoutine routine) {
    if (currentRoutine == chosenRoutine || !currentRoutine) {
        currentRoutine = routine;
        chosenRoutine = routine;
    } else {
        chosenRoutine = routine; // running through sleepGate: the gate keeps control
    }
}

// Turning sleep off changes only the mode. The gate sees at its next call that sleep is not
// allowed, and then restores the chosen routine.
void MpBase::allowSleep(bool allow) {
    if (allow) {
        sleepMode = 1;
        selectSleepGate();
    } else {
        sleepMode = 0;
    }
}

// `streamingCount` counts streaming audio pins. With sleepMode 0 and a count of zero, the gate is
// selected but at once hands control back, because mode 0 never allows sleep.
void MpBase::adjustStreamingCount(bool up) {
    streamingCount += up ? 1 : -1;
    if (streamingCount != 0 && sleepMode != 1)
        currentRoutine = chosenRoutine;
    else
        selectSleepGate();
}

void MpBase::selectSleepGate() {
    currentRoutine = &MpBase::sleepGate;
#if MP_LEGACY_BUILD
    // Older build: whenever sleepGate takes over, one more block's worth of samples.
    refillSleepCountdown();
#endif
}

// The countdown is filled with the host's block size. Once outputs go static, the module still
// processes that many samples before it may sleep.
void MpBase::refillSleepCountdown() {
    if (host) host->hostBlockSize(&sleepCountdown);
}

// Returns 0 when there is no host.
float MpBase::getSampleRate() const {
    float rate = 0.0f;
    if (host) host->hostSampleRate(&rate);
    return rate;
}

int32_t MpBase::getBlockSize() const {
    int32_t size = 0;
    if (host) host->hostBlockSize(&size);
    return size;
}

// Passes the pin index, the event's bytes and the event's size to handleMidi.
void MpBase::midiAdaptor(const BlockEvent* event) {
    handleMidi(event->pin, static_cast<const uint8_t*>(eventData(event)), event->size);
}

void MpBase::idleRoutine(int32_t, int32_t) {}

// Runs the chosen routine in chunks that use up the countdown. Example at the block tail with a
// countdown of 20 and a call of (0, 64): routine(0, 20) runs, the countdown reaches 0, the host is
// asked to sleep, and samples 20 to 63 are not processed.
void MpBase::sleepGate(int32_t start, int32_t count) {
    for (;;) {
        // Mode 1 always allows sleep, mode -1 only while no pin streams, and mode 0 never does.
        const bool sleepAllowed = sleepMode == 1 || (sleepMode == -1 && streamingCount == 0);
        if (!sleepAllowed) {
            // Restoring the chosen routine makes later calls bypass the gate.
            currentRoutine = chosenRoutine;
            if (count > 0) (this->*chosenRoutine)(start, count);
            return;
        }
        if (sleepCountdown <= 0) {
#if MP_LEGACY_BUILD
            // Older build: nothing more is processed; sleep only where the block ends.
            int32_t blockSize = 0;
            if (host) host->hostBlockSize(&blockSize);
            // In the legacy build, sleep is requested only when this segment ends exactly at the
            // host's block size.
            if (start + count == blockSize && host) host->hostSleep();
            return;
#else
            // Segments ahead of an event run in full: the countdown is set to their length, so the
            // block is never cut short before a later event.
            if (atBlockTail) {
                if (host) host->hostSleep();
                return;
            }
            sleepCountdown = count;
#endif
        }
        if (count == 0) return;
        const int32_t n = std::min(sleepCountdown, count);
        sleepCountdown -= n;
        (this->*chosenRoutine)(start, n);
        start += n;
        count -= n;
    }
}

} // namespace mp
