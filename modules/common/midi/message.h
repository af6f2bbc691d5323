// MIDI messages as the MIDI modules read them: a status byte and up to two data bytes, from a
// message of any length, never reading past its end.
#pragma once

#include <cstdint>

namespace zmidi {

inline constexpr uint8_t NOTE_OFF = 0x80;
inline constexpr uint8_t NOTE_ON = 0x90;
inline constexpr uint8_t POLY_PRESSURE = 0xA0;
inline constexpr uint8_t CONTROL_CHANGE = 0xB0;
inline constexpr uint8_t SYSTEM = 0xF0;       // 0xF0-0xFF: no channel
inline constexpr uint8_t ALL_SOUND_OFF = 120; // controller numbers
inline constexpr uint8_t ALL_NOTES_OFF = 123;

struct ShortMessage {
    uint8_t status = 0;
    uint8_t data1 = 0; // note or controller
    uint8_t data2 = 0; // velocity or value

    uint8_t type() const { return status & 0xF0; }
    uint8_t channel() const { return status & 0x0F; }
};

// The first three bytes of a message of `size` bytes; bytes it does not have read as 0.
inline ShortMessage readShort(const uint8_t* bytes, int32_t size) {
    ShortMessage m;
    if (size >= 1) m.status = bytes[0];
    if (size >= 2) m.data1 = bytes[1];
    if (size >= 3) m.data2 = bytes[2];
    return m;
}

// Channel voice and mode messages (0x80-0xEF) carry a channel in their status byte.
inline bool hasChannel(uint8_t status) {
    return status >= NOTE_OFF && status < SYSTEM;
}

} // namespace zmidi
