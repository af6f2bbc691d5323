// Wave files through the Waveload library's own load path: the input becomes the sine slot's
// file, a fresh instance pointed at its folder opens and runs a block, and whatever it put into
// the shared table must be readable. The library is the instrumented build beside this target.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "host/catalog.h"
#include "host/gen2.h"

namespace {

std::shared_ptr<host::Gen2Library> library;
std::filesystem::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    library = host::Catalog::shared().gen2(ZEMO_WAVELOAD);
    folder =
        std::filesystem::temp_directory_path() / ("zemo-fuzz-wave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The loader reads nothing unless its reference file exists.
    std::ofstream(folder / "ref.zemow", std::ios::binary);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(folder / "osc-sine-0.zemow", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    host::SharedStore store;
    host::EngineContext context;
    context.store = &store;
    context.blockSize = 64;
    host::Gen2Instance instance(library, context);
    const int32_t path = instance.description().findPin("Datas Path");
    if (path < 0) return 0;
    // The loader replaces the last nine characters of the reference path by the file's name.
    instance.setInitialValue(path, (folder / "ref.zemow").string());
    instance.runBlock(64);
    volatile float sum = 0.0f;
    if (const auto* table = store.findTable("ZEMO-OSC-ZEMOPM-sine", -1.0f))
        for (float v : *table)
            sum = sum + v;
    return 0;
}
