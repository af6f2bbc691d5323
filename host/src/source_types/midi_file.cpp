// "midi-file": a Standard MIDI File played on "MIDI Out", every message at its sample through
// the file's tempo map.
#include "host/midi_sources.h"
#include "host/source_types.h"

namespace host {
namespace {

std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"file"});
    const std::string file = r.text("file", "");
    if (r.has("file") && file.empty()) r.fail(r.where() + "/file", "expected a file name");
    if (!r.context()) return nullptr;
    // A file can also come from the command line (modhost render --midi), bound before the
    // patch is built: only then is a missing one a fault.
    if (file.empty())
        r.fail(r.where(),
               "a midi-file source needs a \"file\" (or modhost render --midi FILE.mid)");
    std::filesystem::path path = file;
    if (path.is_relative()) path = r.context()->baseDir / path;
    try {
        return std::make_unique<MidiFileSource>(*r.context(), loadMidiFile(path));
    } catch (const HostError& e) {
        r.fail(r.where() + "/file", e.what());
    }
}

const bool registered = registerSourceType("midi-file", make);

} // namespace
} // namespace host
