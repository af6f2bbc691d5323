#include "host/gen3_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace host {

using nlohmann::json;

std::filesystem::path descriptionFileOf(const std::filesystem::path& library) {
    std::filesystem::path file = library;
    file.replace_extension(".json");
    return file;
}

std::vector<Gen3Class> readGen3Descriptions(const std::filesystem::path& file) {
    auto fail = [&](const std::string& where, const std::string& message) -> void {
        throw HostError(file.string() + ": " + (where.empty() ? "" : where + ": ") + message);
    };
    std::ifstream in(file);
    if (!in) fail("", "cannot open the module description");
    json root;
    try {
        root = json::parse(in);
    } catch (const json::parse_error& e) {
        fail("byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0), "syntax error");
    } catch (const json::exception& e) {
        fail("", e.what());
    }
    if (!root.is_object() || !root.contains("classes") || !root["classes"].is_array())
        fail("/classes", "expected an array of classes");
    static const std::pair<const char*, std::pair<PinType, int32_t>> types[] = {
        {"text", {PinType::Text, mp::DT_TEXT}},    {"midi", {PinType::Midi, mp::DT_MIDI}},
        {"bool", {PinType::Bool, mp::DT_BOOL}},    {"audio", {PinType::Audio, mp::DT_AUDIO}},
        {"float", {PinType::Float, mp::DT_FLOAT}}, {"int", {PinType::Int, mp::DT_INT}},
        {"blob", {PinType::Blob, mp::DT_BLOB}}};
    std::vector<Gen3Class> classes;
    for (size_t c = 0; c < root["classes"].size(); ++c) {
        const json& entry = root["classes"][c];
        std::string where = "/classes/" + std::to_string(c);
        if (!entry.is_object() || !entry.contains("classId") || !entry["classId"].is_string())
            fail(where + "/classId", "expected a text");
        Gen3Class cls;
        cls.classId = entry["classId"].get<std::string>();
        ModuleDescription& d = cls.description;
        d.generation = 3;
        d.id = cls.classId;
        d.name = entry.value("name", cls.classId);
        d.about = entry.value("about", "");
        if (!entry.contains("pins") || !entry["pins"].is_array())
            fail(where + "/pins", "expected an array");
        for (size_t i = 0; i < entry["pins"].size(); ++i) {
            const json& p = entry["pins"][i];
            std::string w = where + "/pins/" + std::to_string(i);
            if (!p.is_object() || !p.contains("name") || !p["name"].is_string())
                fail(w + "/name", "expected a text");
            PinDescription pin;
            pin.name = p["name"].get<std::string>();
            std::string direction = p.value("direction", "");
            if (direction != "in" && direction != "out")
                fail(w + "/direction", "expected \"in\" or \"out\"");
            pin.direction = direction == "in" ? Direction::In : Direction::Out;
            std::string type = p.value("type", "");
            bool known = false;
            for (const auto& [name, codes] : types)
                if (type == name) pin.type = codes.first, pin.rawType = codes.second, known = true;
            if (!known) fail(w + "/type", "unknown type \"" + type + "\"");
            pin.defaultText = p.value("default", "");
            pin.listText = p.value("list", "");
            if (p.contains("file")) {
                pin.listText = p.value("file", "");
                pin.flags |= 0x10; // a file name, resolved like any other
            }
            d.pins.push_back(pin);
        }
        classes.push_back(std::move(cls));
    }
    if (classes.empty()) fail("/classes", "no class described");
    return classes;
}

std::vector<gen3::PinSpec> pinSpecsOf(const ModuleDescription& description) {
    std::vector<gen3::PinSpec> specs;
    for (const auto& p : description.pins)
        specs.push_back({p.direction == Direction::In ? mp::DIR_IN : mp::DIR_OUT, p.rawType});
    return specs;
}

std::vector<gen3::PinSpec> describedPins(const std::filesystem::path& library,
                                         const std::string& classId) {
    const auto classes = readGen3Descriptions(descriptionFileOf(library));
    for (const Gen3Class& c : classes)
        if (classId.empty() || c.classId == classId) return pinSpecsOf(c.description);
    throw HostError(descriptionFileOf(library).string() + ": no class \"" + classId + "\"");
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
    SharedStore* store = context.store;
    settings.sharedMemory = [store](const std::u16string& name, int32_t elements) {
        if (!store) return gen3::SharedBlock{};
        SharedStore::Result r = store->block(gen3::toUtf8(name), elements);
        return gen3::SharedBlock{r.data, r.created};
    };
    try {
        instance_ = std::make_unique<gen3::Instance>(std::move(library), gen3::toUtf16(cls.classId),
                                                     std::move(specs), settings);
    } catch (const gen3::Error& e) {
        throw HostError(e.what());
    }
    size_t n = description_.pins.size();
    constants_.assign(n, 0.0f);
    refill_.assign(n, false);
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

void Gen3Node::fillConstant(int32_t pin, const Value& value, int32_t from) {
    auto buffer = instance_->audioBuffer(pin);
    constants_[pin] = static_cast<float>(numberOf(value) / 10.0);
    from = std::clamp<int32_t>(from, 0, static_cast<int32_t>(buffer.size()));
    std::fill(buffer.begin() + from, buffer.end(), constants_[pin]);
    refill_[pin] = from > 0;
}

std::vector<uint8_t> Gen3Node::encode(int32_t pin, const Value& value) const {
    const PinDescription& p = description_.pins[pin];
    auto bytes = [](const Value& v) {
        if (const auto* b = std::get_if<std::vector<uint8_t>>(&v)) return *b;
        if (const auto* s = std::get_if<std::string>(&v))
            return std::vector<uint8_t>(s->begin(), s->end());
        return std::vector<uint8_t>{};
    };
    switch (p.type) {
    case PinType::Int:
    case PinType::Enum: {
        double v = numberOf(value);
        int32_t i = !(v == v)                                  ? 0
                    : v <= std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                    : v >= std::numeric_limits<int32_t>::max()
                        ? std::numeric_limits<int32_t>::max()
                        : static_cast<int32_t>(std::lround(v));
        return gen3::encodeInt(i);
    }
    case PinType::Float:
        return gen3::encodeFloat(static_cast<float>(numberOf(value)));
    case PinType::Bool:
        return gen3::encodeBool(numberOf(value) != 0.0);
    case PinType::Text: {
        std::string text;
        if (const auto* s = std::get_if<std::string>(&value)) text = *s;
        return gen3::encodeText(gen3::toUtf16(text));
    }
    default:
        return bytes(value);
    }
}

Value Gen3Node::decode(int32_t pin, const std::vector<uint8_t>& bytes) const {
    const PinDescription& p = description_.pins[pin];
    switch (p.type) {
    case PinType::Int:
    case PinType::Enum: {
        int32_t v = 0;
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
        for (uint8_t b : bytes)
            any |= b != 0;
        return any ? 1.0 : 0.0;
    }
    case PinType::Text: {
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return gen3::toUtf8(text);
    }
    default:
        return bytes;
    }
}

float* Gen3Node::inputBuffer(int32_t pin) {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return nullptr;
    const PinDescription& p = description_.pins[pin];
    if (p.type != PinType::Audio || p.direction != Direction::In) return nullptr;
    return instance_->audioBuffer(pin).data();
}

const float* Gen3Node::outputBuffer(int32_t pin) const {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return nullptr;
    const PinDescription& p = description_.pins[pin];
    if (p.type != PinType::Audio || p.direction != Direction::Out) return nullptr;
    return static_cast<const gen3::Instance&>(*instance_).audioBuffer(pin).data();
}

bool Gen3Node::outputStreaming(int32_t pin) const {
    return instance_->outputStreaming(pin);
}

void Gen3Node::setInitialValue(int32_t pin, const Value& value) {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return;
    const PinDescription& p = description_.pins[pin];
    if (p.direction != Direction::In) return;
    if (p.type == PinType::Audio)
        fillConstant(pin, value, 0);
    else if (isControl(p.type))
        instance_->setInitialValue(pin, encode(pin, value));
}

void Gen3Node::queue(const InputEvent& e) {
    if (e.pin < 0 || e.pin >= static_cast<int32_t>(description_.pins.size())) return;
    const PinDescription& p = description_.pins[e.pin];
    if (p.direction != Direction::In) return;
    // What arrives at time 0 before the first block belongs to the start group.
    bool initial = !started_ && e.time == 0;
    if (p.type == PinType::Audio) {
        if (e.kind == InputEvent::Kind::Value) {
            // A constant stepping: the buffer holds the new value from the step on.
            fillConstant(e.pin, e.value, e.time);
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
        if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&e.value))
            instance_->queueMidi(e.time, e.pin, *bytes);
        return;
    }
    if (e.kind != InputEvent::Kind::Value) return;
    if (initial)
        instance_->setInitialValue(e.pin, encode(e.pin, e.value));
    else
        instance_->queueValue(e.time, e.pin, encode(e.pin, e.value));
}

void Gen3Node::open() {
    try {
        instance_->open();
    } catch (const gen3::Error& e) {
        throw HostError(e.what());
    }
}

void Gen3Node::runBlock(int32_t frames) {
    events_.clear();
    instance_->clearOutputEvents();
    instance_->runBlock(frames);
    started_ = true;
    // A constant that stepped inside this block holds its new value in the whole next block.
    for (size_t pin = 0; pin < refill_.size(); ++pin)
        if (refill_[pin])
            fillConstant(static_cast<int32_t>(pin), static_cast<double>(constants_[pin]) * 10.0, 0);
    for (const auto& out : instance_->outputEvents()) {
        OutputEvent e;
        e.time = std::clamp(out.time, 0, std::max(frames - 1, 0));
        e.pin = out.pin;
        if (out.kind == gen3::RecordedOutput::Kind::Streaming) {
            e.kind = OutputEvent::Kind::Status;
            e.streaming = out.streaming;
        } else {
            e.kind = OutputEvent::Kind::Value;
            e.value = decode(out.pin, out.data);
        }
        events_.push_back(std::move(e));
    }
    std::stable_sort(events_.begin(), events_.end(),
                     [](const OutputEvent& a, const OutputEvent& b) { return a.time < b.time; });
}

} // namespace host
