// Pathkeep's pin indices: the processor's, in description order, and its editor's.
#pragma once

#include <cstdint>

namespace pathkeep {

enum Pin : int32_t {
    kFileName = 0, // text in: the name to resolve
    kFullPath = 1, // text out: the resolved path
};

enum EditorPin : int32_t {
    kName = 0,      // the remembered name; a change propagates it
    kMirrorA = 1,   // copied to Mirror B
    kMirrorB = 2,   // copied to Mirror A
    kPath = 3,      // the full path of Name
    kNameInput = 4, // a name typed in: becomes Name
    kNameCopy = 5,  // a copy of Name
};

// Characters a resolved name may take, its terminator included.
inline constexpr int32_t kMaxPath = 260;

} // namespace pathkeep
