/*
 * Reads JSON module descriptions for generation-3 classes and wraps a gen3::Instance as a host
 * node. readGen3Descriptions checks a description file strictly, from its classes to their pins
 * and editor bindings, through DescriptionReader, and returns one Gen3Class per class. Gen3Node
 * builds an instance from a class's pins and the EngineContext, then seeds the defaults of its
 * inputs. Each block, queue encodes host events into the instance's byte layout, and runBlock runs
 * the instance and decodes its output events into host events. Audio inputs held at a constant or
 * a ramp are written straight into the instance's audio buffers and carried over from block to
 * block.
 */
#include "host/gen3_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/patch.h"
#include "host/source_types.h"

namespace host {

using nlohmann::json;

// Swaps the library's extension for ".json", so "lib/osc.dll" gives "lib/osc.json"; a name with no
// extension gets ".json" appended.
std::filesystem::path descriptionFileOf(const std::filesystem::path& library) {
    std::filesystem::path file = library;
    file.replace_extension(".json");
    return file;
}

namespace {

// Reads a description file strictly: every field's type, no field it does not know.
class DescriptionReader : public JsonReader {
  public:
    using JsonReader::JsonReader;

    // An absent key yields the fallback, while a present one still goes through text, so its value
    // is checked like a required field's.
    std::string optionalText(const json& object, const char* key, const std::string& where,
                             const std::string& fallback) const {
        return object.contains(key) ? text(object[key], where + "/" + key) : fallback;
    }

    PinDescription pin(const json& p, const std::string& where) const {
        // Maps each accepted type name to the host PinType and the raw code handed to the
        // instance; the names also feed the suggestion for a misspelt type.
        static const std::pair<const char*, std::pair<PinType, int32_t>> types[] = {
            {"text", {PinType::Text, mp::DT_TEXT}},    {"midi", {PinType::Midi, mp::DT_MIDI}},
            {"bool", {PinType::Bool, mp::DT_BOOL}},    {"audio", {PinType::Audio, mp::DT_AUDIO}},
            {"float", {PinType::Float, mp::DT_FLOAT}}, {"int", {PinType::Int, mp::DT_INT}},
            {"blob", {PinType::Blob, mp::DT_BLOB}}};
        if (!p.is_object())
            fail(where, "expected a pin object {\"name\", \"direction\", \"type\"}");
        onlyKeys(p, where, {"name", "direction", "type", "default", "list", "file"});
        PinDescription pin;
        pin.name = text(member(p, "name", where), where + "/name");
        if (pin.name.empty()) fail(where + "/name", "a pin needs a name");
        std::string direction = text(member(p, "direction", where), where + "/direction");
        if (direction != "in" && direction != "out")
            fail(where + "/direction", "expected \"in\" or \"out\", found \"" + direction + "\"");
        pin.direction = direction == "in" ? Direction::In : Direction::Out;
        std::string type = text(member(p, "type", where), where + "/type");
        std::vector<std::string> names;
        bool known = false;
        for (const auto& [name, codes] : types) {
            names.push_back(name);
            // The comma expression sets the host type, the raw code and the found flag together on
            // a match.
            if (type == name) pin.type = codes.first, pin.rawType = codes.second, known = true;
        }
        if (!known)
            fail(where + "/type", "unknown type \"" + type + "\"" + suggestName(type, names));
        // List and default are checked before "file" may overwrite listText, so a file name is
        // never parsed as a caption list or a range.
        pin.defaultText = optionalText(p, "default", where, "");
        pin.listText = optionalText(p, "list", where, "");
        checkList(pin, where + "/list");
        checkDefault(pin, where + "/default");
        if (p.contains("file")) {
            // A file name is kept in listText, so it cannot share a pin with a list; filePath
            // tells the two uses apart.
            if (p.contains("list")) fail(where + "/file", "a file-name pin has no \"list\"");
            if (pin.type != PinType::Text) fail(where + "/file", "only text pins name files");
            pin.listText = text(p["file"], where + "/file");
            pin.filePath = true;
        }
        return pin;
    }

    std::vector<PinDescription> pins(const json& list, const std::string& where) const {
        if (!list.is_array()) fail(where, "expected an array of pins");
        std::vector<PinDescription> pins;
        for (size_t i = 0; i < list.size(); ++i) {
            std::string w = where + "/" + std::to_string(i);
            pins.push_back(pin(list[i], w));
            // Compares the pin just added with every earlier one, so a clash is reported at the
            // later index.
            for (size_t j = 0; j + 1 < pins.size(); ++j)
                if (pins[j].name == pins.back().name)
                    fail(w + "/name", "pin name \"" + pins.back().name + "\" is used twice");
        }
        return pins;
    }

    // The editor's pins (no direction: bindings give it) and its bindings to processor pins of
    // the same type; the host relays values along them.
    EditorDescription editor(const json& e, const std::string& where,
                             const ModuleDescription& processor) const {
        // Editor pins allow only these four types, so bool, audio and midi processor pins can
        // never be bound.
        static const std::pair<const char*, PinType> types[] = {{"int", PinType::Int},
                                                                {"float", PinType::Float},
                                                                {"text", PinType::Text},
                                                                {"blob", PinType::Blob}};
        if (!e.is_object()) fail(where, "expected {\"pins\": [...], \"bindings\": [...]}");
        onlyKeys(e, where, {"pins", "bindings"});
        EditorDescription editor;
        // A missing "pins" reads as an empty array; the static keeps the reference valid after the
        // ternary.
        static const json none = json::array();
        const json& list = e.contains("pins") ? e["pins"] : none;
        if (!list.is_array()) fail(where + "/pins", "expected an array of editor pins");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string w = where + "/pins/" + std::to_string(i);
            const json& p = list[i];
            if (!p.is_object()) fail(w, "expected an editor pin object {\"name\", \"type\"}");
            onlyKeys(p, w, {"name", "type", "default"});
            EditorPinDescription pin;
            pin.name = text(member(p, "name", w), w + "/name");
            if (pin.name.empty()) fail(w + "/name", "a pin needs a name");
            for (const EditorPinDescription& earlier : editor.pins)
                if (earlier.name == pin.name)
                    fail(w + "/name", "pin name \"" + pin.name + "\" is used twice");
            const std::string type = text(member(p, "type", w), w + "/type");
            std::vector<std::string> names;
            for (const auto& [name, code] : types) {
                names.push_back(name);
                if (type == name) pin.type = code;
            }
            // A type matching no table entry leaves pin.type as it was, which this test reads as
            // Unknown.
            if (pin.type == PinType::Unknown)
                fail(w + "/type", "unknown editor pin type \"" + type + "\"" +
                                      suggestName(type, names) +
                                      " (\"int\", \"float\", \"text\" or \"blob\")");
            pin.defaultText = optionalText(p, "default", w, "");
            editor.pins.push_back(std::move(pin));
        }
        if (!e.contains("bindings")) return editor;
        const json& bindings = e["bindings"];
        if (!bindings.is_array())
            fail(where + "/bindings", "expected an array of [editorPin, processorPin]");
        for (size_t i = 0; i < bindings.size(); ++i) {
            const std::string w = where + "/bindings/" + std::to_string(i);
            const json& b = bindings[i];
            if (!b.is_array() || b.size() != 2) fail(w, "expected [editorPin, processorPin]");
            // Bindings name pins by index, not by name: [0, 2] joins editor pin 0 to processor pin
            // 2, and index rejects anything out of range.
            const size_t ei = index(b[0], w + "/0", editor.pins.size(), "editor");
            const size_t pi = index(b[1], w + "/1", processor.pins.size(), "processor");
            const EditorPinDescription& ep = editor.pins[ei];
            const PinDescription& pp = processor.pins[pi];
            // Types must match exactly; an editor int cannot take a processor float.
            if (ep.type != pp.type)
                fail(w, "editor pin \"" + ep.name + "\" (" + pinTypeName(ep.type) +
                            ") cannot be bound to processor pin \"" + pp.name + "\" (" +
                            pinTypeName(pp.type) + ")");
            // An editor pin may be bound many times, but to at most one processor output, since
            // two outputs would both feed it. With processor pins 2 and 5 both outputs, [0,2] then
            // [0,5] fails at the second binding, while [0,5] with pin 5 an input passes.
            for (const EditorBinding& earlier : editor.bindings)
                if (earlier.editorPin == static_cast<int32_t>(ei) &&
                    pp.direction == Direction::Out &&
                    processor.pins[static_cast<size_t>(earlier.processorPin)].direction ==
                        Direction::Out)
                    fail(w, "editor pin \"" + ep.name + "\" is fed by two processor outputs");
            editor.bindings.push_back({static_cast<int32_t>(ei), static_cast<int32_t>(pi)});
        }
        return editor;
    }

    // The name falls back to the class id. The editor is read after the pins because its bindings
    // index d.pins.
    Gen3Class cls(const json& entry, const std::string& where) const {
        if (!entry.is_object()) fail(where, "expected a class object {\"classId\", \"pins\"}");
        onlyKeys(entry, where, {"classId", "name", "about", "pins", "editor"});
        Gen3Class cls;
        cls.classId = text(member(entry, "classId", where), where + "/classId");
        if (cls.classId.empty()) fail(where + "/classId", "a class needs an id");
        ModuleDescription& d = cls.description;
        d.generation = 3;
        d.id = cls.classId;
        d.name = optionalText(entry, "name", where, cls.classId);
        d.about = optionalText(entry, "about", where, "");
        d.pins = pins(member(entry, "pins", where), where + "/pins");
        // Absent "editor" leaves cls.editor as default-built.
        if (entry.contains("editor")) cls.editor = editor(entry["editor"], where + "/editor", d);
        return cls;
    }

  private:
    size_t index(const json& v, const std::string& where, size_t count, const char* whose) const {
        // Accepts only whole numbers from 0 to count-1; the negated test also rejects NaN. With
        // count 3, values 1.5 and 3 both fail.
        double i = number(v, where);
        if (!(i >= 0) || i != std::floor(i) || i >= static_cast<double>(count))
            fail(where, std::string("expected the index of one of the ") + std::to_string(count) +
                            " " + whose + " pins");
        return static_cast<size_t>(i);
    }

    // "range lo,hi" with lo <= hi, or "caption=value,..." with whole values.
    void checkList(const PinDescription& pin, const std::string& where) const {
        const std::string& list = pin.listText;
        if (list.empty()) return;
        // "range lo,hi" is read with a trailing %c, so any extra text after hi makes sscanf return
        // 3 and fail. "range 0,1" passes, "range 0,1x" and "range 1,0" fail.
        if (list.rfind("range ", 0) == 0) {
            double lo = 0, hi = 0;
            char tail = 0;
            if (std::sscanf(list.c_str() + 6, "%lf,%lf%c", &lo, &hi, &tail) != 2 ||
                !std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
                fail(where, "expected \"range lo,hi\" with lo at most hi, found \"" + list + "\"");
            return;
        }
        // enumItems must yield exactly one item per comma-separated entry, or the list is rejected
        // before any entry is parsed.
        auto items = pin.enumItems();
        size_t entries = static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
        bool whole = items.size() == entries;
        // Each entry is split at its last '=', and the value must be a base-10 integer filling the
        // rest of the entry and fitting int32. "Low=0,High=1" passes; "Low=0.5" stops at '.', and
        // "=3" has an empty caption.
        for (size_t start = 0; whole && start < list.size();) {
            size_t comma = std::min(list.find(',', start), list.size());
            std::string entry = list.substr(start, comma - start);
            size_t eq = entry.rfind('=');
            char* end = nullptr;
            const char* number = entry.c_str() + eq + 1;
            long v = std::strtol(number, &end, 10);
            whole = eq != std::string::npos && eq > 0 && end != number && *end == '\0' &&
                    v >= std::numeric_limits<int32_t>::min() &&
                    v <= std::numeric_limits<int32_t>::max();
            start = comma + 1;
        }
        if (!whole)
            fail(where,
                 "expected \"caption=value,...\" with whole values, or \"range lo,hi\"; found \"" +
                     list + "\"");
    }

    // A numeric pin's default is a number or one of its captions.
    void checkDefault(const PinDescription& pin, const std::string& where) const {
        const std::string& text = pin.defaultText;
        // Text, midi and blob defaults are free text. For other types the default must parse in
        // full with strtod, as "0.5" does, or equal a caption such as "High" from a "High=1" list.
        if (text.empty() || pin.type == PinType::Text || pin.type == PinType::Midi ||
            pin.type == PinType::Blob)
            return;
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0') return;
        for (const auto& item : pin.enumItems())
            if (item.caption == text) return;
        fail(where, "\"" + text + "\" is not a number" +
                        (pin.enumItems().empty() ? "" : " nor a caption of the list"));
    }
};

} // namespace

// Linear search by name; -1 when no editor pin has it.
int32_t EditorDescription::findPin(const std::string& name) const {
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Every error goes through reader.fail with a JSON-pointer-like location such as
// "/classes/2/pins/0/type".
std::vector<Gen3Class> readGen3Descriptions(const std::filesystem::path& file) {
    DescriptionReader reader(file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in) reader.fail("", "cannot open the module description");
    json root;
    try {
        root = json::parse(in);
    } catch (const json::parse_error& e) {
        // nlohmann's parse_error byte counts from 1, so one is taken off for a zero-based offset,
        // floored at 0.
        reader.fail("byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0), "syntax error");
    } catch (const json::exception&) {
        reader.fail("", "not a readable JSON document");
    }
    if (!root.is_object())
        reader.fail("", "a module description is a JSON object {\"classes\": [...]}");
    reader.onlyKeys(root, "", {"classes"});
    const json& list = reader.member(root, "classes", "");
    if (!list.is_array()) reader.fail("/classes", "expected an array of classes");
    // An empty class list is rejected, so a description that reads correctly always returns at
    // least one class.
    if (list.empty()) reader.fail("/classes", "no class described");
    std::vector<Gen3Class> classes;
    for (size_t c = 0; c < list.size(); ++c) {
        std::string where = "/classes/" + std::to_string(c);
        classes.push_back(reader.cls(list[c], where));
        // Class ids must be unique across the file; the later duplicate is the one reported.
        for (size_t k = 0; k + 1 < classes.size(); ++k)
            if (classes[k].classId == classes.back().classId)
                reader.fail(where + "/classId",
                            "class \"" + classes.back().classId + "\" is described twice");
    }
    return classes;
}

// One spec per pin in description order, so a description pin index is also the instance's pin
// index; any direction other than In becomes an output.
std::vector<gen3::PinSpec> pinSpecsOf(const ModuleDescription& description) {
    std::vector<gen3::PinSpec> specs;
    for (const auto& p : description.pins)
        specs.push_back({p.direction == Direction::In ? mp::DIR_IN : mp::DIR_OUT, p.rawType});
    return specs;
}

Gen3Node::Gen3Node(std::shared_ptr<gen3::Library> library, const Gen3Class& cls,
                   EngineContext& context, bool recordCalls)
    : context_(context), description_(cls.description) {
    std::vector<gen3::PinSpec> specs = pinSpecsOf(description_);
    gen3::Settings settings;
    settings.sampleRate = static_cast<float>(context.sampleRate);
    settings.blockSize = context.blockSize;
    settings.guardFrames = context.guardFrames;
    settings.baseFolder = context.baseDir;
    settings.confineFiles = context.confineFiles;
    settings.recordCalls = recordCalls;
    settings.eventCapacity = context.events();
    settings.byteCapacity = context.byteCapacity;
    settings.dropped = &context.droppedEvents;
    // Shared memory is offered only when the context has a store.
    if (context.store) settings.sharedMemory = context.store->gen3Provider();
    try {
        // The class id is handed over as UTF-16, and instance construction errors are rethrown as
        // HostError.
        instance_ = std::make_unique<gen3::Instance>(std::move(library), gen3::toUtf16(cls.classId),
                                                     std::move(specs), settings);
    } catch (const gen3::Error& e) {
        throw HostError(e.what());
    }
    // These capacities are the limits used later: runBlock stops collecting at events_' capacity,
    // and encode refuses text longer than encoded_'s.
    events_.reserve(static_cast<size_t>(context.events()));
    encoded_.reserve(context.byteCapacity);
    // Decoding turns every 2 bytes of UTF-16 into at most 3 bytes of UTF-8, so byteCapacity 1024
    // gives an arena of 1536 bytes.
    textOut_ = ByteArena(context.byteCapacity / 2 * 3);
    size_t n = description_.pins.size();
    // One entry per pin, indexed by pin number; only audio inputs use theirs.
    constants_.assign(n, ConstantInput{});
    // Audio inputs start holding their numeric default from frame 0; control inputs start with
    // their default text or number.
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
        const PinDescription& p = description_.pins[i];
        if (p.direction != Direction::In) continue;
        if (p.type == PinType::Audio)
            fillConstant(i, p.defaultNumber(), 0);
        else if (isControl(p.type))
            setInitialValue(i, p.type == PinType::Text ? Value(p.defaultText)
                                                       : Value(p.defaultNumber()));
    }
}

// Writes volts into the pin's audio buffer from frame `from` on; the ConstantInput also keeps
// volts, which inputValue reports.
void Gen3Node::fillConstant(int32_t pin, double volts, int32_t from) {
    auto buffer = instance_->audioBuffer(pin);
    constants_[pin].set(buffer.data(), buffer.size(), volts, from);
}

// Returns a view of encoded_, which the next encode call overwrites.
std::span<const uint8_t> Gen3Node::encode(int32_t pin, const EventValue& value) {
    const PinDescription& p = description_.pins[pin];
    encoded_.clear();
    auto put = [this](const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        encoded_.insert(encoded_.end(), bytes, bytes + size);
    };
    switch (p.type) {
    case PinType::Int:
    case PinType::Enum: {
        double v = numberOf(value);
        // NaN gives 0, values past int32 saturate, and others round half away from zero, so 2.5
        // gives 3 and -1e12 gives INT32_MIN.
        int32_t i = !(v == v)                                  ? 0
                    : v <= std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                    : v >= std::numeric_limits<int32_t>::max()
                        ? std::numeric_limits<int32_t>::max()
                        : static_cast<int32_t>(std::lround(v));
        put(&i, sizeof i);
        break;
    }
    case PinType::Float: {
        float f = static_cast<float>(numberOf(value));
        put(&f, sizeof f);
        break;
    }
    case PinType::Bool: {
        // Any nonzero number encodes as 1.
        uint8_t b = numberOf(value) != 0.0 ? 1 : 0;
        put(&b, 1);
        break;
    }
    case PinType::Text: {
        // Numbers give an empty text; UTF-8 takes at most one UTF-16 unit per byte.
        std::string_view text =
            value.kind == EventValue::Kind::Number ? std::string_view() : value.view();
        // Each UTF-8 byte yields at most one UTF-16 unit, so 2 bytes per input byte bounds the
        // output. A 600-byte text against a capacity of 1024 breaks here with encoded_ empty,
        // which queue counts as dropped.
        if (text.size() * sizeof(char16_t) > encoded_.capacity()) break;
        encoded_.resize(text.size() * sizeof(char16_t));
        char16_t units[256];
        size_t written = 0;
        while (!text.empty()) {
            // Whole characters per piece: cut before a continuation byte.
            size_t piece = std::min(text.size(), std::size(units) - 3);
            while (piece < text.size() && piece > 0 &&
                   (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80)
                --piece;
            if (piece == 0) piece = std::min(text.size(), std::size(units) - 3);
            size_t n = gen3::toUtf16(text.substr(0, piece), units);
            std::memcpy(encoded_.data() + written, units, n * sizeof(char16_t));
            written += n * sizeof(char16_t);
            text.remove_prefix(piece);
        }
        // Shrinks to what was written, which is below the estimate whenever characters span
        // several bytes.
        encoded_.resize(written);
        break;
    }
    default:
        if (value.kind != EventValue::Kind::Number) put(value.data, value.size);
        break;
    }
    return encoded_;
}

// Text results point into textOut_, which runBlock resets at its start.
EventValue Gen3Node::decode(int32_t pin, const gen3::ByteView& bytes) {
    const PinDescription& p = description_.pins[pin];
    switch (p.type) {
    case PinType::Int:
    case PinType::Enum: {
        int32_t v = 0;
        // Reads at most 4 bytes into a zero-initialised value, so a shorter payload leaves the
        // remaining bytes zero.
        std::memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), 4));
        return static_cast<double>(v);
    }
    case PinType::Float: {
        float v = 0.0f;
        std::memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), 4));
        return static_cast<double>(v);
    }
    case PinType::Bool: {
        bool any = false;
        // True if any byte is nonzero, whatever the payload length.
        for (uint8_t b : bytes)
            any |= b != 0;
        return any ? 1.0 : 0.0;
    }
    case PinType::Text: {
        // UTF-16 without its terminating zeros, in pieces through a small buffer.
        size_t units = bytes.size() / 2;
        auto unit = [&](size_t k) {
            char16_t u;
            std::memcpy(&u, bytes.data() + 2 * k, 2);
            return u;
        };
        while (units > 0 && unit(units - 1) == u'\0')
            --units;
        // Reserves the worst case of 3 UTF-8 bytes per unit; a full arena drops the value, counts
        // it, and yields empty text.
        uint8_t* out = textOut_.reserve(units * 3);
        if (!out) {
            ++context_.droppedEvents;
            return EventValue::text({});
        }
        size_t length = 0;
        char16_t piece[256];
        for (size_t k = 0; k < units;) {
            size_t n = std::min(units - k, std::size(piece));
            // Keep a surrogate pair together.
            if (n < units - k && n > 1 && unit(k + n - 1) >= 0xD800 && unit(k + n - 1) <= 0xDBFF)
                --n;
            std::memcpy(piece, bytes.data() + 2 * k, n * 2);
            length +=
                gen3::toUtf8(std::u16string_view(piece, n), reinterpret_cast<char*>(out) + length);
            k += n;
        }
        return EventValue::text(std::string_view(reinterpret_cast<const char*>(out), length));
    }
    default:
        // Other types pass their bytes through unchanged.
        return EventValue::bytes(bytes.data(), bytes.size());
    }
}

Value Gen3Node::inputValue(int32_t pin) const {
    // Bad pins, outputs and non-control inputs read as 0.0; audio inputs report the held constant.
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return 0.0;
    const PinDescription& p = description_.pins[pin];
    if (p.direction != Direction::In) return 0.0;
    if (p.type == PinType::Audio) return constants_[pin].volts;
    if (!isControl(p.type)) return 0.0;
    const auto& bytes = instance_->inputValue(pin);
    // Text is converted straight from the stored UTF-16, leaving textOut_ alone.
    if (p.type == PinType::Text) {
        std::u16string text(bytes.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return gen3::toUtf8(text);
    }
    // decode changes no state for non-text types, which is why the const_cast is harmless here.
    return toValue(const_cast<Gen3Node*>(this)->decode(pin, {bytes.data(), bytes.size()}));
}

float* Gen3Node::inputBuffer(int32_t pin) {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return nullptr;
    const PinDescription& p = description_.pins[pin];
    // Only audio inputs have a writable buffer; any other pin gives nullptr.
    if (p.type != PinType::Audio || p.direction != Direction::In) return nullptr;
    return instance_->audioBuffer(pin).data();
}

const float* Gen3Node::outputBuffer(int32_t pin) const {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return nullptr;
    const PinDescription& p = description_.pins[pin];
    if (p.type != PinType::Audio || p.direction != Direction::Out) return nullptr;
    // The cast picks the const audioBuffer overload.
    return static_cast<const gen3::Instance&>(*instance_).audioBuffer(pin).data();
}

bool Gen3Node::outputStreaming(int32_t pin) const {
    return instance_->outputStreaming(pin);
}

void Gen3Node::setInitialValue(int32_t pin, const Value& value) {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return;
    const PinDescription& p = description_.pins[pin];
    if (p.direction != Direction::In) return;
    // Wakes the node before the pin checks below, so even an update that ends up ignored keeps the
    // node out of idle.
    setIdle(false);
    // Audio inputs hold the value from frame 0; control inputs get it encoded as their start
    // value.
    if (p.type == PinType::Audio)
        fillConstant(pin, numberOf(value), 0);
    else if (isControl(p.type))
        instance_->setInitialValue(pin, encode(pin, viewOf(value)));
}

void Gen3Node::queue(const InputEvent& e) {
    // Wakes the node even for events that are then ignored.
    setIdle(false);
    if (e.pin < 0 || e.pin >= static_cast<int32_t>(description_.pins.size())) return;
    const PinDescription& p = description_.pins[e.pin];
    if (p.direction != Direction::In) return;
    // What arrives at time 0 before the first block belongs to the start group.
    bool initial = !started_ && e.time == 0;
    if (p.type == PinType::Audio) {
        // A ramp writes its course into the buffer and marks the pin streaming; a plain value is a
        // step and marks it not streaming. Any other kind only sets the status.
        if (e.kind == InputEvent::Kind::Ramp) {
            auto buffer = instance_->audioBuffer(e.pin);
            constants_[e.pin].ramp(buffer.data(), buffer.size(), e.rampFrom, numberOf(e.value),
                                   e.rampEnd, context_.blockStart, e.time);
            if (initial)
                instance_->setInitialStreaming(e.pin, true);
            else
                instance_->queueStreaming(e.time, e.pin, true);
        } else if (e.kind == InputEvent::Kind::Value) {
            // A constant stepping: the buffer holds the new value from the step on.
            fillConstant(e.pin, numberOf(e.value), e.time);
            if (initial)
                instance_->setInitialStreaming(e.pin, false);
            else
                instance_->queueStreaming(e.time, e.pin, false);
        } else if (initial) {
            instance_->setInitialStreaming(e.pin, e.streaming);
        } else {
            instance_->queueStreaming(e.time, e.pin, e.streaming);
        }
        return;
    }
    if (p.type == PinType::Midi) {
        // Only byte payloads reach a midi pin; numbers are ignored.
        if (e.value.kind == EventValue::Kind::Bytes)
            instance_->queueMidi(e.time, e.pin, std::span(e.value.data, e.value.size));
        return;
    }
    // Control pins take only Value events.
    if (e.kind != InputEvent::Kind::Value) return;
    std::span<const uint8_t> bytes = encode(e.pin, e.value);
    // An empty result is a drop only for non-empty text, because a number or empty text
    // legitimately encodes to nothing.
    if (bytes.empty() && p.type == PinType::Text && e.value.kind != EventValue::Kind::Number &&
        e.value.size > 0) {
        ++context_.droppedEvents; // longer than the pin's storage
        return;
    }
    if (initial)
        instance_->setInitialValue(e.pin, bytes);
    else
        instance_->queueValue(e.time, e.pin, bytes);
}

void Gen3Node::open() {
    try {
        instance_->open();
    } catch (const gen3::Error& e) {
        throw HostError(e.what());
    }
}

// Clears the previous block's outputs and decoded text before the instance runs, then marks the
// node started so later time-0 events are queued rather than treated as start values.
void Gen3Node::runBlock(int32_t frames) {
    events_.clear();
    textOut_.reset();
    instance_->clearOutputEvents();
    instance_->runBlock(frames);
    started_ = true;
    // A constant that stepped inside this block holds its new value in the whole next block.
    // A ramp goes on into it.
    for (size_t pin = 0; pin < constants_.size(); ++pin) {
        if (!constants_[pin].refill && !constants_[pin].ramping()) continue;
        auto buffer = instance_->audioBuffer(static_cast<int32_t>(pin));
        // Settling needs the absolute end frame, blockStart plus frames.
        constants_[pin].settle(buffer.data(), buffer.size(), context_.blockStart + frames);
    }
    for (const auto& out : instance_->outputEvents()) {
        // Once capacity is reached the remaining outputs are discarded, and the drop is counted
        // once, not once per event.
        if (events_.size() >= events_.capacity()) {
            ++context_.droppedEvents;
            break;
        }
        OutputEvent e;
        // Times are clamped into the block; with 64 frames an event at 70 lands at 63, and with 0
        // frames everything lands at 0.
        e.time = std::clamp(out.time, 0, std::max(frames - 1, 0));
        e.pin = out.pin;
        if (out.kind == gen3::RecordedOutput::Kind::Streaming) {
            e.kind = OutputEvent::Kind::Status;
            e.streaming = out.streaming;
        } else {
            e.kind = OutputEvent::Kind::Value;
            e.value = decode(out.pin, out.data);
        }
        events_.push_back(e);
    }
    sortByTime(events_);
    // Idle only when the instance sleeps, nothing is queued or emitted, and no constant still
    // needs refilling or ramping.
    setIdle(instance_->sleeping() && instance_->queuedEvents() == 0 && events_.empty() &&
            std::none_of(constants_.begin(), constants_.end(),
                         [](const ConstantInput& c) { return c.refill || c.ramping(); }));
}

} // namespace host
