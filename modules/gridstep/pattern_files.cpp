/*
 * Saves, loads and copies step patterns between the shared-memory lanes and pattern files.
 * savePatterns packs every pattern's lanes into the memory's staging block, marks float 0 and
 * writes the whole block. loadPatterns checks the extension and size, lets fileForm choose between
 * the current form, the earlier form and a foreign file, and reads the file into the staging block
 * or the caller's earlier buffer. loadCurrent or loadEarlier then scatters that buffer into the
 * lanes as the Transfer says: everything, one pattern, or a step range trimmed by stepSpan, which
 * copySteps also uses.
 */
#include "pattern_files.h"

#include <algorithm>
#include <cstdio>

namespace gridstep {

namespace {

using namespace pattern;

// A resolved name (at most 260 characters) with ".x16" appended.
constexpr int32_t kPathChars = 264;

// Stops at kPathChars even when no terminator comes first.
int32_t lengthOf(const char16_t* text) {
    int32_t n = 0;
    while (n < kPathChars && text[n])
        ++n;
    return n;
}

// Windows opens the UTF-16 name directly; elsewhere it is converted to UTF-8 first.
std::FILE* openFile(const char16_t* path, bool write) {
#ifdef _WIN32
    return _wfopen(reinterpret_cast<const wchar_t*>(path), write ? L"wb" : L"rb");
#else
    // UTF-8: at most three bytes per UTF-16 unit; a lone surrogate becomes U+FFFD.
    char narrow[kPathChars * 3 + 1];
    int32_t n = 0;
    for (int32_t i = 0; path[i] && i < kPathChars; ++i) {
        uint32_t c = path[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < kPathChars && path[i + 1] >= 0xDC00 &&
            path[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            narrow[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            narrow[n++] = static_cast<char>(0xC0 | (c >> 6));
            narrow[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            narrow[n++] = static_cast<char>(0xE0 | (c >> 12));
            narrow[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            narrow[n++] = static_cast<char>(0xF0 | (c >> 18));
            narrow[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            narrow[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    narrow[n] = 0;
    return std::fopen(narrow, write ? "wb" : "rb");
#endif
}

// Size in bytes, or -1 when it cannot be told.
long long fileSize(std::FILE* file) {
    // Rewinds to the start on success, so reading begins at float 0.
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
}

bool validPattern(int32_t p) {
    return p >= 0 && p < PATTERNS;
}

// Pattern files are little-endian floats, as every target stores them; the file is read and
// written as the floats it holds.
bool readFloats(std::FILE* file, float* to, int32_t count) {
    // True only when all count floats were read.
    return std::fread(to, sizeof(float), static_cast<size_t>(count), file) ==
           static_cast<size_t>(count);
}

// One step of an earlier-form file into one pattern: CV and GATE from the file, the other
// lanes their defaults, as the lane selection says (0 all, 1 CV, 2 GATE).
void earlierStep(Memory& memory, const float* earlier, int32_t from, int32_t to,
                 int32_t selection) {
    // The earlier file holds CV at index from and GATE at SLOTS + from.
    if (selection == 0 || selection == 1) memory.lane(CV)[to] = laneValue(earlier[from]);
    if (selection == 0 || selection == 2) memory.lane(GATE)[to] = laneValue(earlier[SLOTS + from]);
    if (selection == 0) {
        memory.lane(ACC1)[to] = EARLIER_ACC;
        memory.lane(ACC2)[to] = EARLIER_ACC;
        memory.lane(DUR)[to] = EARLIER_DUR;
        memory.lane(RND)[to] = EARLIER_RND;
    }
}

void loadEarlier(Memory& memory, const float* earlier, const Transfer& t) {
    // Load mode 0 or file action 2: every pattern gets the same file steps 1 to STEPS, all lanes.
    if (t.loadMode == 0 || t.fileAction == 2) {
        for (int32_t p = 0; p < PATTERNS; ++p)
            for (int32_t s = 1; s <= STEPS; ++s)
                earlierStep(memory, earlier, s, slot(p, s), 0);
        return;
    }
    // The other modes need file action 0 and a valid destination pattern; mode 1 fills the whole
    // pattern, mode 2 a range with offsets, and any other mode loads nothing.
    if (t.fileAction != 0 || !validPattern(t.destPattern)) return;
    if (t.loadMode == 1) {
        for (int32_t s = 1; s <= STEPS; ++s)
            earlierStep(memory, earlier, s, slot(t.destPattern, s), t.laneSelect);
    } else if (t.loadMode == 2) {
        const StepSpan span = stepSpan(t);
        for (int32_t i = span.first; i <= span.last; ++i)
            earlierStep(memory, earlier, t.sourceOffset + i, slot(t.destPattern, t.destOffset + i),
                        t.laneSelect);
    }
}

void loadCurrent(Memory& memory, const Transfer& t) {
    const float* staging = memory.stagingBlock();
    // Load mode 0 or file action 2 takes every lane of every pattern from the staging block.
    if (t.loadMode == 0 || t.fileAction == 2) {
        for (int32_t l = 0; l < LANES; ++l)
            for (int32_t p = 0; p < PATTERNS; ++p)
                for (int32_t s = 1; s <= STEPS; ++s)
                    memory.lane(l)[slot(p, s)] = laneValue(staging[stagingIndex(p, l, s)]);
        return;
    }
    // Partial loads need file action 0 and valid source and destination patterns.
    if (t.fileAction != 0 || !validPattern(t.sourcePattern) || !validPattern(t.destPattern)) return;
    const uint32_t lanes = laneMask(t.laneSelect);
    StepSpan span{1, STEPS};
    int32_t from = 0, to = 0;
    // Mode 2 loads the range moved by the offsets; mode 1 keeps the whole pattern in place; any
    // other mode loads nothing.
    if (t.loadMode == 2) {
        span = stepSpan(t);
        from = t.sourceOffset;
        to = t.destOffset;
    } else if (t.loadMode != 1) {
        return;
    }
    for (int32_t l = 0; l < LANES; ++l) {
        // Bit l of the mask selects lane l.
        if (!(lanes & (1u << l))) continue;
        for (int32_t i = span.first; i <= span.last; ++i)
            memory.lane(l)[slot(t.destPattern, to + i)] =
                laneValue(staging[stagingIndex(t.sourcePattern, l, from + i)]);
    }
}

} // namespace

StepSpan stepSpan(const Transfer& t) {
    // 64-bit sums keep extreme offsets from overflowing.
    int64_t first = t.rangeFirst, last = t.rangeLast;
    // The range is trimmed so that both source and destination steps stay within 1 to STEPS: range
    // -5 to 8 with destination offset 3 starts at max(-5, 1, -2) = 1.
    first = std::max({first, int64_t{1} - t.sourceOffset, int64_t{1} - t.destOffset});
    last = std::min({last, int64_t{STEPS} - t.sourceOffset, int64_t{STEPS} - t.destOffset});
    // An empty range comes back as 1 to 0, so the loops run zero times.
    if (first > last) return {1, 0};
    return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

void copySteps(Memory& memory, const Transfer& t) {
    // Copies need no file action, only valid patterns.
    if (!validPattern(t.sourcePattern) || !validPattern(t.destPattern)) return;
    const uint32_t lanes = laneMask(t.laneSelect);
    const StepSpan span = stepSpan(t);
    for (int32_t l = 0; l < LANES; ++l) {
        if (!(lanes & (1u << l))) continue;
        float* lane = memory.lane(l);
        // Overlapping ranges within one pattern copy step by step upwards, as they always have.
        for (int32_t i = span.first; i <= span.last; ++i)
            lane[slot(t.destPattern, t.destOffset + i)] =
                lane[slot(t.sourcePattern, t.sourceOffset + i)];
    }
}

bool savePatterns(Memory& memory, const char16_t* path) {
    float* staging = memory.stagingBlock();
    for (int32_t p = 0; p < PATTERNS; ++p)
        for (int32_t l = 0; l < LANES; ++l)
            for (int32_t s = 1; s <= STEPS; ++s)
                staging[stagingIndex(p, l, s)] = memory.lane(l)[slot(p, s)];
    // Float 0 is set after packing and carries the marker.
    staging[0] = FILE_MARKER;

    char16_t name[kPathChars + 1];
    int32_t length = lengthOf(path);
    // The name is cut to 260 characters, leaving room for the extension within kPathChars.
    if (length > 260) length = 260;
    for (int32_t i = 0; i < length; ++i)
        name[i] = path[i];
    if (!hasPatternExtension(name, length))
        for (char16_t c : u".x16")
            name[length++] = c;
    name[length] = 0;

    std::FILE* file = openFile(name, true);
    if (!file) return false;
    const bool written = std::fwrite(staging, sizeof(float), STAGING_FLOATS, file) ==
                         static_cast<size_t>(STAGING_FLOATS);
    // False when opening, writing or closing failed.
    return std::fclose(file) == 0 && written;
}

bool loadPatterns(Memory& memory, const char16_t* path, const Transfer& t, float* earlier) {
    // Unlike saving, a name without the extension is refused, not extended.
    if (!hasPatternExtension(path, lengthOf(path))) return false;
    std::FILE* file = openFile(path, false);
    if (!file) return false;
    const long long size = fileSize(file);
    float first = 0.0f;
    const bool readable =
        size >= 4 && readFloats(file, &first, 1) && std::fseek(file, 0, SEEK_SET) == 0;
    const FileForm form = readable ? fileForm(size, first) : FileForm::Foreign;
    bool loaded = false;
    // The lanes change only after the whole file was read.
    if (form == FileForm::Current) {
        loaded = readFloats(file, memory.stagingBlock(), STAGING_FLOATS);
        if (loaded) loadCurrent(memory, t);
    } else if (form == FileForm::Earlier) {
        loaded = readFloats(file, earlier, EARLIER_FLOATS);
        if (loaded) loadEarlier(memory, earlier, t);
    }
    std::fclose(file);
    return loaded;
}

} // namespace gridstep
