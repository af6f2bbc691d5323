// "wav": the channels of an audio file, each on its own output.
#include "host/audio_file.h"
#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

std::unique_ptr<Node> make(SourceReader& r) {
    std::string file = r.text(r.member("file"), r.where() + "/file");
    bool loop = r.has("loop") && r.member("loop").is_boolean() && r.member("loop").get<bool>();
    if (!r.context()) return nullptr;
    std::filesystem::path path = file;
    if (path.is_relative()) path = r.context()->baseDir / path;
    std::vector<std::vector<float>> channels;
    try {
        channels = readAudioFile(path, r.sampleRate());
    } catch (const HostError& e) {
        r.fail(r.where() + "/file", e.what());
    }
    return std::make_unique<SamplePlayer>(*r.context(), std::move(channels), loop);
}

const bool registered = registerSourceType("wav", make);

} // namespace
} // namespace host
