// MIDI files through the host's reader: any input either loads or is refused with a located
// error; a loaded file's every event converts to a time through its tempo map.
#include <cmath>
#include <cstdint>

#include "host/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const host::MidiFile file = host::parseMidiFile({data, size}, "fuzz.mid");
        volatile double sum = file.lengthSeconds();
        for (const auto& e : file.events) {
            if (e.message.empty()) __builtin_trap();
            sum = sum + file.secondsAt(e.tick) + file.bpmAt(e.tick);
        }
        if (!std::isfinite(file.lengthSeconds())) __builtin_trap();
    } catch (const host::MidiFileError& e) {
        if (e.offset() < 0 || static_cast<size_t>(e.offset()) > size) __builtin_trap();
    }
    return 0;
}
