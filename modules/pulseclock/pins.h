// Pulseclock's pin indices (both classes), shared by the module, its tests and its benchmark.
#pragma once

namespace pulseclock {

// BpmClock3, "Pulseclock".
enum ClockPin : int {
    TEMPO,         // float: beats per minute
    SONG_POSITION, // float: beats
    DIVISION,      // int: -n beats per cycle, 0 eight beats, n cycles per beat
    CLOCK_OUT,     // audio: 1.0 in the first half of each cycle, 0 in the second
    SYNC,          // bool: a change to true restarts the cycle on the beat grid
    RUN,           // int: 1 runs
    CLOCK_PIN_COUNT
};

// BpmTempo, "ZEMO BPM Tempo".
enum TempoPin : int {
    TEMPO_IN,    // float: beats per minute
    PLAYING,     // bool
    TEMPO_OUT,   // audio: tempo / 10
    PLAYING_OUT, // audio: 1.0 while playing
    TEMPO_PIN_COUNT
};

} // namespace pulseclock
