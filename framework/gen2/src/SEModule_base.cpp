/*
 * Implements the generation 2 module base: the constructor fills the record the host holds, and
 * its dispatcher and event entries forward to the object's virtual dispatch and handleEvent.
 * REQ_OPEN builds the pin array by asking the host for the pin count and walking the getPinInfo
 * descriptions, giving a pin object to each description that gets one and repeating the last
 * description when it is flagged. setRoutine mirrors the routine into record.process and tells the
 * host. REQ_CLOSE deletes the object together with its record.
 */
#include "se2/SEModule_base.h"

#include <cstdio>
#include <cstring>

namespace {

// One per library, rewritten by every REQ_ROUTINE_LOCATION.
SERoutineLocation routineLocation{1, 16, nullptr, 0};

} // namespace

// ---- SEPin ----

void SEPin::init(SEModule_base* owner, int32_t pinIndex, int32_t type, void* variable) {
    module = owner;
    index = pinIndex;
    datatype = type;
    status = STATUS_STATIC;
    value = variable;
    // Reset before the early return, so a pin initialised again with a variable drops any buffer
    // address left from before.
    ownValue.asBuffer = nullptr;
    if (variable) return; // the host writes straight into the module's variable
    value = &ownValue;
    switch (type) {
    case DT_ENUM:
        ownValue.asEnum = 0;
        break;
    case DT_BOOL:
        ownValue.asBool = 0;
        break;
    case DT_FLOAT:
        ownValue.asFloat = 0.0f;
        break;
    case DT_INT:
        ownValue.asInt = 0;
        break;
    case DT_AUDIO:
        // An unbound audio pin gets its buffer address from the host here; valueNow reaches the
        // samples through value, which points at this member.
        ownValue.asBuffer = reinterpret_cast<float*>(owner->callHost(HOST_GET_PIN_STORAGE, index));
        break;
    default:
        // Other types, DT_TEXT among them, get no storage, so value stays null.
        value = nullptr;
        break;
    }
}

void SEPin::setOutputStatus(intptr_t clock, int32_t newStatus) {
    module->callHost(HOST_SET_OUTPUT_STATUS, index, newStatus, reinterpret_cast<void*>(clock));
}

float SEPin::valueNow() const {
    if (datatype != DT_AUDIO || !value) return 0.0f;
    // value points at a float*, either the bound variable or ownValue.asBuffer, so one more read
    // reaches the samples.
    const float* buffer = *static_cast<float* const*>(value);
    if (!buffer) return 0.0f;
    // The offset within the current block: a clock of 1030 with the block starting at 1024 reads
    // buffer[6].
    intptr_t offset = module->sampleClock() - module->callHost(HOST_GET_BLOCK_START_CLOCK, index);
    if (offset < 0 || offset >= module->getBlockSize()) return 0.0f; // host outside the block
    return buffer[offset];
}

// ---- SEModule_base ----

SEModule_base::SEModule_base(SEHostCallback callback, void* hostData)
    : hostCallback(callback), sampleRate(44100.0f), blockSize(1024),
      pins(nullptr), routine{&SEModule_base::doNothing, {0, 0, 0}} {
    // Zeroing first leaves reserved0 and the reserved words at zero.
    std::memset(&record, 0, sizeof record);
    record.magic = se2::MODULE_MAGIC;
    record.recordVersion = se2::RECORD_VERSION;
    record.hostData = hostData;
    record.object = this;
    record.dispatcher = &SEModule_base::dispatcherEntry;
    // Until setRoutine runs, the host calls doNothing, so processing before a routine is chosen
    // does no work.
    record.process = &SEModule_base::doNothing;
    record.eventEntry = &SEModule_base::eventEntry;
}

SEModule_base::~SEModule_base() {
    // pins stays null when the host reported no pins, and delete[] on null does nothing.
    delete[] pins;
}

void SEModule_base::onInputStatusChanged(SEPin*) {}

void SEModule_base::close() {}

bool SEModule_base::getPinInfo(int32_t, SEPinInfo*) {
    return false;
}

intptr_t SEModule_base::callHost(int32_t opcode, intptr_t index, int32_t value, void* ptr,
                                 float floatValue) {
    // With no callback every host query answers 0, so open creates no pins.
    if (!hostCallback) return 0;
    return hostCallback(&record, opcode, index, value, ptr, floatValue);
}

void SEModule_base::open() {
    intptr_t count = callHost(HOST_GET_PIN_COUNT);
    if (count > 0x100000) count = 0x100000; // a host answer no module could mean
    if (count > 0) {
        pins = new SEPin[count];
        pinCount_ = static_cast<int32_t>(count);
    }

    int32_t created = 0;
    int32_t d = 0;
    SEPinInfo info{};
    bool described = getPinInfo(d, &info);
    // Stops when getPinInfo fails or every host pin has an object; descriptions that take no pin
    // object use no pin index, so d can run ahead of created.
    while (described && created < pinCount_) {
        if (se2::describesPinObject(info.flags)) {
            pins[created].init(this, created, info.datatype, info.variable);
            ++created;
        }
        ++d;
        // Cleared before each query, so fields a getPinInfo override leaves unset read as zero
        // rather than as the previous pin's.
        info = SEPinInfo{};
        described = getPinInfo(d, &info);
    }

    info = SEPinInfo{};
    // Re-reads the last description that answered and uses it for the pins left over: a host count
    // of 6 with 4 described pins gives pins 4 and 5 its datatype, each unbound.
    getPinInfo(d - 1, &info);
    if (se2::describesPinObject(info.flags) && (info.flags & PIN_REPEAT_LAST)) {
        for (int32_t i = created; i < pinCount_; ++i)
            pins[i].init(this, i, info.datatype, nullptr);
    }
}

void SEModule_base::handleEvent(SEHostEvent* event) {
    switch (event->type) {
    case EVT_PIN_STATUS: {
        intptr_t index = event->datum;
        if (index < 0 || index >= pinCount_) return; // no such pin
        SEPin* p = &pins[index];
        p->status = event->value;
        onInputStatusChanged(p);
        // The handler sees the one-off change, and the pin then reads as static again.
        if (event->value == STATUS_ONE_CHANGE) p->status = STATUS_STATIC;
        break;
    }
    case EVT_AUX:
        auxEvent(event->time, event->value, event->extra);
        break;
    case EVT_CALL: {
        // The event's datum carries a function address, which is called with this module.
        auto call = reinterpret_cast<void (*)(void*)>(event->datum);
        if (call) call(this);
        break;
    }
    default:
        break;
    }
}

intptr_t SEModule_base::dispatch(int32_t request, int32_t index, int32_t value, void* ptr,
                                 float floatValue) {
    switch (request) {
    case REQ_OPEN:
        open();
        return 0;
    case REQ_CLOSE:
        close();
        // The record is a member, so it is destroyed with the object, and the host must not use it
        // after this.
        delete this;
        return 1;
    case REQ_SET_SAMPLE_RATE:
        setSampleRate(floatValue);
        return 0;
    case REQ_SET_BLOCK_SIZE:
        setBlockSize(value);
        return 0;
    case REQ_GET_PIN_INFO:
        // 1 only when the host passed a buffer and the module describes that index.
        return ptr && getPinInfo(index, static_cast<SEPinInfo*>(ptr)) ? 1 : 0;
    case REQ_AUX_HOOK:
        auxHook();
        // auxHookIndexed runs only for positive indexes, after auxHook.
        if (index > 0) auxHookIndexed(index);
        return 0;
    case REQ_AUX_REQUEST:
        auxRequest(value, index, ptr);
        return 0;
    case REQ_ROUTINE_LOCATION:
        // The answer points at this module's routine member, so the host sees later setRoutine
        // changes through it; a request from another module overwrites it.
        routineLocation = SERoutineLocation{1, 16, &routine, 0};
        return reinterpret_cast<intptr_t>(&routineLocation);
    default:
        return 0;
    }
}

void SEModule_base::setRoutine(const SERoutinePointer& r) {
    // A null entry over a null entry is ignored, whatever the trailing words hold.
    if (r.entry == routine.entry && r.entry == nullptr) return;
    if (r.entry == routine.entry && r.zero[0] == routine.zero[0] && r.zero[1] == routine.zero[1] &&
        r.zero[2] == routine.zero[2])
        return;
    // A changed routine is copied, mirrored into record.process for the host's calls, and
    // announced.
    routine = r;
    record.process = r.entry;
    callHost(HOST_ROUTINE_CHANGED);
}

bool SEModule_base::requestSharedTable(float** table, int32_t elements, const char* name,
                                       float key) {
    char fullName[40];
    // Names longer than 39 characters are cut so that fullName keeps its terminator.
    std::snprintf(fullName, sizeof fullName, "%s", name);
    // The table's address travels in the index argument; a nonzero answer from the host means the
    // caller must fill the table.
    return callHost(HOST_SHARED_TABLE, reinterpret_cast<intptr_t>(table), elements, fullName,
                    key) != 0;
}

void SEModule_base::sleepCountdown(int32_t& counter, int32_t count) {
    // Once run out the counter stays put, so a host that keeps calling never overflows it.
    if (counter > 0) counter -= count;
    // A counter of 100 with blocks of 64 goes to 36, then -28, so HOST_SLEEP is asked on the
    // second block and on every later one.
    if (counter <= 0) callHost(HOST_SLEEP);
}

intptr_t SEModule_base::dispatcherEntry(SEModuleRecord* record, int32_t request, int32_t index,
                                        int32_t value, void* ptr, float floatValue) {
    // record->object is the this that the constructor stored.
    return static_cast<SEModule_base*>(record->object)
        ->dispatch(request, index, value, ptr, floatValue);
}

void SEModule_base::eventEntry(void* object, SEHostEvent* event) {
    static_cast<SEModule_base*>(object)->handleEvent(event);
}

int32_t se2::moduleProperties(int32_t index, SEModuleInfo* info, const char* name, const char* id,
                              const char* about) {
    if (!info) return 0;
    // The interface version is written even for an unknown index, before the index check.
    info->interfaceVersion = INTERFACE_VERSION;
    // Only index 0 describes a module; the answer 1 means info was filled.
    if (index != 0) return 0;
    info->name = name;
    info->id = id;
    info->about = about;
    return 1;
}
