// The step sequencer's shared pattern memory as the tests see it: lanes by name, slots and file
// positions computed here, and the control block's 16-bit entries.
#pragma once

#include <cstdint>

#include "host/gen3.h"
#include "host/shared_store.h"

namespace lanes {

// Lanes in the order of a pattern file.
enum LaneIndex { CV, GATE, ACC1, ACC2, DUR, RND };

inline const char16_t* laneName(int32_t lane) {
    static const char16_t* names[] = {u"SEQ-CV",   u"SEQ-GATE", u"SEQ-ACC1",
                                      u"SEQ-ACC2", u"SEQ-DUR",  u"SEQ-RND"};
    return names[lane];
}

// Slot of step s of pattern p in a lane, and the float of a pattern file that holds it.
constexpr int32_t slotOf(int32_t p, int32_t s) {
    return p * 260 + s;
}
constexpr int32_t fileIndex(int32_t p, int32_t lane, int32_t s) {
    return p * 1560 + lane * 260 + s;
}

struct Memory {
    host::SharedStore* shared;

    float* block(const char16_t* name) const {
        std::vector<float>* found = shared->findBlock(host::gen3::toUtf8(name));
        return found ? found->data() : nullptr;
    }
    float* lane(int32_t index) const { return block(laneName(index)); }
    int16_t* control() const { return reinterpret_cast<int16_t*>(block(u"SEQ-CTRL")); }
    int32_t entry(int32_t i) const { return control()[i]; }
    void setEntry(int32_t i, int32_t v) const { control()[i] = static_cast<int16_t>(v); }

    // Pattern p: CV of step s is s / 100, every step on with DUR 1.
    void fillPattern(int32_t p) const {
        for (int32_t s = 1; s <= 256; ++s) {
            lane(CV)[slotOf(p, s)] = static_cast<float>(s) * 0.01f;
            lane(GATE)[slotOf(p, s)] = 1.0f;
            lane(DUR)[slotOf(p, s)] = 1.0f;
        }
    }
};

} // namespace lanes
