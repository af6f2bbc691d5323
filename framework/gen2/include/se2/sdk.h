// Generation 2 binary interface: records, entry points, opcodes and constants shared by the
// plug-ins and the host. Field order and meaning are fixed; fields that carry an address are
// pointer-sized, so a 32-bit build reproduces the original byte layout.
#pragma once

#include <cstdint>

extern "C" {

struct SEModuleRecord;
struct SEHostEvent;

typedef intptr_t (*SEHostCallback)(SEModuleRecord* record, int32_t opcode, intptr_t index,
                                   int32_t value, void* ptr, float floatValue);
typedef intptr_t (*SEDispatcher)(SEModuleRecord* record, int32_t request, int32_t index,
                                 int32_t value, void* ptr, float floatValue);
typedef void (*SEProcessRoutine)(void* object, int32_t start, int32_t count);
typedef void (*SEEventEntry)(void* object, SEHostEvent* event);

struct SEModuleInfo {
    const char* name;
    const char* id;
    const char* about;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t interfaceVersion;
};

struct SEModuleRecord {
    int32_t magic;
    int32_t recordVersion;
    void* hostData;
    void* object;
    intptr_t reserved0;
    SEDispatcher dispatcher;
    SEProcessRoutine process;
    SEEventEntry eventEntry;
    intptr_t reserved[4];
};

struct SEPinInfo {
    void* variable;
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* defaultText;
    const char* listText;
    int32_t flags;
    int32_t reserved;
};

struct SEHostEvent {
    int32_t time;
    int32_t type;
    int32_t value;
    int16_t extra;
    intptr_t datum;
};

// The routine pointer: an entry followed by three words that are always zero.
struct SERoutinePointer {
    SEProcessRoutine entry;
    int32_t zero[3];
};

// Answer to REQ_ROUTINE_LOCATION.
struct SERoutineLocation {
    int32_t one;
    int32_t sixteen;
    void* routine;
    int32_t zero;
};

typedef int32_t (*SEGetModuleProperties)(int32_t index, SEModuleInfo* info);
typedef SEModuleRecord* (*SEMakeModule)(int32_t index, int32_t kind, SEHostCallback callback,
                                        void* hostData);

} // extern "C"

namespace se2 {

inline constexpr int32_t MODULE_MAGIC = 0x5345507B;
inline constexpr int32_t RECORD_VERSION = 1;
inline constexpr int32_t INTERFACE_VERSION = 2240;
inline constexpr int32_t KIND_INSTANCE = 1;

} // namespace se2

// Dispatcher requests.
enum : int32_t {
    REQ_OPEN = 0,
    REQ_CLOSE = 1,
    REQ_SET_SAMPLE_RATE = 2,
    REQ_SET_BLOCK_SIZE = 3,
    REQ_GET_PIN_INFO = 6,
    REQ_AUX_HOOK = 8,
    REQ_AUX_REQUEST = 12,
    REQ_ROUTINE_LOCATION = 13,
};

// Host callback opcodes.
enum : int32_t {
    HOST_SET_OUTPUT_STATUS = 0,
    HOST_GET_SAMPLE_CLOCK = 3,
    HOST_GET_PIN_STORAGE = 7,
    HOST_GET_BLOCK_START_CLOCK = 8,
    HOST_SLEEP = 10,
    HOST_GET_PIN_COUNT = 14,
    HOST_SHARED_TABLE = 20,
    HOST_ROUTINE_CHANGED = 22,
};

// Pin datatypes.
enum : int32_t {
    DT_ENUM = 0,
    DT_TEXT = 1,
    DT_BOOL = 4,
    DT_AUDIO = 5,
    DT_FLOAT = 6,
    DT_INT = 8,
};

enum : int32_t { DIR_IN = 0, DIR_OUT = 1 };

// Pin flags.
enum : int32_t {
    PIN_REPEAT_LAST = 0x8,
    PIN_FILE_PATH = 0x10,
    PIN_HOST_HINT = 0x200,
    PIN_NO_OBJECT = 0x400,
    PIN_FORCE_OBJECT = 0x8000,
};

// Pin statuses.
enum : int32_t { STATUS_STATIC = 0, STATUS_ONE_CHANGE = 1, STATUS_STREAMING = 2 };

// Event types.
enum : int32_t { EVT_PIN_STATUS = 0, EVT_AUX = 2, EVT_CALL = 21 };

namespace se2 {

// Whether a description gets a pin object (and so consumes a pin index).
inline bool describesPinObject(int32_t flags) {
    return (flags & PIN_NO_OBJECT) == 0 || (flags & PIN_FORCE_OBJECT) != 0;
}

} // namespace se2
