// "wav": the channels of an audio file, each on its own output.
#include "host/audio_file.h"
#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

// "file" is required; a relative path is taken from the context's base directory.
std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"file", "loop"});
    std::string file = r.text(r.member("file"), r.where() + "/file");
    bool loop = r.boolean("loop", false);
    if (!r.context()) return nullptr;
    std::filesystem::path path = file;
    if (path.is_relative()) path = r.context()->baseDir / path;
    AudioData data;
    try {
        data = readAudio(path);
    } catch (const HostError& e) {
        // A read failure is reported at "/file" with the reader's own message.
        r.fail(r.where() + "/file", e.what());
    }
    // A non-empty shortfall from the file goes to the warn callback, when one is set.
    if (!data.shortfall.empty() && r.context()->warn)
        r.context()->warn(path.string() + ": " + data.shortfall + " (source at " + r.where() + ")");
    // Each output sample moves the read position by the file's rate over the engine's.
    return std::make_unique<SamplePlayer>(*r.context(), std::move(data.channels), loop,
                                          data.sampleRate / r.sampleRate());
}

const bool registered = registerSourceType("wav", make);

} // namespace
} // namespace host
