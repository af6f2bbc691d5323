// Where a wave file lives: the loader finds each slot's file beside a reference file, by a name
// built from the wave type and a number. The wave generator writes files by the same rule.
#pragma once

#include <string>

namespace zemopm {

inline constexpr int WAVE_TYPE_COUNT = 5; // sine, tri, saw, sqr, free
// The reference file's name is cut by count: these many characters make way for "/" and the
// wave file's name (an eight-character reference name leaves the folder).
inline constexpr size_t REFERENCE_NAME_CUT = 9;

// "sine", "tri", "saw", "sqr", "free" for types 0 to 4; null for any other type.
inline const char* waveTypeName(int type) {
    static const char* const names[WAVE_TYPE_COUNT] = {"sine", "tri", "saw", "sqr", "free"};
    return type >= 0 && type < WAVE_TYPE_COUNT ? names[type] : nullptr;
}

// "osc-saw-17.zemow"; empty for a type without a name.
inline std::string waveFileName(int type, int number) {
    const char* name = waveTypeName(type);
    if (!name) return {};
    return std::string("osc-") + name + "-" + std::to_string(number) + ".zemow";
}

// The file the loader reads for one slot: the reference path with its last nine characters
// replaced by "/" and the wave file's name. Empty when no name can be built (a path shorter
// than the cut, a type without a name).
inline std::string loaderFileName(const std::string& reference, int type, int number) {
    std::string name = waveFileName(type, number);
    if (name.empty() || reference.size() < REFERENCE_NAME_CUT) return {};
    return reference.substr(0, reference.size() - REFERENCE_NAME_CUT) + "/" + name;
}

} // namespace zemopm
