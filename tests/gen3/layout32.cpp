// Compile-only check of the generation 3 records' 32-bit layout: built with -m32 -fsyntax-only
// by the layout32_gen3 test.
#include "mp/interfaces.h"

static_assert(sizeof(void*) == 4, "compile with -m32");
static_assert(sizeof(mp::BlockEvent) == 32);
static_assert(offsetof(mp::BlockEvent, time) == 0);
static_assert(offsetof(mp::BlockEvent, kind) == 4);
static_assert(offsetof(mp::BlockEvent, pin) == 8);
static_assert(offsetof(mp::BlockEvent, size) == 12);
static_assert(offsetof(mp::BlockEvent, data) == 16);
static_assert(offsetof(mp::BlockEvent, extra) == 24);
static_assert(offsetof(mp::BlockEvent, next) == 28);
static_assert(sizeof(mp::MpGuid) == 16);
static_assert(sizeof(mp::MpRect) == 16);
static_assert(sizeof(mp::MpSize) == 8);
// Interfaces hold nothing but the table pointer.
static_assert(sizeof(mp::IMpPlugin) == 4);
static_assert(sizeof(mp::ProcessorHost) == 4);
