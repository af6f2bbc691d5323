// Compiled with -m32 only: proves the records keep the original 32-bit byte layout.
#include <cstddef>

#include "se2/sdk.h"

// The address-carrying fields are pointer-sized, so these offsets hold only with four-byte
// pointers; any other build stops here.
static_assert(sizeof(void*) == 4, "build this check with -m32");
// Two ints, six pointer-sized fields from hostData to eventEntry, then four reserved words: 48
// bytes.
static_assert(sizeof(SEModuleRecord) == 48);
static_assert(offsetof(SEModuleRecord, magic) == 0);
static_assert(offsetof(SEModuleRecord, hostData) == 8);
static_assert(offsetof(SEModuleRecord, object) == 12);
static_assert(offsetof(SEModuleRecord, dispatcher) == 20);
static_assert(offsetof(SEModuleRecord, process) == 24);
static_assert(offsetof(SEModuleRecord, eventEntry) == 28);
static_assert(sizeof(SEModuleInfo) == 24);
static_assert(offsetof(SEModuleInfo, interfaceVersion) == 20);
static_assert(sizeof(SEPinInfo) == 32);
static_assert(offsetof(SEPinInfo, flags) == 24);
static_assert(sizeof(SERoutinePointer) == 16);
static_assert(sizeof(SERoutineLocation) == 16);
static_assert(offsetof(SERoutineLocation, routine) == 8);
// The int16 extra is followed by two padding bytes, which puts datum at 16.
static_assert(sizeof(SEHostEvent) == 20);
static_assert(offsetof(SEHostEvent, datum) == 16);
