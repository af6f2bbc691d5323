// The pattern memory as a module sees it: the eight host-shared blocks, opened by name. Lanes
// are float arrays; the control block is read and written as 16-bit entries.
#pragma once

#include <cstring>
#include <memory>

#include "mp/interfaces.h"
#include "pattern/layout.h"

namespace pattern {

// Per-pattern loop and jump settings from the control block.
struct Loop {
    int32_t restartStep = 1; // step within the page after a jump
    int32_t pageFirst = 1;   // page loop: steps within the page
    int32_t pageLast = 16;
    int32_t patternFirst = 0; // pattern loop: page offsets
    int32_t patternLast = 0;
    int32_t jumpPage = 0; // page offset to jump to; -1 stays on the page
    int32_t jumpCount = 16;
};

class Memory {
  public:
    // Requests the blocks in the order the sequencer has always asked for them. A block the
    // host cannot provide is replaced by a private one, so an instance still works alone.
    void open(mp::ProcessorHost* host) {
        struct Request {
            const char16_t* name;
            int32_t elements;
            float** where;
        };
        const Request requests[] = {
            {u"SEQ-TEMP", STAGING_FLOATS, &staging},  {u"SEQ-CV", LANE_FLOATS, &lanes[CV]},
            {u"SEQ-GATE", LANE_FLOATS, &lanes[GATE]}, {u"SEQ-CTRL", CONTROL_ELEMENTS, &control},
            {u"SEQ-ACC1", LANE_FLOATS, &lanes[ACC1]}, {u"SEQ-ACC2", LANE_FLOATS, &lanes[ACC2]},
            {u"SEQ-DUR", LANE_FLOATS, &lanes[DUR]},   {u"SEQ-RND", LANE_FLOATS, &lanes[RND]},
        };
        int32_t i = 0;
        for (const Request& r : requests) {
            void* block = nullptr;
            int32_t created = 0; // patterns outlive instances: never cleared here
            if (host) host->hostSharedMemory(r.name, &block, -1.0f, r.elements, &created);
            if (!block) {
                own[i] = std::make_unique<float[]>(static_cast<size_t>(r.elements));
                block = own[i].get();
            }
            *r.where = static_cast<float*>(block);
            ++i;
        }
    }

    float* lane(int32_t l) const { return lanes[l]; }
    float* stagingBlock() const { return staging; }

    // Entries 0-255; the block holds them as 16-bit integers.
    int32_t entry(int32_t index) const {
        int16_t v;
        std::memcpy(&v, bytes() + 2 * (index & (CONTROL_ENTRIES - 1)), 2);
        return v;
    }
    // Values are truncated to 16 bits, as the entries hold them.
    void setEntry(int32_t index, int32_t value) {
        const auto v = static_cast<int16_t>(value);
        std::memcpy(bytes() + 2 * (index & (CONTROL_ENTRIES - 1)), &v, 2);
    }
    int32_t patternEntry(int32_t base, int32_t p) const { return entry(base + clampPattern(p)); }

    Loop loop(int32_t p) const {
        Loop l;
        l.restartStep = patternEntry(ctrl::RESTART_STEP, p);
        l.pageFirst = patternEntry(ctrl::PAGE_FIRST, p);
        l.pageLast = patternEntry(ctrl::PAGE_LAST, p);
        l.patternFirst = patternEntry(ctrl::PATTERN_FIRST, p);
        l.patternLast = patternEntry(ctrl::PATTERN_LAST, p);
        l.jumpPage = patternEntry(ctrl::JUMP_PAGE, p);
        l.jumpCount = patternEntry(ctrl::JUMP_COUNT, p);
        return l;
    }

  private:
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(control); }

    float* staging = nullptr;
    float* lanes[LANES] = {};
    float* control = nullptr;
    std::unique_ptr<float[]> own[8];
};

} // namespace pattern
