// Patch files: whatever the text, parsePatch builds a patch or throws PatchError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    host::PatchOptions options;
    const char* plugins = std::getenv("ZEMO_FUZZ_PLUGINS");
    options.pluginDir = plugins ? plugins : ZEMO_PLUGIN_DIR;
    try {
        const std::filesystem::path file = "/nonexistent/fuzz.json";
        host::PatchDocument doc = host::readPatchDocument(text, file);
        if (!(host::readPatchDocument(host::writePatchDocument(doc), file) == doc)) std::abort();
        auto patch = host::buildPatch(doc, file, options);
    } catch (const host::HostError&) {
        // A rejected patch is the expected answer to most inputs; anything else escapes and
        // counts as a finding.
    }
    return 0;
}
