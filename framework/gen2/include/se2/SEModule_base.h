// The generation 2 module base: turns the host's record-and-callback interface into pins bound
// to member variables, process routines chosen by pointer, status announcement and sleep.
#pragma once

#include <cstdint>
#include <new>

#include "se2/sdk.h"

class SEModule_base;

class SEPin {
  public:
    virtual ~SEPin() {}

    // Where the pin's value lives: the bound module variable, ownValue, or null.
    void* value = nullptr;
    SEModule_base* module = nullptr;
    int32_t index = 0;
    int32_t status = STATUS_STATIC;
    int32_t datatype = DT_ENUM;
    // Pointer-sized because an unbound audio pin keeps its buffer address here.
    union OwnValue {
        int16_t asEnum;
        int8_t asBool;
        float asFloat;
        int32_t asInt;
        float* asBuffer;
    } ownValue{};

    void init(SEModule_base* owner, int32_t pinIndex, int32_t type, void* variable);
    void setOutputStatus(intptr_t clock, int32_t newStatus);
    // Sample of an audio pin's buffer at the current sample clock; 0 for other pins.
    float valueNow() const;
    bool isStreaming() const { return status == STATUS_STREAMING; }
};

class SEModule_base {
  public:
    SEModule_base(SEHostCallback callback, void* hostData);

    // Virtual slots, in this order.
    virtual ~SEModule_base();
    virtual void onInputStatusChanged(SEPin* pin);
    virtual void handleEvent(SEHostEvent* event);
    virtual intptr_t dispatch(int32_t request, int32_t index, int32_t value, void* ptr,
                              float floatValue);
    virtual void open();
    virtual void close();
    virtual void auxPair(int32_t, int32_t) {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { blockSize = size; }
    virtual float getSampleRate() { return sampleRate; }
    virtual int32_t getBlockSize() { return blockSize; }
    virtual bool getPinInfo(int32_t index, SEPinInfo* info);
    virtual bool auxQueryA(int32_t) { return false; }
    virtual bool auxQueryB(int32_t) { return false; }
    virtual void auxHook() {}
    virtual void auxHookIndexed(int32_t) {}
    virtual void auxEvent(int32_t, int32_t, int16_t) {}
    virtual void auxRequest(int32_t, int32_t, void*) {}

    intptr_t callHost(int32_t opcode, intptr_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);
    intptr_t sampleClock() { return callHost(HOST_GET_SAMPLE_CLOCK); }
    SEPin* pin(int32_t index) { return &pins[index]; }
    int32_t pinCount() const { return pinCount_; }
    void setRoutine(const SERoutinePointer& r);
    // Asks the host for the table `name` of `elements` floats keyed by `key` (the sample rate,
    // or -1 for tables that do not depend on it). True when the caller must fill it now.
    bool requestSharedTable(float** table, int32_t elements, const char* name, float key);
    // The tail of every sleeping routine: after `count` samples, sleep once a block has passed.
    void sleepCountdown(int32_t& counter, int32_t count);

    SEModuleRecord* moduleRecord() { return &record; }
    const SERoutinePointer& currentRoutine() const { return routine; }

    static intptr_t dispatcherEntry(SEModuleRecord* record, int32_t request, int32_t index,
                                    int32_t value, void* ptr, float floatValue);
    static void eventEntry(void* object, SEHostEvent* event);
    static void doNothing(void*, int32_t, int32_t) {}

  protected:
    SEHostCallback hostCallback;
    SEModuleRecord record;
    float sampleRate;
    int32_t blockSize;
    SEPin* pins;
    SERoutinePointer routine;

  private:
    int32_t pinCount_ = 0;
};

namespace se2 {

template <auto Member> struct RoutineThunk;

template <class C, void (C::*Member)(int32_t, int32_t)> struct RoutineThunk<Member> {
    static void call(void* object, int32_t start, int32_t count) {
        (static_cast<C*>(static_cast<SEModule_base*>(object))->*Member)(start, count);
    }
};

// A process routine that runs a member function.
template <auto Member> constexpr SERoutinePointer routine() {
    return {&RoutineThunk<Member>::call, {0, 0, 0}};
}

template <auto Compute, auto Counter> struct SleepingThunk;

template <class C, void (C::*Compute)(int32_t, int32_t), int32_t C::*Counter>
struct SleepingThunk<Compute, Counter> {
    static void call(void* object, int32_t start, int32_t count) {
        C* module = static_cast<C*>(static_cast<SEModule_base*>(object));
        (module->*Compute)(start, count);
        module->sleepCountdown(module->*Counter, count);
    }
};

// The sleeping variant of a routine: computes as usual, then counts down to HOST_SLEEP.
template <auto Compute, auto Counter> constexpr SERoutinePointer sleepingRoutine() {
    return {&SleepingThunk<Compute, Counter>::call, {0, 0, 0}};
}

// Fills a pin description; fields not given stay zero.
inline void describePin(SEPinInfo* info, void* variable, int32_t direction, int32_t datatype,
                        const char* name, const char* defaultText = nullptr,
                        const char* listText = nullptr, int32_t flags = 0) {
    info->variable = variable;
    info->direction = direction;
    info->datatype = datatype;
    info->name = name;
    info->defaultText = defaultText;
    info->listText = listText;
    info->flags = flags;
}

int32_t moduleProperties(int32_t index, SEModuleInfo* info, const char* name, const char* id,
                         const char* about);

template <class ModuleClass>
SEModuleRecord* makeModuleOf(int32_t index, int32_t kind, SEHostCallback callback, void* hostData) {
    if (index != 0 || kind != KIND_INSTANCE) return nullptr;
    try {
        ModuleClass* module = new (std::nothrow) ModuleClass(callback, hostData);
        return module ? module->moduleRecord() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // namespace se2

// Defines the two exports of a generation 2 library holding `ModuleClass`.
#define SE_MODULE_ENTRY(ModuleClass, NAME, ID, ABOUT)                                              \
    extern "C" __attribute__((visibility("default"))) int32_t getModuleProperties(                 \
        int32_t index, SEModuleInfo* info) {                                                       \
        return se2::moduleProperties(index, info, NAME, ID, ABOUT);                                \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) SEModuleRecord* makeModule(                  \
        int32_t index, int32_t kind, SEHostCallback callback, void* hostData) {                    \
        return se2::makeModuleOf<ModuleClass>(index, kind, callback, hostData);                    \
    }
