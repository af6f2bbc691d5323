/*
 * Reads a patch from JSON text into a PatchDocument, checking shapes, ranges and cross-references
 * as it goes, and writes a document back out as JSON. readPatchDocument parses the text, then
 * walks the top-level keys in a fixed order. It hands each list entry to a Reader method, which
 * reports failures with a path such as /modules/2/pins/Gain. One Reader is used per read, so its
 * id set catches an id repeated across sources and modules. writePatchDocument is the inverse: it
 * chooses compact forms ("a -> b" connections, [seconds, value] points) only where reading them
 * back yields the same entry, and editor blobs travel as base64.
 */
#include "host/document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "host/patch.h"
#include "host/source_types.h"

namespace host {

using nlohmann::json;

// A time given in samples is taken as is, truncated toward zero. A time in seconds is scaled and
// rounded to the nearest sample: 0.5 s at 48000 Hz gives 24000, and 0.00001 s at 44100 Hz gives
// llround(0.441) = 0.
int64_t PatchTime::sampleAt(double sampleRate) const {
    if (inSamples) return static_cast<int64_t>(value);
    return static_cast<int64_t>(std::llround(value * sampleRate));
}

namespace {

// Adds patch-specific entry readers to JsonReader. ids_ collects every source and module id
// claimed during one document read, so a Reader must not be reused across documents.
class Reader : public JsonReader {
  public:
    using JsonReader::JsonReader;

    // A pin value as written; which values the pin takes is known once its library is loaded.
    WrittenValue value(const json& v, const std::string& pinName, const std::string& where) const {
        // Booleans stay bool rather than becoming numbers, so written() reproduces true or false.
        // A null, array or object falls through to the fail below.
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number()) return number(v, where);
        if (v.is_string()) return v.get<std::string>();
        fail(where, "expected a number or a text for pin \"" + pinName + "\"");
    }

    EditorValue editorValue(const json& v, const std::string& where) const {
        if (v.is_number()) return number(v, where);
        if (v.is_string()) return v.get<std::string>();
        // Only an object with exactly the one key "blob" holding text counts as a blob; extra keys
        // or a non-text blob reach the final fail. Unlike pin values, booleans are not accepted
        // for editor pins.
        if (v.is_object() && v.size() == 1 && v.contains("blob") && v["blob"].is_string()) {
            auto bytes = decodeBase64(v["blob"].get<std::string>());
            if (!bytes) fail(where + "/blob", "expected the blob's bytes in base64");
            return *bytes;
        }
        fail(where, "expected a number, a text or {\"blob\": \"<base64>\"}");
    }

    // An id names a module or source in "id.Pin": never empty, no '.'.
    void claimId(const std::string& id, const std::string& where) {
        // The '.' ban keeps a reference like "osc.Out" splittable at its first dot into id and pin
        // name.
        if (id.empty() || id.find('.') != std::string::npos)
            fail(where + "/id", "an id must be a non-empty text without '.'");
        // Sources and modules share this set, so a source and a module cannot both be named "osc".
        if (!ids_.insert(id).second) fail(where + "/id", "id \"" + id + "\" is used twice");
    }

    SourceEntry source(const json& s, const std::string& where, double sampleRate) {
        if (!s.is_object()) fail(where, "expected an object");
        SourceEntry entry;
        entry.id = text(member(s, "id", where), where + "/id");
        entry.type = text(member(s, "type", where), where + "/type");
        // An empty maker means the type is not registered; suggestName appends a hint drawn from
        // the registered type names.
        SourceMaker make = findSourceType(entry.type);
        if (!make)
            fail(where + "/type", "unknown source type \"" + entry.type + "\"" +
                                      suggestName(entry.type, sourceTypeNames()));
        // Every key except id and type is kept as raw JSON in fields, so writePatchDocument can
        // emit it again unchanged.
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it.key() != "id" && it.key() != "type") entry.fields[it.key()] = it.value();
        SourceReader fields(entry.fields, where, file(), sampleRate, nullptr);
        // The maker runs only to check the fields against the sample rate; what it builds is
        // discarded and the entry keeps the raw JSON. Because this comes before claimId, a bad
        // type or field is reported ahead of a duplicate id.
        make(fields);
        claimId(entry.id, where);
        return entry;
    }

    ModuleEntry module(const json& m, const std::string& where) {
        if (!m.is_object()) fail(where, "expected an object");
        onlyKeys(m, where, {"id", "library", "class", "pins", "extraPins", "editor"});
        ModuleEntry entry;
        entry.id = text(member(m, "id", where), where + "/id");
        entry.library = text(member(m, "library", where), where + "/library");
        if (m.contains("extraPins")) {
            double n = number(m["extraPins"], where + "/extraPins");
            // Accepts whole numbers 0 to 256 inclusive, so 2.5 or -1 fail; a NaN would fail too,
            // since NaN != floor(NaN).
            if (n < 0 || n > 256 || n != std::floor(n))
                fail(where + "/extraPins", "expected 0 to 256");
            entry.extraPins = static_cast<int32_t>(n);
        }
        if (m.contains("class")) entry.classId = text(m["class"], where + "/class");
        claimId(entry.id, where);
        // nlohmann::json keeps object keys sorted, so pins are stored in key order rather than
        // file order. Each value is only checked to be bool, number or text.
        if (m.contains("pins")) {
            const json& pins = m["pins"];
            if (!pins.is_object()) fail(where + "/pins", "expected an object of pin values");
            for (auto it = pins.begin(); it != pins.end(); ++it)
                entry.pins.emplace_back(it.key(),
                                        value(it.value(), it.key(), where + "/pins/" + it.key()));
        }
        if (m.contains("editor")) {
            const json& pins = m["editor"];
            if (!pins.is_object())
                fail(where + "/editor", "expected an object of editor pin values");
            // Editor values are likewise stored in sorted key order, each checked only for form;
            // matching them to editor pins happens when an editor opens.
            for (auto it = pins.begin(); it != pins.end(); ++it)
                entry.editor.emplace_back(it.key(),
                                          editorValue(it.value(), where + "/editor/" + it.key()));
        }
        return entry;
    }

    ConnectionEntry connection(const json& c, const std::string& where) const {
        ConnectionEntry entry;
        // The string form splits at the first "->" and trims both sides: "osc.Out -> amp.In" gives
        // from "osc.Out" and to "amp.In". Neither side is checked against ids here.
        if (c.is_string()) {
            std::string s = c.get<std::string>();
            size_t arrow = s.find("->");
            if (arrow == std::string::npos) fail(where, "expected \"source.Pin -> target.Pin\"");
            // Only ' ' is trimmed, not tabs. A text of all spaces becomes empty, because
            // find_first_not_of returns npos, which erase treats as "to the end".
            auto trim = [](std::string t) {
                t.erase(0, t.find_first_not_of(' '));
                t.erase(t.find_last_not_of(' ') + 1);
                return t;
            };
            entry.from = trim(s.substr(0, arrow));
            entry.to = trim(s.substr(arrow + 2));
        } else if (c.is_object()) {
            // The object form accepts any texts, including ones containing "->" or edge spaces;
            // the writer falls back to it for exactly those.
            onlyKeys(c, where, {"from", "to"});
            entry.from = text(member(c, "from", where), where + "/from");
            entry.to = text(member(c, "to", where), where + "/to");
        } else {
            fail(where, "expected \"source.Pin -> target.Pin\" or {\"from\", \"to\"}");
        }
        return entry;
    }

    AutomationEntry automation(const json& a, const std::string& where) const {
        if (!a.is_object())
            fail(where, "expected {\"pin\": \"module.Pin\", \"points\": [[seconds, value], ...]}");
        onlyKeys(a, where, {"pin", "points"});
        AutomationEntry entry;
        entry.pin = text(member(a, "pin", where), where + "/pin");
        const json& points = member(a, "points", where);
        if (!points.is_array()) fail(where + "/points", "expected an array of [seconds, value]");
        // The pin name is used only in error messages. If pin has no '.', find returns npos, and
        // npos + 1 wraps to 0, so the whole text is used.
        std::string pinName = entry.pin.substr(entry.pin.find('.') + 1);
        for (size_t i = 0; i < points.size(); ++i) {
            std::string w = where + "/points/" + std::to_string(i);
            const json& p = points[i];
            AutomationPoint point;
            if (p.is_object()) {
                onlyKeys(p, w, {"at", "value", "ramp"});
                point.time = time(member(p, "at", w), w + "/at");
                point.value = value(member(p, "value", w), pinName, w + "/value");
                if (p.contains("ramp")) point.ramp = boolean(p["ramp"], w + "/ramp");
                // named records the object form, so the writer keeps it even when no ramp was
                // given.
                point.named = true;
            } else if (p.is_array() && p.size() == 2) {
                // The two-element array form leaves ramp and named at their defaults.
                point.time = time(p[0], w + "/0");
                point.value = value(p[1], pinName, w + "/1");
            } else {
                fail(w, "expected [seconds, value] or {\"at\", \"value\", \"ramp\"}");
            }
            // Points are kept in file order; this reader neither sorts them nor checks that times
            // increase.
            entry.points.push_back(std::move(point));
        }
        return entry;
    }

    // Expects doc to already hold its modules and sources. chained is shared by every chain of one
    // read, so that membership is checked across the whole patch.
    VoiceChainEntry voiceChain(const json& v, const std::string& where, const PatchDocument& doc,
                               std::set<std::string>& chained) const {
        if (!v.is_object())
            fail(where, "expected {\"voices\": n, \"source\": \"id\", \"modules\": [\"id\", ...]}");
        onlyKeys(v, where, {"voices", "source", "modules"});
        VoiceChainEntry entry;
        entry.voices = voiceCount(member(v, "voices", where), where + "/voices");
        const json& modules = member(v, "modules", where);
        if (!modules.is_array() || modules.empty())
            fail(where + "/modules", "expected an array of module ids");
        for (size_t i = 0; i < modules.size(); ++i) {
            const std::string w = where + "/modules/" + std::to_string(i);
            std::string id = text(modules[i], w);
            // Linear search over the modules already read; this is why readPatchDocument reads
            // modules before chains.
            if (std::none_of(doc.modules.begin(), doc.modules.end(),
                             [&](const ModuleEntry& m) { return m.id == id; }))
                fail(w, "no module with id \"" + id + "\"");
            // A module may belong to at most one chain in the whole patch.
            if (!chained.insert(id).second)
                fail(w, "module \"" + id + "\" is in a voice chain already");
            entry.modules.push_back(std::move(id));
        }
        if (v.contains("source")) {
            entry.source = text(v["source"], where + "/source");
            auto s = std::find_if(doc.sources.begin(), doc.sources.end(),
                                  [&](const SourceEntry& e) { return e.id == entry.source; });
            // The source must exist and have type "midi-voices". Its voices field, taken as 1 when
            // absent, must equal the chain's count: a chain of 8 voices against a source without
            // voices fails with "8 ... has 1".
            if (s == doc.sources.end() || s->type != "midi-voices")
                fail(where + "/source", "no midi-voices source with id \"" + entry.source + "\"");
            const int32_t voices =
                s->fields.contains("voices") ? s->fields["voices"].get<int32_t>() : 1;
            if (voices != entry.voices)
                fail(where + "/voices", "the chain has " + std::to_string(entry.voices) +
                                            " voices but source \"" + entry.source + "\" has " +
                                            std::to_string(voices));
        }
        return entry;
    }

    MidiMapEntry midiMap(const json& m, const std::string& where) const {
        if (!m.is_object())
            fail(where, "expected {\"cc\": number, \"pin\": \"module.Pin\", \"min\", \"max\"}");
        onlyKeys(m, where, {"cc", "channel", "pin", "min", "max"});
        // The range test is written as a negation so that a NaN fails as well; 64.5 fails the
        // floor test. For example, cc 7 passes, while channel 0 or 17 fails.
        auto whole = [&](const char* key, int32_t lo, int32_t hi) {
            double v = number(member(m, key, where), where + "/" + key);
            if (!(v >= lo && v <= hi) || v != std::floor(v))
                fail(where + "/" + key, std::string(key) + " must be a whole number from " +
                                            std::to_string(lo) + " to " + std::to_string(hi));
            return static_cast<int32_t>(v);
        };
        MidiMapEntry entry;
        entry.cc = whole("cc", 0, 127);
        // When channel is absent, the entry keeps its default, and the writer emits channel only
        // when it is nonzero.
        if (m.contains("channel")) entry.channel = whole("channel", 1, 16);
        entry.pin = text(member(m, "pin", where), where + "/pin");
        // min and max are optional here, but the writer always emits them, so a round trip makes
        // their defaults explicit.
        if (m.contains("min")) entry.min = number(m["min"], where + "/min");
        if (m.contains("max")) entry.max = number(m["max"], where + "/max");
        return entry;
    }

  private:
    // Every id claimed so far in this read, covering both sources and modules.
    std::set<std::string> ids_;
};

// Inverse of Reader::editorValue: numbers and texts become JSON scalars, and bytes become {"blob":
// base64}.
nlohmann::ordered_json writtenEditorValue(const EditorValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return {{"blob", encodeBase64(std::get<std::vector<uint8_t>>(v))}};
}

// The 64 digits of standard base64 in value order, so a character's index is its 6-bit value. '='
// is not among them, so strchr on it yields null.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of Reader::value: each variant becomes the matching JSON scalar.
nlohmann::ordered_json written(const WrittenValue& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::get<std::string>(v);
}

} // namespace

PatchDocument readPatchDocument(const std::string& text, const std::filesystem::path& file) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        std::string message = e.what();
        size_t colon = message.find("syntax error");
        // The library's byte count is reported one lower, clamped so that a count of 0 does not
        // wrap. The message is cut to start at "syntax error", which drops the library's prefix.
        throw PatchError(file.string(), "byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0),
                         colon == std::string::npos ? message : message.substr(colon));
    } catch (const json::exception& e) {
        // Numbers too large for a double, and the like.
        std::string message = e.what();
        // Other library errors lose their bracketed "[...] " prefix; these carry no position, so
        // the path is left empty.
        size_t bracket = message.find("] ");
        throw PatchError(file.string(), "",
                         bracket == std::string::npos ? message : message.substr(bracket + 2));
    }
    Reader reader(file.string());
    // An empty path names the whole document.
    if (!root.is_object()) reader.fail("", "a patch is a JSON object");
    // Any other top-level key, including a misspelled one, is rejected.
    reader.onlyKeys(root, "",
                    {"version", "sampleRate", "blockSize", "seconds", "modules", "sources",
                     "voiceChains", "connections", "automation", "output", "midiMap", "comment",
                     "sharedMemory"});
    PatchDocument doc;
    // Version is optional. When given, it must be a whole number from 1 up to kPatchVersion, so 0
    // and 1.5 both fail.
    if (root.contains("version")) {
        double v = reader.number(root["version"], "/version");
        if (v < 1 || v != std::floor(v)) reader.fail("/version", "expected a whole number from 1");
        if (v > kPatchVersion)
            reader.fail("/version", "version " + std::to_string(static_cast<long long>(v)) +
                                        " is newer than this host reads (" +
                                        std::to_string(kPatchVersion) + ")");
        doc.version = static_cast<int>(v);
    }
    if (root.contains("comment")) doc.comment = reader.text(root["comment"], "/comment");
    if (root.contains("sharedMemory")) {
        doc.sharedMemory = reader.text(root["sharedMemory"], "/sharedMemory");
        // An empty name is rejected, because the writer treats an empty sharedMemory as "none" and
        // omits it.
        if (doc.sharedMemory.empty())
            reader.fail("/sharedMemory", "expected the name of a shared memory file");
    }
    // Ranges are checked when the patch is built: the command line may override these.
    if (root.contains("sampleRate"))
        doc.sampleRate = reader.number(root["sampleRate"], "/sampleRate");
    if (root.contains("blockSize")) {
        double block = reader.number(root["blockSize"], "/blockSize");
        // The block size must be whole and lie in 1 to 65536.
        if (!(block >= 1 && block <= 65536) || block != std::floor(block))
            reader.fail("/blockSize", "block size must be a whole number from 1 to 65536");
        doc.blockSize = static_cast<int32_t>(block);
    }
    if (root.contains("seconds")) doc.seconds = reader.number(root["seconds"], "/seconds");
    // This check runs even when "seconds" is absent, so PatchDocument's default must lie in the
    // range. The range excludes 0 and includes 86400.
    if (!(doc.seconds > 0.0 && doc.seconds <= 86400.0))
        reader.fail("/seconds", "length must be more than 0 and at most 86400 seconds");

    // Returns a reference into root, or to a function-static empty array when the key is absent,
    // so callers then loop zero times. The static outlives every caller, so the reference never
    // dangles.
    auto list = [&](const char* key) -> const json& {
        static const json empty = json::array();
        if (!root.contains(key)) return empty;
        if (!root[key].is_array()) reader.fail(std::string("/") + key, "expected an array");
        return root[key];
    };
    const json& sources = list("sources");
    const json& modules = list("modules");
    // Sources are read first, so a source error is reported before the check that the patch is not
    // empty.
    for (size_t i = 0; i < sources.size(); ++i)
        doc.sources.push_back(
            reader.source(sources[i], "/sources/" + std::to_string(i), doc.sampleRate));
    // A patch with only sources passes this check; the error names /modules even when both lists
    // are missing.
    if (modules.empty() && sources.empty())
        reader.fail("/modules", "a patch needs at least one module");
    for (size_t i = 0; i < modules.size(); ++i)
        doc.modules.push_back(reader.module(modules[i], "/modules/" + std::to_string(i)));
    // Chains come after modules and sources because voiceChain looks both up in doc.
    const json& chains = list("voiceChains");
    std::set<std::string> chained;
    for (size_t i = 0; i < chains.size(); ++i)
        doc.voiceChains.push_back(
            reader.voiceChain(chains[i], "/voiceChains/" + std::to_string(i), doc, chained));
    const json& connections = list("connections");
    // Connection and automation references are stored as text; this function does not resolve them
    // against ids.
    for (size_t i = 0; i < connections.size(); ++i)
        doc.connections.push_back(
            reader.connection(connections[i], "/connections/" + std::to_string(i)));
    const json& automation = list("automation");
    for (size_t i = 0; i < automation.size(); ++i)
        doc.automation.push_back(
            reader.automation(automation[i], "/automation/" + std::to_string(i)));
    // member fails when "output" is missing, so outputs are required: 1 to 64 entries, each a
    // text.
    const json& outputs = reader.member(root, "output", "");
    if (!outputs.is_array() || outputs.empty() || outputs.size() > 64)
        reader.fail("/output", "expected an array of 1 to 64 outputs like \"amp.Out\"");
    for (size_t i = 0; i < outputs.size(); ++i)
        doc.outputs.push_back(reader.text(outputs[i], "/output/" + std::to_string(i)));
    const json& midiMap = list("midiMap");
    for (size_t i = 0; i < midiMap.size(); ++i)
        doc.midiMap.push_back(reader.midiMap(midiMap[i], "/midiMap/" + std::to_string(i)));
    return doc;
}

PatchDocument loadPatchDocument(const std::filesystem::path& file) {
    // The file is opened in binary mode so its bytes reach the parser unchanged; the whole file is
    // read before parsing.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PatchError(file.string(), "", "cannot open the patch file");
    std::stringstream content;
    content << in.rdbuf();
    return readPatchDocument(content.str(), file);
}

// Goes through the written text, so the result holds exactly what writePatchDocument emits,
// including omitted defaults and compact forms. Its keys follow nlohmann::json's sorted order
// rather than the written order.
nlohmann::json patchDocumentJson(const PatchDocument& doc) {
    return json::parse(writePatchDocument(doc));
}

std::string writePatchDocument(const PatchDocument& doc) {
    using ordered = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so the output's keys follow the sequence of the
    // assignments below. Empty sections are left out, except output.
    ordered root = ordered::object();
    if (!doc.comment.empty()) root["comment"] = doc.comment;
    root["version"] = doc.version;
    root["sampleRate"] = doc.sampleRate;
    root["blockSize"] = doc.blockSize;
    root["seconds"] = doc.seconds;
    if (!doc.sources.empty()) {
        ordered& sources = root["sources"] = ordered::array();
        for (const SourceEntry& s : doc.sources) {
            ordered entry = {{"id", s.id}, {"type", s.type}};
            for (auto it = s.fields.begin(); it != s.fields.end(); ++it)
                entry[it.key()] = ordered::parse(it.value().dump());
            sources.push_back(std::move(entry));
        }
    }
    if (!doc.modules.empty()) {
        ordered& modules = root["modules"] = ordered::array();
        for (const ModuleEntry& m : doc.modules) {
            ordered entry = {{"id", m.id}, {"library", m.library}};
            if (!m.classId.empty()) entry["class"] = m.classId;
            // The class and extraPins are written only when they differ from their defaults;
            // reading an absent key leaves the same defaults.
            if (m.extraPins != 0) entry["extraPins"] = m.extraPins;
            if (!m.pins.empty()) {
                ordered& pins = entry["pins"] = ordered::object();
                for (const auto& [pin, value] : m.pins)
                    pins[pin] = written(value);
            }
            if (!m.editor.empty()) {
                ordered& pins = entry["editor"] = ordered::object();
                for (const auto& [pin, value] : m.editor)
                    pins[pin] = writtenEditorValue(value);
            }
            modules.push_back(std::move(entry));
        }
    }
    if (!doc.voiceChains.empty()) {
        ordered& chains = root["voiceChains"] = ordered::array();
        for (const VoiceChainEntry& v : doc.voiceChains) {
            ordered entry = {{"voices", v.voices}};
            if (!v.source.empty()) entry["source"] = v.source;
            entry["modules"] = v.modules;
            chains.push_back(std::move(entry));
        }
    }
    if (!doc.connections.empty()) {
        ordered& connections = root["connections"] = ordered::array();
        // A reference survives the "from -> to" string only if it is non-empty, contains no "->",
        // and has no edge space that trim would remove. Otherwise the object form keeps it exact.
        // For example, "a.Out" and "b.In" give "a.Out -> b.In", but a from of " a.Out" is written
        // as an object.
        auto plain = [](const std::string& ref) {
            return ref.find("->") == std::string::npos && !ref.empty() && ref.front() != ' ' &&
                   ref.back() != ' ';
        };
        for (const ConnectionEntry& c : doc.connections) {
            if (plain(c.from) && plain(c.to))
                connections.push_back(c.from + " -> " + c.to);
            else
                connections.push_back({{"from", c.from}, {"to", c.to}});
        }
    }
    if (!doc.automation.empty()) {
        ordered& automation = root["automation"] = ordered::array();
        for (const AutomationEntry& a : doc.automation) {
            ordered points = ordered::array();
            for (const AutomationPoint& p : a.points) {
                // A time in samples is written as {"sample": n}; a time in seconds is written as a
                // bare number.
                ordered at =
                    p.time.inSamples ? ordered{{"sample", p.time.value}} : ordered(p.time.value);
                // A ramp forces the object form with "ramp": true. A named point without a ramp
                // keeps the object form without that key. Every other point uses the [at, value]
                // pair.
                if (p.ramp)
                    points.push_back({{"at", at}, {"value", written(p.value)}, {"ramp", true}});
                else if (p.named)
                    points.push_back({{"at", at}, {"value", written(p.value)}});
                else
                    points.push_back(ordered::array({at, written(p.value)}));
            }
            automation.push_back({{"pin", a.pin}, {"points", std::move(points)}});
        }
    }
    root["output"] = doc.outputs;
    if (!doc.midiMap.empty()) {
        ordered& midiMap = root["midiMap"] = ordered::array();
        for (const MidiMapEntry& m : doc.midiMap) {
            ordered entry = {{"cc", m.cc}};
            // A channel of 0 is treated as "none" and omitted.
            if (m.channel) entry["channel"] = m.channel;
            entry["pin"] = m.pin;
            entry["min"] = m.min;
            entry["max"] = m.max;
            midiMap.push_back(std::move(entry));
        }
    }
    if (!doc.sharedMemory.empty()) root["sharedMemory"] = doc.sharedMemory;
    // Indented by 2 and ending with a newline.
    return root.dump(2) + "\n";
}

std::string encodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    // Each started group of 3 bytes yields 4 characters: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // n is 3, except possibly in the last group, where it may be 1 or 2.
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t word = uint32_t(bytes[i]) << 16;
        if (n > 1) word |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) word |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kBase64[(word >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    // Only whole 4-character groups are accepted; an empty text decodes to an empty vector.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t word = 0;
        size_t padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // strchr would match the string's terminating NUL when c is 0, so a NUL character is
            // mapped to null explicitly.
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            // Padding only at the end of the last group, at most two.
            if (c == '=' && i + 4 == text.size() && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                // Shifting in six zero bits keeps the real bytes at their places in the 24-bit
                // word.
                word <<= 6;
                continue;
            }
            // A digit after a '=' is rejected through padding. A '=' anywhere else is rejected
            // because it is not in the table.
            if (!at || padding) return std::nullopt;
            word = word << 6 | static_cast<uint32_t>(at - kBase64);
        }
        // Two pad characters leave 1 byte, one leaves 2, and none leaves 3.
        out.push_back(static_cast<uint8_t>(word >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(word >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(word));
    }
    return out;
}

} // namespace host
