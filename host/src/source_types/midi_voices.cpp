// "midi-voices": MIDI on "MIDI In" to the pitch, gate, velocity and activity of N voices.
#include "host/midi_sources.h"
#include "host/source_types.h"

namespace host {
namespace {

std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"voices", "release"});
    const int32_t voices =
        r.has("voices") ? r.voiceCount(r.member("voices"), r.where() + "/voices") : 1;
    const double release = r.number("release", 0.0);
    if (!(release >= 0.0 && release <= 60.0))
        r.fail(r.where() + "/release", "release must be 0 to 60 seconds");
    if (!r.context()) return nullptr;
    return std::make_unique<VoiceSource>(*r.context(), voices, release);
}

const bool registered = registerSourceType("midi-voices", make);

} // namespace
} // namespace host
