// "notes": a note sequence on "Pitch", "Gate" and "Velocity".
#include "host/patch.h"
#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

// Each element of "notes" must be an object with "at", "length" and "pitch", and may add
// "velocity"; "gate" defaults to 10 and "legato" to false.
std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"notes", "gate", "legato"});
    std::vector<NoteSequence::Note> notes;
    const auto& list = r.member("notes");
    if (!list.is_array()) r.fail(r.where() + "/notes", "expected an array of notes");
    for (size_t i = 0; i < list.size(); ++i) {
        std::string w = r.where() + "/notes/" + std::to_string(i);
        const auto& n = list[i];
        if (!n.is_object()) r.fail(w, "expected an object {\"at\", \"length\", \"pitch\"}");
        r.onlyKeys(n, w, {"at", "length", "pitch", "velocity"});
        NoteSequence::Note note;
        note.start = r.sampleTime(r.member(n, "at", w), w + "/at");
        note.length = r.sampleTime(r.member(n, "length", w), w + "/length");
        // A length of zero samples or less is refused.
        if (note.length < 1) r.fail(w + "/length", "a note lasts at least one sample");
        const auto& p = r.member(n, "pitch", w);
        // A pitch is either a note name turned into volts by noteVolts or a number used as it is.
        if (p.is_string()) {
            auto v = noteVolts(p.get<std::string>());
            if (!v)
                r.fail(w + "/pitch",
                       "\"" + p.get<std::string>() + "\" is not a note name like A4 or C#3");
            note.pitch = *v;
        } else {
            note.pitch = r.number(p, w + "/pitch");
        }
        // Without "velocity" the Note keeps its own default.
        if (n.contains("velocity")) note.velocity = r.number(n["velocity"], w + "/velocity");
        notes.push_back(note);
    }
    double gate = r.number("gate", 10.0);
    bool legato = r.boolean("legato", false);
    // Without an engine context only the checks above run and no node is built.
    if (!r.context()) return nullptr;
    return std::make_unique<NoteSequence>(*r.context(), std::move(notes), gate, legato);
}

const bool registered = registerSourceType("notes", make);

} // namespace
} // namespace host
