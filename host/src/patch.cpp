#include "host/patch.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "host/audio_file.h"
#include "host/gen2.h"
#include "host/gen3_node.h"
#include "host/sources.h"
#include "host/transport.h"

namespace host {

using nlohmann::json;

PatchError::PatchError(const std::string& file, const std::string& where,
                       const std::string& message)
    : HostError(file + ": " + (where.empty() ? "" : where + ": ") + message), where_(where) {}

int32_t Patch::node(const std::string& id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? -1 : it->second;
}

std::optional<double> noteVolts(const std::string& name) {
    static const std::map<char, int> semitone{{'C', -9}, {'D', -7}, {'E', -5}, {'F', -4},
                                              {'G', -2}, {'A', 0},  {'B', 2}};
    if (name.size() < 2) return std::nullopt;
    auto it = semitone.find(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    if (it == semitone.end()) return std::nullopt;
    int s = it->second;
    size_t i = 1;
    if (name[i] == '#')
        ++s, ++i;
    else if (name[i] == 'b')
        --s, ++i;
    if (i >= name.size()) return std::nullopt;
    char* end = nullptr;
    long octave = std::strtol(name.c_str() + i, &end, 10);
    if (*end != '\0' || end == name.c_str() + i) return std::nullopt;
    return 5.0 + static_cast<double>(octave - 4) + s / 12.0;
}

std::filesystem::path resolveLibrary(const std::string& name,
                                     const std::filesystem::path& pluginDir) {
    std::filesystem::path path = name;
    if (path.is_relative()) path = pluginDir / path;
    if (path.extension() != ".so") path += ".so";
    return path;
}

namespace {

std::string formatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

class Reader;
void checkKeys(const Reader& r, const json& object, const std::string& where,
               std::initializer_list<const char*> keys);

// Reads one patch; every fault names the JSON path of the field.
class Reader {
  public:
    Reader(Patch& patch, const PatchOptions& options, std::string file)
        : patch_(patch), options_(options), file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& where, const std::string& message) const {
        throw PatchError(file_, where, message);
    }

    const json& member(const json& object, const char* key, const std::string& where) const {
        if (!object.contains(key)) fail(where, std::string("missing field \"") + key + "\"");
        return object[key];
    }

    double number(const json& value, const std::string& where) const {
        if (!value.is_number())
            fail(where, "expected a number, found " + std::string(value.type_name()));
        double v = value.get<double>();
        if (!std::isfinite(v)) fail(where, "expected a finite number");
        return v;
    }

    std::string text(const json& value, const std::string& where) const {
        if (!value.is_string())
            fail(where, "expected a text, found " + std::string(value.type_name()));
        return value.get<std::string>();
    }

    // "Seconds" may be given as a number of seconds or as {"sample": n}.
    int64_t sampleTime(const json& value, const std::string& where) const {
        if (value.is_object() && value.contains("sample")) {
            double n = number(value["sample"], where + "/sample");
            if (n < 0 || n > 1e15) fail(where, "sample time out of range");
            return static_cast<int64_t>(n);
        }
        double t = number(value, where);
        if (t < 0 || t > 1e7) fail(where, "time must be between 0 and 1e7 seconds");
        return static_cast<int64_t>(std::llround(t * patch_.sampleRate));
    }

    void readSettings(const json& root) {
        patch_.sampleRate =
            root.contains("sampleRate") ? number(root["sampleRate"], "/sampleRate") : 44100.0;
        if (options_.sampleRate) patch_.sampleRate = *options_.sampleRate;
        if (!(patch_.sampleRate >= 1000.0 && patch_.sampleRate <= 768000.0))
            fail("/sampleRate", "sample rate must be between 1000 and 768000");
        double block = root.contains("blockSize") ? number(root["blockSize"], "/blockSize") : 256.0;
        if (options_.blockSize) block = *options_.blockSize;
        if (!(block >= 1 && block <= 65536) || block != std::floor(block))
            fail("/blockSize", "block size must be a whole number from 1 to 65536");
        patch_.blockSize = static_cast<int32_t>(block);
        patch_.seconds = root.contains("seconds") ? number(root["seconds"], "/seconds") : 10.0;
        if (!(patch_.seconds > 0.0 && patch_.seconds <= 86400.0))
            fail("/seconds", "length must be more than 0 and at most 86400 seconds");
    }

    void addNode(const std::string& id, std::unique_ptr<Node> node, const std::string& where) {
        if (id.empty() || id.find('.') != std::string::npos)
            fail(where + "/id", "an id must be a non-empty text without '.'");
        if (patch_.nodes.count(id)) fail(where + "/id", "id \"" + id + "\" is used twice");
        patch_.nodes[id] = patch_.engine().add(std::move(node));
    }

    void readModule(const json& m, const std::string& where) {
        if (!m.is_object()) fail(where, "expected an object");
        std::string id = text(member(m, "id", where), where + "/id");
        std::string library = text(member(m, "library", where), where + "/library");
        std::filesystem::path path = resolveLibrary(library, options_.pluginDir);
        int32_t extraPins = 0;
        if (m.contains("extraPins")) {
            double n = number(m["extraPins"], where + "/extraPins");
            if (n < 0 || n > 256 || n != std::floor(n))
                fail(where + "/extraPins", "expected 0 to 256");
            extraPins = static_cast<int32_t>(n);
        }
        std::unique_ptr<Node> node;
        try {
            DynamicLibrary probe(path);
            int generation = libraryGeneration(probe);
            if (generation == 2) {
                Gen2Options options;
                options.extraPins = extraPins;
                node = std::make_unique<Gen2Instance>(Gen2Library::load(path),
                                                      patch_.engine().context(), options);
            } else if (generation == 3) {
                node = makeGen3(m, path, where);
            } else {
                fail(where + "/library",
                     path.string() + ": not a module library (no entry points)");
            }
        } catch (const PatchError&) {
            throw;
        } catch (const std::exception& e) {
            fail(where + "/library", e.what());
        }
        addNode(id, std::move(node), where);
        if (m.contains("pins")) {
            const json& pins = m["pins"];
            if (!pins.is_object()) fail(where + "/pins", "expected an object of pin values");
            for (auto it = pins.begin(); it != pins.end(); ++it) {
                std::string pinWhere = where + "/pins/" + it.key();
                int32_t pin = findPin(patch_.nodes[id], it.key(), Direction::In, pinWhere);
                Value v = value(patch_.nodes[id], pin, it.value(), pinWhere);
                patch_.engine().setValue(patch_.nodes[id], pin, v);
                warnIfMissing(patch_.nodes[id], pin, v, id);
            }
        }
    }

    std::unique_ptr<Node> makeGen3(const json& m, const std::filesystem::path& path,
                                   const std::string& where) {
        std::vector<Gen3Class> classes = readGen3Descriptions(descriptionFileOf(path));
        std::string classId = classes.front().classId;
        if (m.contains("class")) {
            classId = text(m["class"], where + "/class");
        } else if (classes.size() > 1) {
            fail(where, "the library holds several classes; name one in \"class\" (" +
                            classList(classes) + ")");
        }
        for (const Gen3Class& c : classes)
            if (c.classId == classId)
                return std::make_unique<Gen3Node>(gen3::Library::load(path), c,
                                                  patch_.engine().context());
        fail(where + "/class", "no class \"" + classId + "\" in " + path.filename().string() +
                                   " (" + classList(classes) + ")");
    }

    static std::string classList(const std::vector<Gen3Class>& classes) {
        std::string list;
        for (const Gen3Class& c : classes)
            list += (list.empty() ? "\"" : ", \"") + c.classId + "\"";
        return list;
    }

    void readSource(const json& s, const std::string& where) {
        if (!s.is_object()) fail(where, "expected an object");
        std::string id = text(member(s, "id", where), where + "/id");
        std::string type = text(member(s, "type", where), where + "/type");
        EngineContext& context = patch_.engine().context();
        if (type == "constant") {
            double v = s.contains("value") ? number(s["value"], where + "/value") : 0.0;
            addNode(id, std::make_unique<ConstantSource>(context, v), where);
        } else if (type == "notes") {
            std::vector<NoteSequence::Note> notes;
            const json& list = member(s, "notes", where);
            if (!list.is_array()) fail(where + "/notes", "expected an array of notes");
            for (size_t i = 0; i < list.size(); ++i) {
                std::string w = where + "/notes/" + std::to_string(i);
                const json& n = list[i];
                if (!n.is_object()) fail(w, "expected an object {\"at\", \"length\", \"pitch\"}");
                NoteSequence::Note note;
                note.start = sampleTime(member(n, "at", w), w + "/at");
                note.length = sampleTime(member(n, "length", w), w + "/length");
                if (note.length < 1) fail(w + "/length", "a note lasts at least one sample");
                const json& p = member(n, "pitch", w);
                if (p.is_string()) {
                    auto v = noteVolts(p.get<std::string>());
                    if (!v)
                        fail(w + "/pitch",
                             "\"" + p.get<std::string>() + "\" is not a note name like A4 or C#3");
                    note.pitch = *v;
                } else {
                    note.pitch = number(p, w + "/pitch");
                }
                if (n.contains("velocity")) note.velocity = number(n["velocity"], w + "/velocity");
                notes.push_back(note);
            }
            double gate = s.contains("gate") ? number(s["gate"], where + "/gate") : 10.0;
            addNode(id, std::make_unique<NoteSequence>(context, std::move(notes), gate), where);
        } else if (type == "wav") {
            std::string file = text(member(s, "file", where), where + "/file");
            std::filesystem::path path = file;
            if (path.is_relative()) path = context.baseDir / path;
            std::vector<std::vector<float>> channels;
            try {
                channels = readAudioFile(path, patch_.sampleRate);
            } catch (const HostError& e) {
                fail(where + "/file", e.what());
            }
            bool loop = s.contains("loop") && s["loop"].is_boolean() && s["loop"].get<bool>();
            addNode(id, std::make_unique<SamplePlayer>(context, std::move(channels), loop), where);
        } else if (type == "lfo") {
            double rate = s.contains("rate") ? number(s["rate"], where + "/rate") : 1.0;
            double offset = s.contains("offset") ? number(s["offset"], where + "/offset") : 0.0;
            double depth = s.contains("depth") ? number(s["depth"], where + "/depth") : 5.0;
            std::string shape = s.contains("shape") ? text(s["shape"], where + "/shape") : "sine";
            if (shape != "sine" && shape != "triangle")
                fail(where + "/shape", "expected \"sine\" or \"triangle\"");
            double sr = patch_.sampleRate;
            bool sine = shape == "sine";
            addNode(id,
                    std::make_unique<FunctionSource>(
                        context,
                        [=](int64_t clock, float* out, int32_t n) {
                            for (int32_t i = 0; i < n; ++i) {
                                double phase =
                                    std::fmod(static_cast<double>(clock + i) * rate / sr, 1.0);
                                double wave = sine ? std::sin(2.0 * M_PI * phase)
                                                   : 1.0 - 4.0 * std::fabs(phase - 0.5);
                                out[i] = static_cast<float>((offset + depth * wave) / 10.0);
                            }
                        },
                        true),
                    where);
        } else if (type == "transport") {
            addNode(id, readTransport(s, where), where);
        } else {
            fail(where + "/type",
                 "unknown source type \"" + type + "\" (constant, notes, wav, lfo, transport)");
        }
    }

    std::unique_ptr<Node> readTransport(const json& s, const std::string& where) const {
        checkKeys(*this, s, where, {"id", "type", "tempo", "position", "playing"});
        const double tempo = s.contains("tempo") ? number(s["tempo"], where + "/tempo") : 120.0;
        const double position =
            s.contains("position") ? number(s["position"], where + "/position") : 0.0;
        bool playing = true;
        if (s.contains("playing")) {
            if (!s["playing"].is_boolean()) fail(where + "/playing", "expected true or false");
            playing = s["playing"].get<bool>();
        }
        return std::make_unique<TransportSource>(tempo, position, playing);
    }

    // Modules open their files themselves; say early when one is not there.
    void warnIfMissing(int32_t node, int32_t pin, const Value& v, const std::string& id) {
        const PinDescription& p = patch_.engine().node(node).description().pins[pin];
        const std::string* name = std::get_if<std::string>(&v);
        if (!(p.flags & 0x10) || !name || name->empty()) return; // file-path text pins only
        std::filesystem::path path = *name;
        if (path.is_relative()) path = patch_.engine().context().baseDir / path;
        const std::string where = " (module \"" + id + "\", pin \"" + p.name + "\")";
        if (!std::filesystem::exists(path)) {
            patch_.warnings.push_back(path.string() + ": no such file" + where);
        } else if (options_.checkFile) {
            const std::string why = options_.checkFile(path, p.listText);
            if (!why.empty()) patch_.warnings.push_back(path.string() + ": " + why + where);
        }
    }

    int32_t findPin(int32_t node, const std::string& name, Direction direction,
                    const std::string& where) const {
        const ModuleDescription& d = patch_.engine().node(node).description();
        int32_t pin = d.findPin(name);
        if (pin < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            long index = std::strtol(name.c_str(), nullptr, 10);
            if (index < static_cast<long>(d.pins.size())) pin = static_cast<int32_t>(index);
        }
        if (pin < 0) {
            std::string known;
            for (const auto& p : d.pins)
                if (p.direction == direction) known += (known.empty() ? "" : ", ") + p.name;
            fail(where, "no pin \"" + name + "\" (" +
                            (direction == Direction::In ? "inputs" : "outputs") + ": " + known +
                            ")");
        }
        if (d.pins[pin].direction != direction)
            fail(where, "pin \"" + d.pins[pin].name + "\" is an " +
                            (direction == Direction::In ? "output, not an input"
                                                        : "input, not an output"));
        return pin;
    }

    // A pin value as users write it: numbers (volts for audio), enumeration captions, texts.
    Value value(int32_t node, int32_t pin, const json& v, const std::string& where) const {
        const PinDescription& p = patch_.engine().node(node).description().pins[pin];
        switch (p.type) {
        case PinType::Text:
            if (!v.is_string()) fail(where, "pin \"" + p.name + "\" takes a text");
            return v.get<std::string>();
        case PinType::Blob:
        case PinType::Midi:
            fail(where, "pin \"" + p.name + "\" cannot be set in a patch");
        default:
            break;
        }
        double number = 0.0;
        auto items = p.enumItems();
        if (v.is_boolean())
            number = v.get<bool>() ? 1.0 : 0.0;
        else if (v.is_number())
            number = this->number(v, where);
        else if (v.is_string()) {
            std::string s = v.get<std::string>();
            bool found = false;
            for (const auto& item : items)
                if (item.caption == s) number = item.value, found = true;
            for (const auto& item : items)
                if (!found && strcasecmp(item.caption.c_str(), s.c_str()) == 0)
                    number = item.value, found = true;
            if (!found && p.type == PinType::Audio) {
                if (auto volts = noteVolts(s)) number = *volts, found = true;
            }
            if (!found) {
                std::string known;
                for (const auto& item : items)
                    known += (known.empty() ? "" : ", ") + item.caption;
                fail(where, "\"" + s + "\" is not a value of pin \"" + p.name + "\"" +
                                (known.empty() ? "" : " (" + known + ")"));
            }
        } else {
            fail(where, "expected a number or a text for pin \"" + p.name + "\"");
        }
        if (p.type == PinType::Enum && !items.empty()) {
            bool listed = false;
            for (const auto& item : items)
                listed |= item.value == number;
            if (!listed)
                fail(where, "value " + formatNumber(number) + " is not in the list \"" +
                                p.listText + "\"");
        }
        if (p.type == PinType::Enum && p.listText.rfind("range ", 0) == 0) {
            double lo = 0, hi = 0;
            if (std::sscanf(p.listText.c_str() + 6, "%lf,%lf", &lo, &hi) == 2 &&
                (number < lo || number > hi))
                fail(where, "value " + formatNumber(number) + " is outside the " + p.listText);
        }
        if ((p.type == PinType::Enum || p.type == PinType::Int) && number != std::floor(number))
            fail(where, "pin \"" + p.name + "\" takes a whole number");
        return number;
    }

    std::pair<int32_t, int32_t> endpoint(const std::string& ref, Direction direction,
                                         const std::string& where) const {
        size_t dot = ref.find('.');
        if (dot == std::string::npos) fail(where, "\"" + ref + "\" is not of the form module.pin");
        std::string id = ref.substr(0, dot);
        int32_t node = patch_.node(id);
        if (node < 0) fail(where, "no module or source with id \"" + id + "\"");
        return {node, findPin(node, ref.substr(dot + 1), direction, where)};
    }

    void readConnection(const json& c, const std::string& where) {
        std::string from, to;
        if (c.is_string()) {
            std::string s = c.get<std::string>();
            size_t arrow = s.find("->");
            if (arrow == std::string::npos) fail(where, "expected \"source.Pin -> target.Pin\"");
            auto trim = [](std::string t) {
                t.erase(0, t.find_first_not_of(' '));
                t.erase(t.find_last_not_of(' ') + 1);
                return t;
            };
            from = trim(s.substr(0, arrow));
            to = trim(s.substr(arrow + 2));
        } else if (c.is_object()) {
            from = text(member(c, "from", where), where + "/from");
            to = text(member(c, "to", where), where + "/to");
        } else {
            fail(where, "expected \"source.Pin -> target.Pin\" or {\"from\", \"to\"}");
        }
        auto [source, sourcePin] = endpoint(from, Direction::Out, where);
        auto [target, targetPin] = endpoint(to, Direction::In, where);
        try {
            patch_.engine().connect(source, sourcePin, target, targetPin);
        } catch (const HostError& e) {
            fail(where, e.what());
        }
        connected_.insert({target, targetPin});
    }

    void readAutomation(const json& a, const std::string& where) {
        if (!a.is_object())
            fail(where, "expected {\"pin\": \"module.Pin\", \"points\": [[seconds, value], ...]}");
        std::string ref = text(member(a, "pin", where), where + "/pin");
        auto [node, pin] = endpoint(ref, Direction::In, where + "/pin");
        if (connected_.count({node, pin}))
            fail(where + "/pin", "\"" + ref + "\" is connected; its source sets its value");
        const json& points = member(a, "points", where);
        if (!points.is_array()) fail(where + "/points", "expected an array of [seconds, value]");
        for (size_t i = 0; i < points.size(); ++i) {
            std::string w = where + "/points/" + std::to_string(i);
            const json& p = points[i];
            if (!p.is_array() || p.size() != 2) fail(w, "expected [seconds, value]");
            int64_t at = sampleTime(p[0], w + "/0");
            patch_.engine().schedule(node, pin, value(node, pin, p[1], w + "/1"), at);
        }
    }

    void readOutputs(const json& root) {
        const json& outputs = member(root, "output", "");
        if (!outputs.is_array() || outputs.empty() || outputs.size() > 64)
            fail("/output", "expected an array of 1 to 64 outputs like \"amp.Out\"");
        for (size_t i = 0; i < outputs.size(); ++i) {
            std::string w = "/output/" + std::to_string(i);
            std::string ref = text(outputs[i], w);
            auto [node, pin] = endpoint(ref, Direction::Out, w);
            if (patch_.engine().node(node).description().pins[pin].type != PinType::Audio)
                fail(w, "\"" + ref + "\" is not an audio output");
            patch_.outputs.push_back({ref, node, pin});
        }
    }

  private:
    Patch& patch_;
    const PatchOptions& options_;
    std::string file_;
    std::set<std::pair<int32_t, int32_t>> connected_;
};

void checkKeys(const Reader& r, const json& object, const std::string& where,
               std::initializer_list<const char*> keys) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* k : keys)
            known |= it.key() == k;
        if (!known) r.fail(where + "/" + it.key(), "unknown field");
    }
}

} // namespace

std::unique_ptr<Patch> parsePatch(const std::string& text, const std::filesystem::path& file,
                                  const PatchOptions& options) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        std::string message = e.what();
        size_t colon = message.find("syntax error");
        throw PatchError(file.string(), "byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0),
                         colon == std::string::npos ? message : message.substr(colon));
    } catch (const json::exception& e) {
        // Numbers too large for a double, and the like.
        std::string message = e.what();
        size_t bracket = message.find("] ");
        throw PatchError(file.string(), "",
                         bracket == std::string::npos ? message : message.substr(bracket + 2));
    }
    auto patch = std::make_unique<Patch>();
    patch->file = file;
    Reader reader(*patch, options, file.string());
    if (!root.is_object()) reader.fail("", "a patch is a JSON object");
    checkKeys(reader, root, "",
              {"sampleRate", "blockSize", "seconds", "modules", "sources", "connections",
               "automation", "output", "comment"});
    reader.readSettings(root);
    std::filesystem::path baseDir = file.has_parent_path()
                                        ? std::filesystem::absolute(file).parent_path()
                                        : std::filesystem::current_path();
    patch->engine_ =
        std::make_unique<Engine>(patch->store_, patch->sampleRate, patch->blockSize, baseDir);

    auto list = [&](const char* key) -> const json& {
        static const json empty = json::array();
        if (!root.contains(key)) return empty;
        if (!root[key].is_array()) reader.fail(std::string("/") + key, "expected an array");
        return root[key];
    };
    const json& sources = list("sources");
    for (size_t i = 0; i < sources.size(); ++i)
        reader.readSource(sources[i], "/sources/" + std::to_string(i));
    const json& modules = list("modules");
    if (modules.empty() && sources.empty())
        reader.fail("/modules", "a patch needs at least one module");
    for (size_t i = 0; i < modules.size(); ++i)
        reader.readModule(modules[i], "/modules/" + std::to_string(i));
    const json& connections = list("connections");
    for (size_t i = 0; i < connections.size(); ++i)
        reader.readConnection(connections[i], "/connections/" + std::to_string(i));
    const json& automation = list("automation");
    for (size_t i = 0; i < automation.size(); ++i)
        reader.readAutomation(automation[i], "/automation/" + std::to_string(i));
    reader.readOutputs(root);
    return patch;
}

std::unique_ptr<Patch> loadPatch(const std::filesystem::path& file, const PatchOptions& options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PatchError(file.string(), "", "cannot open the patch file");
    std::stringstream content;
    content << in.rdbuf();
    return parsePatch(content.str(), file, options);
}

} // namespace host
