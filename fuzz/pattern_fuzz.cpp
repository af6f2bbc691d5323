// Pattern files through the Gridstep library's own load path: the input becomes a file with the
// pattern extension (a complete file of either form, or the bytes as they are), and one instance
// loads it again and again, in every load mode and with the patterns, step ranges, offsets and
// lane selections the input's first bytes choose (often far out of range). Every lane lies in a
// block of exactly its size, so the sanitizers see any read or write past it; what the lanes hold
// must stay finite. Does nothing when Gridstep.so is not built.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gridstep/pins.h"
#include "host/catalog.h"
#include "host/gen3.h"

namespace {

using namespace gridstep;

std::shared_ptr<host::gen3::Library> library;
std::vector<host::gen3::PinSpec> pins;
std::filesystem::path folder;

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
    host::CatalogEntry& entry = host::Catalog::shared().open(file);
    library = entry.gen3();
    pins = entry.pinSpecs();
    folder = std::filesystem::temp_directory_path() /
             ("zemo-fuzz-pattern-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return 0;
}

// The steering bytes come first: one per control of each load round.
constexpr size_t kRounds = 6;
constexpr size_t kSteering = 9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!library || size < 1) return 0;
    // The sequencer's code is not instrumented, so the fuzzer cannot find the complete forms by
    // itself: the first byte asks for one (the rest of the input as its floats, repeated to the
    // form's size) or for the rest of the input as it is.
    const size_t head = std::min(size, 1 + kRounds * kSteering);
    const uint8_t* steer = data + 1;
    const size_t steerSize = head - 1;
    std::vector<uint8_t> body(data + head, data + size);
    const int form = data[0] % 3;
    if (form != 0) {
        const size_t bytes = form == 1 ? 9360 * 4 : 520 * 4;
        std::vector<uint8_t> file(bytes, 0);
        for (size_t i = 0; i < bytes && !body.empty(); ++i)
            file[i] = body[i % body.size()];
        const float first = form == 1 ? 2.0f : 1.0f; // the marker, or anything but it
        std::memcpy(file.data(), &first, 4);
        body = std::move(file);
    }
    {
        std::ofstream out(folder / "p.x16", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(body.data()),
                  static_cast<std::streamsize>(body.size()));
    }
    host::SharedStore shared;
    host::gen3::Settings settings;
    settings.blockSize = 16;
    settings.sharedMemory = shared.gen3Provider();
    settings.baseFolder = folder;
    settings.confineFiles = true;
    host::gen3::Instance sequencer(library, u"ZEMO16-ZIZAZEV", pins, settings);
    sequencer.setInitialValue(RUN_SWITCH, host::gen3::encodeInt(1));
    sequencer.setInitialValue(FILE_NAME, host::gen3::encodeText(u"p.x16"));
    for (float& x : sequencer.audioBuffer(THRESHOLD_IN))
        x = 0.5f;
    for (float& x : sequencer.audioBuffer(CLOCK_IN))
        x = 1.0f;
    sequencer.runBlock(); // the first step: file actions are taken from here on

    // Full, pattern and range loads, then load after load with the steering bytes' controls.
    const int32_t steering[kSteering] = {LOAD_MODE,      FILE_ACTION,   LANE_SELECT,
                                         SOURCE_PATTERN, DEST_PATTERN,  RANGE_FIRST,
                                         RANGE_LAST,     SOURCE_OFFSET, DEST_OFFSET};
    for (size_t round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < kSteering; ++i) {
            const size_t at = round * kSteering + i;
            int32_t value = at < steerSize ? controlOf(steer[at]) : 0;
            if (steering[i] == LOAD_MODE) value = round < 3 ? static_cast<int32_t>(round) : value;
            if (steering[i] == FILE_ACTION && value == 1) value = 0; // loads, not saves
            sequencer.queueValue(0, steering[i], host::gen3::encodeInt(value));
        }
        sequencer.queueValue(1, FILE_TRIGGER, host::gen3::encodeInt(1));
        sequencer.queueValue(2, FILE_TRIGGER, host::gen3::encodeInt(0));
        sequencer.runBlock();
    }
    for (const char* lane : {"SEQ-CV", "SEQ-GATE", "SEQ-ACC1", "SEQ-ACC2", "SEQ-DUR", "SEQ-RND"})
        if (const std::vector<float>* values = shared.findBlock(lane))
            for (float v : *values)
                if (!std::isfinite(v)) std::abort();
    return 0;
}
