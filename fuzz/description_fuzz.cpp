// Module description files: whatever the bytes, readGen3Descriptions returns classes or throws
// HostError.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "host/gen3_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Computed once per process. The process id keeps the files of parallel fuzz runs apart.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("zemo-fuzz-description-" + std::to_string(::getpid()) + ".json");
    {
        // The inner scope closes the stream, so the bytes are written before the reader opens the
        // file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        // Only HostError is caught. Any other exception escapes and is reported by the fuzzer.
        auto classes = host::readGen3Descriptions(file);
    } catch (const host::HostError&) {
    }
    return 0;
}
