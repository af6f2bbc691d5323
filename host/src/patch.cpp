/*
 * Turns a parsed patch document into a built engine graph. buildPatch checks the sample rate and
 * block size, creates the engine and restores saved shared memory. A Builder then adds sources,
 * links a MIDI file's tempo to a transport, adds modules (one copy per voice for chained modules),
 * wires connections, feeds unconnected voice inputs, schedules automation, creates outputs and
 * records MIDI controller mappings, in that order. Each check goes through Builder::fail with the
 * JSON path of the entry at fault. The Builder's connected_ set carries which inputs connections
 * drive from one step to the next, and resolveInputValue rebuilds it for a patch that is already
 * built.
 */
#include "host/patch.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "host/midi_sources.h"
#include "host/shared_state.h"
#include "host/source_types.h"
#include "host/transport.h"

namespace host {

// The message reads "file: where: message"; the middle part is dropped when where is empty, and
// where is also kept on its own.
PatchError::PatchError(const std::string& file, const std::string& where,
                       const std::string& message)
    : HostError(file + ": " + (where.empty() ? "" : where + ": ") + message), where_(where) {}

// Returns -1 for an id that names no source or module, which callers test before using the result
// as a node index.
int32_t Patch::node(const std::string& id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? -1 : it->second;
}

// Reads a note name as volts at one volt per octave, with A4 at 5 V: a letter in either case, an
// optional '#' or lowercase 'b', then an octave with nothing after it. For example, "C#3" gives s
// = -9 + 1 = -8 and 5 + (3 - 4) - 8/12 ≈ 3.333 V, while "A4" gives exactly 5. Any other shape
// yields nullopt.
std::optional<double> noteVolts(const std::string& name) {
    static const std::map<char, int> semitone{{'C', -9}, {'D', -7}, {'E', -5}, {'F', -4},
                                              {'G', -2}, {'A', 0},  {'B', 2}};
    // A note needs a letter and at least one more character, because a lone letter has no octave.
    if (name.size() < 2) return std::nullopt;
    auto it = semitone.find(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    if (it == semitone.end()) return std::nullopt;
    int s = it->second;
    size_t i = 1;
    if (name[i] == '#')
        ++s, ++i;
    else if (name[i] == 'b')
        --s, ++i;
    // An accidental with no octave after it, such as "A#", ends here.
    if (i >= name.size()) return std::nullopt;
    char* end = nullptr;
    long octave = std::strtol(name.c_str() + i, &end, 10);
    // Rejects trailing text such as "A4x", and an octave part with no digits, where strtol leaves
    // end at its start.
    if (*end != '\0' || end == name.c_str() + i) return std::nullopt;
    return 5.0 + static_cast<double>(octave - 4) + s / 12.0;
}

namespace {

// %g keeps numbers short in messages, so 0.5 prints as "0.5" and not "0.500000".
std::string formatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Builds the JSON pointer of a list entry; for example, where("modules", 2) gives "/modules/2".
std::string where(const char* list, size_t index) {
    return std::string("/") + list + "/" + std::to_string(index);
}

// Builds one patch from its document; every fault names the JSON path of its entry.
class Builder {
  public:
    // The reader is used here only to report faults, and its file name prefixes every message.
    Builder(Patch& patch, const PatchOptions& options, std::string file)
        : patch_(patch), options_(options), reader_(std::move(file)) {}

    // Never returns, because the reader raises the fault, so no code after a failed check runs.
    [[noreturn]] void fail(const std::string& where, const std::string& message) const {
        reader_.fail(where, message);
    }

    // A second entry with an id already in use overwrites that id's mapping in nodes.
    void addNode(const std::string& id, std::unique_ptr<Node> node) {
        patch_.nodes[id] = patch_.engine().add(std::move(node));
    }

    // The maker is looked up by type name. It receives a reader over the entry's fields that
    // reports faults under the same path and carries the sample rate and engine context.
    void buildSource(const SourceEntry& s, const std::string& at) {
        SourceMaker make = findSourceType(s.type);
        if (!make) fail(at + "/type", "unknown source type \"" + s.type + "\"");
        SourceReader fields(s.fields, at, reader_.file(), patch_.sampleRate,
                            &patch_.engine().context());
        addNode(s.id, make(fields));
    }

    // The chains of the document; a module id names at most one.
    void setChains(const std::vector<VoiceChainEntry>& chains) {
        // Each listing overwrites chainOf_, so an id listed in two chains maps to the later one.
        chains_ = chains;
        for (size_t i = 0; i < chains_.size(); ++i)
            for (const std::string& id : chains_[i].modules)
                chainOf_[id] = i;
    }

    // Returns null for a module outside every chain. The pointer is into chains_, so it stays
    // valid until setChains runs again.
    const VoiceChainEntry* chainOf(const std::string& id) const {
        auto it = chainOf_.find(id);
        return it == chainOf_.end() ? nullptr : &chains_[it->second];
    }

    // A module, once or once per voice of its chain.
    void buildModule(const ModuleEntry& m, const std::string& at) {
        // Only the first copy's id goes into nodes, while voiceNodes gets every copy in voice
        // order. A chain of 4 voices builds four instances, and voiceNodes[id] holds four node
        // ids.
        const VoiceChainEntry* chain = chainOf(m.id);
        const int32_t copies = chain ? chain->voices : 1;
        for (int32_t v = 0; v < copies; ++v) {
            const int32_t id = buildInstance(m, at, v == 0);
            if (chain) patch_.voiceNodes[m.id].push_back(id);
        }
    }

    // Opens the entry's library, makes one node from it and applies the written pin values.
    // Catalog errors are reported under "/library".
    int32_t buildInstance(const ModuleEntry& m, const std::string& at, bool first) {
        std::filesystem::path path = patch_.catalog().resolve(m.library);
        CatalogEntry* entry = nullptr;
        try {
            entry = &patch_.catalog().open(path);
        } catch (const std::exception& e) {
            fail(at + "/library", e.what());
        }
        NodeOptions options;
        options.extraPins = m.extraPins;
        options.classId = m.classId;
        std::unique_ptr<Node> node;
        try {
            // A generation-3 library can hold several classes. With no class named and more than
            // one class present, or with a named class that is not listed, the fault quotes every
            // class id.
            if (entry->generation() == 3) {
                const auto& classes = entry->classes();
                std::string list;
                bool known = false;
                for (const Gen3Class& c : classes) {
                    list += (list.empty() ? "\"" : ", \"") + c.classId + "\"";
                    known |= c.classId == m.classId;
                }
                if (m.classId.empty() && classes.size() > 1)
                    fail(at,
                         "the library holds several classes; name one in \"class\" (" + list + ")");
                if (!m.classId.empty() && !known)
                    fail(at + "/class", "no class \"" + m.classId + "\" in " +
                                            path.filename().string() + " (" + list + ")");
            }
            node = patch_.catalog().makeNode(*entry, patch_.engine().context(), options);
        } catch (const PatchError&) {
            throw;
        } catch (const std::exception& e) {
            fail(at + "/library", e.what());
        }
        // Every copy gets the pin values. The nodes entry, the editor check and missing-file
        // warnings come from the first copy only, so a 4-voice chain warns once, not four times.
        const int32_t id = patch_.engine().add(std::move(node));
        if (first) patch_.nodes[m.id] = id;
        if (first && !m.editor.empty()) checkEditorValues(*entry, m, at);
        for (const auto& [name, written] : m.pins) {
            std::string pinWhere = at + "/pins/" + name;
            int32_t pin = findPin(id, name, Direction::In, pinWhere);
            Value v = value(id, pin, written, pinWhere);
            patch_.engine().setValue(id, pin, v);
            if (first) warnIfMissing(id, pin, v, m.id);
        }
        return id;
    }

    // Values stored for an editor must name its pins and fit their types.
    void checkEditorValues(CatalogEntry& library, const ModuleEntry& m, const std::string& at) {
        // Only a generation-3 class can carry an editor; for any other library cls stays null, and
        // the check fails at "/editor".
        const Gen3Class* cls = nullptr;
        try {
            if (library.generation() == 3) cls = &library.findClass(m.classId);
        } catch (const std::exception& e) {
            fail(at + "/class", e.what());
        }
        if (!cls || !cls->editor) fail(at + "/editor", "module \"" + m.id + "\" has no editor");
        for (const auto& [name, value] : m.editor) {
            const std::string w = at + "/editor/" + name;
            const int32_t pin = cls->editor->findPin(name);
            if (pin < 0) {
                std::string known;
                for (const auto& p : cls->editor->pins)
                    known += (known.empty() ? "" : ", ") + p.name;
                fail(w, "no editor pin \"" + name + "\" (" + known + ")");
            }
            // The pin's type decides which variant the stored value must hold: Text needs a
            // string, Blob needs a byte vector, and every other type needs a number.
            const PinType type = cls->editor->pins[static_cast<size_t>(pin)].type;
            const bool fits = type == PinType::Text ? std::holds_alternative<std::string>(value)
                              : type == PinType::Blob
                                  ? std::holds_alternative<std::vector<uint8_t>>(value)
                                  : std::holds_alternative<double>(value);
            if (!fits)
                fail(w, std::string("expected ") +
                            (type == PinType::Text   ? "a text"
                             : type == PinType::Blob ? "{\"blob\": \"<base64>\"}"
                                                     : "a number") +
                            " for the " + pinTypeName(type) + " editor pin");
        }
    }

    // Modules open their files themselves; say early when one is not there.
    void warnIfMissing(int32_t node, int32_t pin, const Value& v, const std::string& id) {
        // Only pins marked as file paths that hold a non-empty text are checked. A relative name
        // is resolved against the patch's base directory.
        const PinDescription& p = patch_.engine().node(node).description().pins[pin];
        const std::string* name = std::get_if<std::string>(&v);
        if (!p.filePath || !name || name->empty()) return;
        std::filesystem::path path = *name;
        if (path.is_relative()) path = patch_.engine().context().baseDir / path;
        const std::string where = " (module \"" + id + "\", pin \"" + p.name + "\")";
        // The error_code overload of exists returns false on an I/O error instead of throwing, so
        // such a path is reported as missing.
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            patch_.warnings.push_back(printableName(path.string()) + ": no such file" + where);
        } else if (options_.checkFile) {
            const std::string why = options_.checkFile(path, p.listText);
            if (!why.empty()) patch_.warnings.push_back(path.string() + ": " + why + where);
        }
    }

    // Looks a pin up by name and then, for an all-digit name, by index: "3" selects pin 3 when the
    // module has at least four pins. An unknown name lists the pins of the wanted direction, and a
    // pin found with the other direction is a separate fault.
    int32_t findPin(int32_t node, const std::string& name, Direction direction,
                    const std::string& where) const {
        const ModuleDescription& d = patch_.engine().node(node).description();
        int32_t pin = d.findPin(name);
        if (pin < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            long index = std::strtol(name.c_str(), nullptr, 10);
            if (index < static_cast<long>(d.pins.size())) pin = static_cast<int32_t>(index);
        }
        if (pin < 0) {
            std::vector<std::string> names;
            for (const auto& p : d.pins)
                if (p.direction == direction) names.push_back(p.name);
            std::string suggestion = suggestName(name, names);
            // suggestName's " (known: " prefix is relabelled as inputs or outputs; substr(9) drops
            // exactly those nine characters.
            if (suggestion.rfind(" (known: ", 0) == 0)
                suggestion = std::string(" (") +
                             (direction == Direction::In ? "inputs: " : "outputs: ") +
                             suggestion.substr(9);
            fail(where, "no pin \"" + name + "\"" + suggestion);
        }
        if (d.pins[pin].direction != direction)
            fail(where, "pin \"" + d.pins[pin].name + "\" is an " +
                            (direction == Direction::In ? "output, not an input"
                                                        : "input, not an output"));
        return pin;
    }

    // A pin value as users write it: numbers (volts for audio), enumeration captions, texts.
    Value value(int32_t node, int32_t pin, const WrittenValue& v, const std::string& where) const {
        const PinDescription& p = patch_.engine().node(node).description().pins[pin];
        switch (p.type) {
        case PinType::Text:
            if (!std::holds_alternative<std::string>(v))
                fail(where, "pin \"" + p.name + "\" takes a text");
            return std::get<std::string>(v);
        case PinType::Blob:
        case PinType::Midi:
            fail(where, "pin \"" + p.name + "\" cannot be set in a patch");
        default:
            break;
        }
        double number = 0.0;
        auto items = p.enumItems();
        // A bool becomes 1 or 0 and a number passes through. A text is matched against enumeration
        // captions, first exactly and then ignoring case, and for audio pins only it is finally
        // read as a note name, so "A4" gives 5 V.
        if (const bool* b = std::get_if<bool>(&v))
            number = *b ? 1.0 : 0.0;
        else if (const double* d = std::get_if<double>(&v))
            number = *d;
        else {
            const std::string& s = std::get<std::string>(v);
            bool found = false;
            // An exact match beats a case-insensitive one wherever it sits in the list. Among
            // exact matches the last one counts, and among case-insensitive matches the first one
            // counts.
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
        }
        // Numbers from every form are checked here: an Enum value must be one of its items, a
        // "range lo,hi" list text bounds the value inclusively, and Enum and Int pins take whole
        // numbers only. With "range 0,10", a value of 12 fails and 10 passes.
        if (p.type == PinType::Enum && !items.empty()) {
            bool listed = false;
            for (const auto& item : items)
                listed |= item.value == number;
            if (!listed)
                fail(where, "value " + formatNumber(number) + " is not in the list \"" +
                                p.listText + "\"");
        }
        if (p.listText.rfind("range ", 0) == 0) {
            double lo = 0, hi = 0;
            // A range text that does not parse as two numbers leaves the value unchecked.
            if (std::sscanf(p.listText.c_str() + 6, "%lf,%lf", &lo, &hi) == 2 &&
                (number < lo || number > hi))
                fail(where, "value " + formatNumber(number) + " is outside the " + p.listText +
                                " of pin \"" + p.name + "\"");
        }
        if ((p.type == PinType::Enum || p.type == PinType::Int) && number != std::floor(number))
            fail(where, "pin \"" + p.name + "\" takes a whole number");
        return number;
    }

    std::pair<int32_t, int32_t> endpoint(const std::string& ref, Direction direction,
                                         const std::string& where) const {
        // Splits at the first dot, so a pin name may itself contain dots. The module id must
        // already be a node, which is why connections are built after every source and module.
        size_t dot = ref.find('.');
        if (dot == std::string::npos) fail(where, "\"" + ref + "\" is not of the form module.pin");
        std::string id = ref.substr(0, dot);
        int32_t node = patch_.node(id);
        if (node < 0) fail(where, "no module or source with id \"" + id + "\"");
        return {node, findPin(node, ref.substr(dot + 1), direction, where)};
    }

    // An endpoint on every copy of its module: one for a module outside the voice chains.
    std::vector<std::pair<int32_t, int32_t>> endpoints(const std::string& ref, Direction direction,
                                                       const std::string& where) const {
        // For a chained module, endpoint resolves the pin on the first copy, and that pin index is
        // then used on every copy built from the same entry.
        auto [node, pin] = endpoint(ref, direction, where);
        auto it = patch_.voiceNodes.find(ref.substr(0, ref.find('.')));
        if (it == patch_.voiceNodes.end()) return {{node, pin}};
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t copy : it->second)
            out.emplace_back(copy, pin);
        return out;
    }

    // "keys.Pitch" from a chain's own converter: the output of each copy's voice.
    std::vector<std::pair<int32_t, int32_t>> voiceOutputs(const std::string& ref,
                                                          const VoiceChainEntry& chain) const {
        // An empty result makes the caller fall back to endpoints. Per-voice outputs come only
        // from this chain's own converter and only when it has two or more voices.
        if (chain.source.empty() || ref.substr(0, ref.find('.')) != chain.source) return {};
        const auto* source =
            dynamic_cast<VoiceSource*>(&patch_.engine().node(patch_.node(chain.source)));
        if (!source || source->voices() < 2) return {};
        const std::string name = ref.substr(ref.find('.') + 1);
        std::vector<std::pair<int32_t, int32_t>> out;
        // The pin name is compared with each output kind's name as outputName(output, 0, 1) gives
        // it. A match yields that output's pin for voices 0 to voices()-1, in the order that pairs
        // them with the chain's copies.
        for (int32_t o = 0; o < kVoiceOutputs; ++o) {
            const auto output = static_cast<VoiceOutput>(o);
            if (VoiceSource::outputName(output, 0, 1) != name) continue;
            for (int32_t v = 0; v < source->voices(); ++v)
                out.emplace_back(patch_.node(chain.source), source->outputPin(v, output));
        }
        return out;
    }

    void connect(std::pair<int32_t, int32_t> from, std::pair<int32_t, int32_t> to,
                 const std::string& at) {
        // Engine refusals are reported at the connection's path. The target then enters
        // connected_, which automation, MIDI maps and inputValue refuse, and patch.driven, which
        // PatchState leaves out of saved values.
        try {
            patch_.engine().connect(from.first, from.second, to.first, to.second);
        } catch (const HostError& e) {
            fail(at, e.what());
        }
        connected_.insert(to);
        patch_.driven.insert(to);
    }

    // Within a chain copy by copy; into a chain to every copy; out of a chain from every copy,
    // summed by the input.
    void buildConnection(const ConnectionEntry& c, const std::string& at) {
        // Counts decide the wiring. Equal counts pair copy v with copy v, one source feeds every
        // target, and one target takes every source only if it is an audio input. Any other mix,
        // such as 4 voices into a chain of 3, fails.
        auto targets = endpoints(c.to, Direction::In, at);
        const VoiceChainEntry* into = chainOf(c.to.substr(0, c.to.find('.')));
        // Only a connection into a chain may draw per-voice outputs from that chain's converter;
        // anywhere else the converter's pin is a single endpoint.
        auto sources = into ? voiceOutputs(c.from, *into) : decltype(targets){};
        if (sources.empty()) sources = endpoints(c.from, Direction::Out, at);
        if (sources.size() == targets.size()) {
            for (size_t v = 0; v < sources.size(); ++v)
                connect(sources[v], targets[v], at);
        } else if (sources.size() == 1) {
            for (const auto& target : targets)
                connect(sources[0], target, at);
        } else if (targets.size() == 1) {
            const PinDescription& p =
                patch_.engine().node(targets[0].first).description().pins[targets[0].second];
            if (p.type != PinType::Audio)
                fail(at, "the voices of a chain can only feed an audio input, where they are "
                         "summed; \"" +
                             p.name + "\" is a control input");
            for (const auto& source : sources)
                connect(source, targets[0], at);
        } else {
            fail(at, "connects voice chains of " + std::to_string(sources.size()) + " and " +
                         std::to_string(targets.size()) + " voices");
        }
    }

    // Each copy's voice inputs that nothing feeds hear their voice's activity.
    void connectVoiceInputs(const VoiceChainEntry& chain) {
        // A chain without a converter source gets no voice inputs.
        if (chain.source.empty()) return;
        const int32_t source = patch_.node(chain.source);
        const auto& converter = dynamic_cast<VoiceSource&>(patch_.engine().node(source));
        for (const std::string& id : chain.modules) {
            const std::vector<int32_t>& copies = patch_.voiceNodes.at(id);
            for (int32_t v = 0; v < static_cast<int32_t>(copies.size()); ++v) {
                const auto& pins = patch_.engine().node(copies[v]).description().pins;
                for (int32_t pin = 0; pin < static_cast<int32_t>(pins.size()); ++pin) {
                    const PinDescription& p = pins[pin];
                    // Copy v's audio or float input named "Voice", "Voice Gate" or "Voice Active"
                    // is fed from voice v's Active output, unless a connection already feeds it.
                    if (p.direction != Direction::In ||
                        (p.type != PinType::Audio && p.type != PinType::Float) ||
                        (p.name != "Voice" && p.name != "Voice Gate" && p.name != "Voice Active") ||
                        connected_.count({copies[v], pin}))
                        continue;
                    patch_.engine().connect(source, converter.outputPin(v, VoiceOutput::Active),
                                            copies[v], pin);
                    connected_.insert({copies[v], pin});
                    patch_.driven.insert({copies[v], pin});
                }
            }
        }
    }

    // Runs after every connection has been built, so only inputs the document leaves unconnected
    // receive the voice activity.
    void buildVoiceInputs() {
        for (const VoiceChainEntry& chain : chains_)
            connectVoiceInputs(chain);
    }

    void buildAutomation(const AutomationEntry& a, const std::string& at) {
        // In a voice chain the pin is one per copy: each copy gets the same points.
        for (auto [node, pin] : endpoints(a.pin, Direction::In, at + "/pin")) {
            // A pin driven by a connection cannot be automated. An automated pin joins
            // patch.driven, so PatchState does not save its scheduled value as a written one.
            if (connected_.count({node, pin}))
                fail(at + "/pin", "\"" + a.pin + "\" is connected; its source sets its value");
            patch_.driven.insert({node, pin});
            const PinDescription& described = patch_.engine().node(node).description().pins[pin];
            struct Point {
                int64_t at;
                Value value;
                bool ramp;
                size_t index;
            };
            std::vector<Point> points;
            for (size_t i = 0; i < a.points.size(); ++i) {
                const AutomationPoint& p = a.points[i];
                std::string w = at + "/points/" + std::to_string(i);
                // Ramps need an audio input that has an input buffer. A point's value goes through
                // value(), so it may be a number, a caption or a note name, and its fault path
                // ends in "/value" for the named form and "/1" otherwise.
                if (p.ramp && (described.type != PinType::Audio ||
                               !patch_.engine().node(node).inputBuffer(pin)))
                    fail(w + "/ramp", "only audio inputs of modules ramp; \"" + a.pin + "\" is a " +
                                          pinTypeName(described.type) + " input");
                points.push_back({p.time.sampleAt(patch_.sampleRate),
                                  value(node, pin, p.value, w + (p.named ? "/value" : "/1")),
                                  p.ramp, i});
            }
            // A stable sort orders the points by sample while keeping document order among points
            // at the same sample.
            std::stable_sort(points.begin(), points.end(),
                             [](const Point& x, const Point& y) { return x.at < y.at; });
            // A ramp runs from the point before it (the value at time 0 for the first); that
            // point's step is the ramp's first sample. A point where nothing moves on is announced
            // as a single change.
            Value before = patch_.engine().node(node).inputValue(pin);
            // Ramp times start at 0, so a ramp at sample 0, or at the same sample as the point
            // before it, fails. At 48 kHz, points 0 s → 0 and 1 s → 1 (ramp) schedule a ramp from
            // 0 to 1 over samples 0 to 48000, then a step to 1 at 48000. The first point gets no
            // step of its own, because a ramp follows it.
            int64_t from = 0;
            for (size_t k = 0; k < points.size(); ++k) {
                const Point& p = points[k];
                if (p.ramp) {
                    if (p.at <= from)
                        fail(at + "/points/" + std::to_string(p.index),
                             "a ramp needs time to run: its point must come after the one before "
                             "it");
                    patch_.engine().scheduleRamp(node, pin, numberOf(before), numberOf(p.value),
                                                 from, p.at);
                }
                if (k + 1 == points.size() || !points[k + 1].ramp)
                    patch_.engine().schedule(node, pin, p.value, p.at);
                before = p.value;
                from = p.at;
            }
        }
    }

    void buildMidiMap(const MidiMapEntry& m, const std::string& at) {
        // Only single endpoints are mapped; a chained module resolves to its first copy.
        auto [node, pin] = endpoint(m.pin, Direction::In, at + "/pin");
        if (connected_.count({node, pin}))
            fail(at + "/pin", "\"" + m.pin + "\" is connected; its source sets its value");
        const PinType type = patch_.engine().node(node).description().pins[pin].type;
        // The pin must take a number: a control type other than Text or Blob, or Audio.
        if (!isControl(type) && type != PinType::Audio)
            fail(at + "/pin", "\"" + m.pin + "\" does not take a number");
        if (type == PinType::Text || type == PinType::Blob)
            fail(at + "/pin", "\"" + m.pin + "\" does not take a number");
        // whole makes valueAt round its result, so an Int pin mapped from 0 to 4 only receives the
        // values 0 through 4.
        const bool whole = type == PinType::Int || type == PinType::Enum || type == PinType::Bool;
        patch_.midiMap.push_back({m.cc, m.channel, node, pin, m.min, m.max, whole});
    }

    // What the connections feed, for a patch built already.
    void markConnected() {
        // Marks each connection's target without connecting anything, so that inputValue can
        // refuse inputs driven in a patch built earlier. endpoint resolves a chained target to its
        // first copy.
        for (size_t i = 0; i < patch_.document.connections.size(); ++i)
            connected_.insert(endpoint(patch_.document.connections[i].to, Direction::In,
                                       where("connections", i)));
    }

    // Checks a value for one input of a built patch with the same parsing and checks as pin values
    // written in the document.
    PinValue inputValue(const std::string& ref, const WrittenValue& written,
                        const std::string& at) {
        auto [node, pin] = endpoint(ref, Direction::In, at);
        if (connected_.count({node, pin}))
            fail(at, "\"" + ref + "\" is connected; its source sets its value");
        return {node, pin, value(node, pin, written, at)};
    }

    void buildOutput(const std::string& ref, const std::string& at) {
        auto sources = endpoints(ref, Direction::Out, at);
        // Only the first endpoint's type is checked, because every copy comes from the same entry.
        auto [node, pin] = sources[0];
        if (patch_.engine().node(node).description().pins[pin].type != PinType::Audio)
            fail(at, "\"" + ref + "\" is not an audio output");
        if (sources.size() > 1) {
            // A voice chain is heard as the sum of its copies.
            node = patch_.engine().add(std::make_unique<SumNode>(patch_.engine().context()));
            // Each copy feeds input 0 of the new SumNode, and the sum is read from its pin 1.
            for (const auto& source : sources)
                patch_.engine().connect(source.first, source.second, node, 0);
            pin = 1;
        }
        patch_.outputs.push_back({ref, node, pin});
    }

    // A MIDI file's tempo map drives the patch's transport: the first midi-file source's
    // tempo changes become the first transport's, at the same samples.
    void linkTempo(const PatchDocument& doc) {
        // Sources are scanned in document order, and the first of each kind is used.
        const MidiFileSource* file = nullptr;
        int32_t transport = -1;
        for (const SourceEntry& s : doc.sources) {
            const int32_t id = patch_.node(s.id);
            Node& node = patch_.engine().node(id);
            if (!file) file = dynamic_cast<const MidiFileSource*>(&node);
            if (transport < 0 && dynamic_cast<const TransportSource*>(&node)) transport = id;
        }
        if (!file || transport < 0) return;
        for (const auto& [at, bpm] : file->tempoChanges()) {
            // A change at sample 0 sets the transport's pin 0 directly, so the first block already
            // runs at that tempo; later changes are scheduled at their sample.
            if (at == 0)
                patch_.engine().setValue(transport, 0, bpm);
            else
                patch_.engine().schedule(transport, 0, bpm, at);
        }
    }

  private:
    Patch& patch_;
    // A reference, so resolveInputValue passes options that outlive the builder.
    const PatchOptions& options_;
    JsonReader reader_;
    // Inputs fed by a connection or by voice activity, as (node, pin) pairs.
    std::set<std::pair<int32_t, int32_t>> connected_;
    std::vector<VoiceChainEntry> chains_;
    // Module id to its chain's index in chains_.
    std::map<std::string, size_t> chainOf_;
};

// The file given on the command line takes the place of the one the patch's midi-file source
// names.
void bindMidiFile(PatchDocument& doc, const std::filesystem::path& midi, const Builder& builder) {
    // Exactly one midi-file source must exist. Its "file" field in the patch's copy of the
    // document is replaced by the absolute path, so the path does not depend on the patch's base
    // directory.
    std::vector<size_t> players;
    for (size_t i = 0; i < doc.sources.size(); ++i)
        if (doc.sources[i].type == "midi-file") players.push_back(i);
    if (players.empty())
        builder.fail("/sources", "the patch has no midi-file source to play " + midi.string());
    if (players.size() > 1)
        builder.fail(where("sources", players[1]),
                     "the patch has several midi-file sources; which one plays " + midi.string() +
                         " is not clear");
    doc.sources[players[0]].fields["file"] = std::filesystem::absolute(midi).string();
}

} // namespace

std::unique_ptr<Patch> buildPatch(const PatchDocument& doc, const std::filesystem::path& file,
                                  const PatchOptions& options) {
    auto patch = std::make_unique<Patch>();
    patch->file = file;
    // The builder reads the patch's own copy, which bindMidiFile may change, and not doc.
    patch->document = doc;
    const PatchDocument& bound = patch->document;
    // A catalog given in options is borrowed; otherwise the patch owns a new catalog built from
    // pluginDir.
    if (options.catalog) {
        patch->catalog_ = options.catalog;
    } else {
        patch->ownCatalog_ = std::make_unique<Catalog>(options.pluginDir);
        patch->catalog_ = patch->ownCatalog_.get();
    }
    Builder builder(*patch, options, file.string());
    if (!options.midiFile.empty()) bindMidiFile(patch->document, options.midiFile, builder);
    patch->sampleRate = options.sampleRate.value_or(doc.sampleRate);
    // The check is written as a negation so that a NaN rate also fails.
    if (!(patch->sampleRate >= 1000.0 && patch->sampleRate <= 768000.0))
        builder.fail("/sampleRate", "sample rate must be between 1000 and 768000");
    int32_t block = options.blockSize.value_or(doc.blockSize);
    if (!(block >= 1 && block <= 65536))
        builder.fail("/blockSize", "block size must be a whole number from 1 to 65536");
    patch->blockSize = block;
    patch->seconds = doc.seconds;
    // Relative paths in the patch resolve against the patch file's folder, or against the current
    // directory when file has no folder part.
    std::filesystem::path baseDir = file.has_parent_path()
                                        ? std::filesystem::absolute(file).parent_path()
                                        : std::filesystem::current_path();
    patch->engine_ =
        std::make_unique<Engine>(patch->store_, patch->sampleRate, patch->blockSize, baseDir);
    // Warnings raised through the engine context go into patch.warnings. The captured address
    // stays valid because the Patch lives on the heap.
    patch->engine_->context().warn = [warnings = &patch->warnings](const std::string& warning) {
        warnings->push_back(warning);
    };
    // Saved shared memory is in place before any module asks for it.
    if (!doc.sharedMemory.empty()) {
        std::filesystem::path blocks = doc.sharedMemory;
        // A relative blocks file is also found beside the patch file.
        if (blocks.is_relative()) blocks = baseDir / blocks;
        try {
            for (SavedBlock& b : loadSharedBlocks(blocks))
                patch->store_.restoreBlock(b.name, std::move(b.data));
        } catch (const std::exception& e) {
            builder.fail("/sharedMemory", e.what());
        }
    }

    // Sources go first, because linkTempo and connections look them up. setChains must run before
    // modules are built, and voice inputs come only after all connections.
    for (size_t i = 0; i < bound.sources.size(); ++i)
        builder.buildSource(bound.sources[i], where("sources", i));
    builder.linkTempo(bound);
    builder.setChains(bound.voiceChains);
    for (size_t i = 0; i < bound.modules.size(); ++i)
        builder.buildModule(bound.modules[i], where("modules", i));
    for (size_t i = 0; i < bound.connections.size(); ++i)
        builder.buildConnection(bound.connections[i], where("connections", i));
    builder.buildVoiceInputs();
    for (size_t i = 0; i < bound.automation.size(); ++i)
        builder.buildAutomation(bound.automation[i], where("automation", i));
    for (size_t i = 0; i < bound.outputs.size(); ++i)
        builder.buildOutput(bound.outputs[i], where("output", i));
    for (size_t i = 0; i < bound.midiMap.size(); ++i)
        builder.buildMidiMap(bound.midiMap[i], where("midiMap", i));
    return patch;
}

// A fresh Builder over a built patch, where markConnected restores which inputs connections drive.
// The empty static options outlive the builder's reference.
PinValue resolveInputValue(Patch& patch, const std::string& pin, const WrittenValue& value,
                           const std::string& where) {
    static const PatchOptions none;
    Builder builder(patch, none, patch.file.string());
    builder.markConnected();
    return builder.inputValue(pin, value, where);
}

// Maps a controller value linearly onto min..max and clamps it to 0..127 first. With min 0 and max
// 10, cc 64 gives 5.039…, which a whole pin rounds to 5.
double MidiMapping::valueAt(int32_t cc7) const {
    const double v = min + (max - min) * (std::clamp(cc7, 0, 127) / 127.0);
    return whole ? std::round(v) : v;
}

// parsePatch and loadPatch differ only in where the document text comes from.
std::unique_ptr<Patch> parsePatch(const std::string& text, const std::filesystem::path& file,
                                  const PatchOptions& options) {
    return buildPatch(readPatchDocument(text, file), file, options);
}

std::unique_ptr<Patch> loadPatch(const std::filesystem::path& file, const PatchOptions& options) {
    return buildPatch(loadPatchDocument(file), file, options);
}

} // namespace host
