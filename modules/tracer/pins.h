// Tracer's pin indices: the processor's, in description order, and its editor's.
#pragma once

#include <cstdint>

namespace tracer {

enum Pin : int32_t {
    kCapture = 0,     // blob out: 4800 signed bytes, the last capture
    kSignal = 1,      // audio in
    kTime = 2,        // audio in: capture length, 1 ms per volt
    kCaptureInfo = 3, // blob out: two int32, the capture length and the sample rate in Hz
    kRun = 4,         // int in: 1 captures, anything else stops and empties the display
};

enum EditorPin : int32_t {
    kEditorCapture = 0,     // bound to kCapture; a new capture redraws the panel
    kEditorCaptureInfo = 1, // bound to kCaptureInfo
};

} // namespace tracer
