// Standard MIDI Files written in a test: one track of timed messages, 480 ticks a quarter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace smf {

using Bytes = std::vector<uint8_t>;

inline Bytes bigEndian(uint32_t value, int count) {
    Bytes out;
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// A tempo meta event's bytes.
inline Bytes tempo(uint32_t microsecondsPerQuarter) {
    Bytes t = {0xFF, 0x51, 3};
    for (uint8_t b : bigEndian(microsecondsPerQuarter, 3))
        t.push_back(b);
    return t;
}

// A format 0 file of `events` (tick, message or meta event), in tick order (stable).
inline Bytes file(std::vector<std::pair<uint32_t, Bytes>> events, uint16_t ticksPerQuarter = 480) {
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes t;
    uint32_t now = 0;
    for (const auto& [at, bytes] : events) {
        uint32_t delta = at - now;
        now = at;
        Bytes vlq = {static_cast<uint8_t>(delta & 0x7F)};
        while (delta >>= 7)
            vlq.insert(vlq.begin(), static_cast<uint8_t>(0x80 | (delta & 0x7F)));
        t.insert(t.end(), vlq.begin(), vlq.end());
        t.insert(t.end(), bytes.begin(), bytes.end());
    }
    for (uint8_t b : Bytes{0x00, 0xFF, 0x2F, 0x00})
        t.push_back(b);
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    for (uint8_t b : bigEndian(ticksPerQuarter, 2))
        out.push_back(b);
    for (uint8_t b : {'M', 'T', 'r', 'k'})
        out.push_back(b);
    for (uint8_t b : bigEndian(static_cast<uint32_t>(t.size()), 4))
        out.push_back(b);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

} // namespace smf
