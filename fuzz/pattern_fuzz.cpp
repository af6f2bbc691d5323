// Pattern files through the Gridstep library's own load path: the input becomes a file with the
// pattern extension, and one instance loads it again and again, in every load mode and with the
// patterns, step ranges, offsets and lane selections the input's first bytes choose (often far
// out of range). Every lane lies in a block of exactly its size, so the sanitizers see any read
// or write past it; what the lanes hold must stay finite. Does nothing when Gridstep.so is not
// built.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/gen3.h"
#include "host/gen3_node.h"

namespace {

std::shared_ptr<host::gen3::Library> library;
std::vector<host::gen3::PinSpec> pins;
std::filesystem::path folder;

// Gridstep's pins that steer loads.
enum : int32_t {
    CLOCK = 4,
    THRESHOLD = 5,
    LANE_SELECT = 14,
    RUN = 49,
    SOURCE_OFFSET = 58,
    DEST_OFFSET = 59,
    FILE_NAME = 60,
    FILE_ACTION = 61,
    FILE_TRIGGER = 62,
    SOURCE_PATTERN = 64,
    DEST_PATTERN = 65,
    RANGE_FIRST = 68,
    RANGE_LAST = 69,
    LOAD_MODE = 82
};

// A control value from one input byte: mostly small, sometimes an extreme.
int32_t controlOf(uint8_t byte) {
    static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -32769, 32768, 1000, -1000, 256, 257};
    return byte >= 0xF8 ? extremes[byte & 7] : static_cast<int32_t>(byte % 24) - 4;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* plugins = std::getenv("ZEMO_FUZZ_PLUGINS");
    std::filesystem::path file =
        std::filesystem::path(plugins ? plugins : ZEMO_PLUGIN_DIR) / "Gridstep.so";
    if (!std::filesystem::exists(file)) return 0;
    library = host::gen3::Library::load(file);
    pins = host::describedPins(file);
    folder = std::filesystem::temp_directory_path() /
             ("zemo-fuzz-pattern-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!library) return 0;
    {
        std::ofstream out(folder / "p.x16", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    host::gen3::SharedMemory shared;
    host::gen3::Settings settings;
    settings.blockSize = 16;
    settings.sharedMemory = shared.provider();
    settings.baseFolder = folder;
    settings.confineFiles = true;
    host::gen3::Instance sequencer(library, u"ZEMO16-ZIZAZEV", pins, settings);
    sequencer.setInitialValue(RUN, host::gen3::encodeInt(1));
    sequencer.setInitialValue(FILE_NAME, host::gen3::encodeText(u"p.x16"));
    for (float& x : sequencer.audioBuffer(THRESHOLD))
        x = 0.5f;
    for (float& x : sequencer.audioBuffer(CLOCK))
        x = 1.0f;
    sequencer.runBlock(); // the first step: file actions are taken from here on

    // Full loads, then load after load with controls from the input's first bytes.
    const int32_t steering[] = {LOAD_MODE,      FILE_ACTION,   LANE_SELECT,
                                SOURCE_PATTERN, DEST_PATTERN,  RANGE_FIRST,
                                RANGE_LAST,     SOURCE_OFFSET, DEST_OFFSET};
    const size_t rounds = 6;
    for (size_t round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < std::size(steering); ++i) {
            const size_t at = round * std::size(steering) + i;
            int32_t value = at < size ? controlOf(data[at]) : 0;
            if (steering[i] == LOAD_MODE) value = round < 3 ? static_cast<int32_t>(round) : value;
            if (steering[i] == FILE_ACTION && value == 1) value = 0; // loads, not saves
            sequencer.queueValue(0, steering[i], host::gen3::encodeInt(value));
        }
        sequencer.queueValue(1, FILE_TRIGGER, host::gen3::encodeInt(1));
        sequencer.queueValue(2, FILE_TRIGGER, host::gen3::encodeInt(0));
        sequencer.runBlock();
    }
    for (const char16_t* lane :
         {u"SEQ-CV", u"SEQ-GATE", u"SEQ-ACC1", u"SEQ-ACC2", u"SEQ-DUR", u"SEQ-RND"}) {
        int32_t count = 0;
        const float* values = shared.find(lane, &count);
        for (int32_t k = 0; k < count; ++k)
            if (!std::isfinite(values[k])) std::abort();
    }
    return 0;
}
