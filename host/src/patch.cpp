#include "host/patch.h"

#include <cmath>
#include <set>

#include "host/source_types.h"

namespace host {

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

namespace {

std::string formatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string where(const char* list, size_t index) {
    return std::string("/") + list + "/" + std::to_string(index);
}

// Builds one patch from its document; every fault names the JSON path of its entry.
class Builder {
  public:
    Builder(Patch& patch, const PatchOptions& options, std::string file)
        : patch_(patch), options_(options), reader_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& where, const std::string& message) const {
        reader_.fail(where, message);
    }

    void addNode(const std::string& id, std::unique_ptr<Node> node) {
        patch_.nodes[id] = patch_.engine().add(std::move(node));
    }

    void buildSource(const SourceEntry& s, const std::string& at) {
        SourceMaker make = findSourceType(s.type);
        if (!make) fail(at + "/type", "unknown source type \"" + s.type + "\"");
        SourceReader fields(s.fields, at, reader_.file(), patch_.sampleRate,
                            &patch_.engine().context());
        addNode(s.id, make(fields));
    }

    void buildModule(const ModuleEntry& m, const std::string& at) {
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
        addNode(m.id, std::move(node));
        int32_t id = patch_.nodes[m.id];
        for (const auto& [name, written] : m.pins) {
            std::string pinWhere = at + "/pins/" + name;
            int32_t pin = findPin(id, name, Direction::In, pinWhere);
            Value v = value(id, pin, written, pinWhere);
            patch_.engine().setValue(id, pin, v);
            warnIfMissing(id, pin, v, m.id);
        }
    }

    // Modules open their files themselves; say early when one is not there.
    void warnIfMissing(int32_t node, int32_t pin, const Value& v, const std::string& id) {
        const PinDescription& p = patch_.engine().node(node).description().pins[pin];
        const std::string* name = std::get_if<std::string>(&v);
        if (!p.filePath || !name || name->empty()) return;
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
            std::vector<std::string> names;
            for (const auto& p : d.pins)
                if (p.direction == direction) names.push_back(p.name);
            std::string suggestion = suggestName(name, names);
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
        if (const bool* b = std::get_if<bool>(&v))
            number = *b ? 1.0 : 0.0;
        else if (const double* d = std::get_if<double>(&v))
            number = *d;
        else {
            const std::string& s = std::get<std::string>(v);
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
        }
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
        size_t dot = ref.find('.');
        if (dot == std::string::npos) fail(where, "\"" + ref + "\" is not of the form module.pin");
        std::string id = ref.substr(0, dot);
        int32_t node = patch_.node(id);
        if (node < 0) fail(where, "no module or source with id \"" + id + "\"");
        return {node, findPin(node, ref.substr(dot + 1), direction, where)};
    }

    void buildConnection(const ConnectionEntry& c, const std::string& at) {
        auto [source, sourcePin] = endpoint(c.from, Direction::Out, at);
        auto [target, targetPin] = endpoint(c.to, Direction::In, at);
        try {
            patch_.engine().connect(source, sourcePin, target, targetPin);
        } catch (const HostError& e) {
            fail(at, e.what());
        }
        connected_.insert({target, targetPin});
    }

    void buildAutomation(const AutomationEntry& a, const std::string& at) {
        auto [node, pin] = endpoint(a.pin, Direction::In, at + "/pin");
        if (connected_.count({node, pin}))
            fail(at + "/pin", "\"" + a.pin + "\" is connected; its source sets its value");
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
            if (p.ramp &&
                (described.type != PinType::Audio || !patch_.engine().node(node).inputBuffer(pin)))
                fail(w + "/ramp", "only audio inputs of modules ramp; \"" + a.pin + "\" is a " +
                                      pinTypeName(described.type) + " input");
            points.push_back({p.time.sampleAt(patch_.sampleRate),
                              value(node, pin, p.value, w + (p.ramp ? "/value" : "/1")), p.ramp,
                              i});
        }
        std::stable_sort(points.begin(), points.end(),
                         [](const Point& x, const Point& y) { return x.at < y.at; });
        // A ramp runs from the point before it (the value at time 0 for the first); that
        // point's step is the ramp's first sample. A point where nothing moves on is announced
        // as a single change.
        Value before = patch_.engine().node(node).inputValue(pin);
        int64_t from = 0;
        for (size_t k = 0; k < points.size(); ++k) {
            const Point& p = points[k];
            if (p.ramp) {
                if (p.at <= from)
                    fail(at + "/points/" + std::to_string(p.index),
                         "a ramp needs time to run: its point must come after the one before it");
                patch_.engine().scheduleRamp(node, pin, numberOf(before), numberOf(p.value), from,
                                             p.at);
            }
            if (k + 1 == points.size() || !points[k + 1].ramp)
                patch_.engine().schedule(node, pin, p.value, p.at);
            before = p.value;
            from = p.at;
        }
    }

    void buildOutput(const std::string& ref, const std::string& at) {
        auto [node, pin] = endpoint(ref, Direction::Out, at);
        if (patch_.engine().node(node).description().pins[pin].type != PinType::Audio)
            fail(at, "\"" + ref + "\" is not an audio output");
        patch_.outputs.push_back({ref, node, pin});
    }

  private:
    Patch& patch_;
    const PatchOptions& options_;
    JsonReader reader_;
    std::set<std::pair<int32_t, int32_t>> connected_;
};

} // namespace

std::unique_ptr<Patch> buildPatch(const PatchDocument& doc, const std::filesystem::path& file,
                                  const PatchOptions& options) {
    auto patch = std::make_unique<Patch>();
    patch->file = file;
    patch->document = doc;
    if (options.catalog) {
        patch->catalog_ = options.catalog;
    } else {
        patch->ownCatalog_ = std::make_unique<Catalog>(options.pluginDir);
        patch->catalog_ = patch->ownCatalog_.get();
    }
    Builder builder(*patch, options, file.string());
    patch->sampleRate = options.sampleRate.value_or(doc.sampleRate);
    if (!(patch->sampleRate >= 1000.0 && patch->sampleRate <= 768000.0))
        builder.fail("/sampleRate", "sample rate must be between 1000 and 768000");
    int32_t block = options.blockSize.value_or(doc.blockSize);
    if (!(block >= 1 && block <= 65536))
        builder.fail("/blockSize", "block size must be a whole number from 1 to 65536");
    patch->blockSize = block;
    patch->seconds = doc.seconds;
    std::filesystem::path baseDir = file.has_parent_path()
                                        ? std::filesystem::absolute(file).parent_path()
                                        : std::filesystem::current_path();
    patch->engine_ =
        std::make_unique<Engine>(patch->store_, patch->sampleRate, patch->blockSize, baseDir);
    patch->engine_->context().warn = [warnings = &patch->warnings](const std::string& warning) {
        warnings->push_back(warning);
    };

    for (size_t i = 0; i < doc.sources.size(); ++i)
        builder.buildSource(doc.sources[i], where("sources", i));
    for (size_t i = 0; i < doc.modules.size(); ++i)
        builder.buildModule(doc.modules[i], where("modules", i));
    for (size_t i = 0; i < doc.connections.size(); ++i)
        builder.buildConnection(doc.connections[i], where("connections", i));
    for (size_t i = 0; i < doc.automation.size(); ++i)
        builder.buildAutomation(doc.automation[i], where("automation", i));
    for (size_t i = 0; i < doc.outputs.size(); ++i)
        builder.buildOutput(doc.outputs[i], where("output", i));
    return patch;
}

std::unique_ptr<Patch> parsePatch(const std::string& text, const std::filesystem::path& file,
                                  const PatchOptions& options) {
    return buildPatch(readPatchDocument(text, file), file, options);
}

std::unique_ptr<Patch> loadPatch(const std::filesystem::path& file, const PatchOptions& options) {
    return buildPatch(loadPatchDocument(file), file, options);
}

} // namespace host
