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
                pin.filePath = true;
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
    if (context.store) settings.sharedMemory = context.store->gen3Provider();
    try {
        instance_ = std::make_unique<gen3::Instance>(std::move(library), gen3::toUtf16(cls.classId),
                                                     std::move(specs), settings);
    } catch (const gen3::Error& e) {
        throw HostError(e.what());
    }
    events_.reserve(static_cast<size_t>(context.events()));
    encoded_.reserve(context.byteCapacity);
    textOut_ = ByteArena(context.byteCapacity / 2 * 3);
    size_t n = description_.pins.size();
    constants_.assign(n, ConstantInput{});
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

void Gen3Node::fillConstant(int32_t pin, double volts, int32_t from) {
    auto buffer = instance_->audioBuffer(pin);
    constants_[pin].set(buffer.data(), buffer.size(), volts, from);
}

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
        uint8_t b = numberOf(value) != 0.0 ? 1 : 0;
        put(&b, 1);
        break;
    }
    case PinType::Text: {
        // Numbers give an empty text; UTF-8 takes at most one UTF-16 unit per byte.
        std::string_view text =
            value.kind == EventValue::Kind::Number ? std::string_view() : value.view();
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
        encoded_.resize(written);
        break;
    }
    default:
        if (value.kind != EventValue::Kind::Number) put(value.data, value.size);
        break;
    }
    return encoded_;
}

EventValue Gen3Node::decode(int32_t pin, const gen3::ByteView& bytes) {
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
        // UTF-16 without its terminating zeros, in pieces through a small buffer.
        size_t units = bytes.size() / 2;
        auto unit = [&](size_t k) {
            char16_t u;
            std::memcpy(&u, bytes.data() + 2 * k, 2);
            return u;
        };
        while (units > 0 && unit(units - 1) == u'\0')
            --units;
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
        return EventValue::bytes(bytes.data(), bytes.size());
    }
}

Value Gen3Node::inputValue(int32_t pin) const {
    if (pin < 0 || pin >= static_cast<int32_t>(description_.pins.size())) return 0.0;
    const PinDescription& p = description_.pins[pin];
    if (p.direction != Direction::In) return 0.0;
    if (p.type == PinType::Audio) return constants_[pin].volts;
    if (!isControl(p.type)) return 0.0;
    const auto& bytes = instance_->inputValue(pin);
    if (p.type == PinType::Text) {
        std::u16string text(bytes.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return gen3::toUtf8(text);
    }
    return toValue(const_cast<Gen3Node*>(this)->decode(pin, {bytes.data(), bytes.size()}));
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
        fillConstant(pin, numberOf(value), 0);
    else if (isControl(p.type))
        instance_->setInitialValue(pin, encode(pin, viewOf(value)));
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
        if (e.value.kind == EventValue::Kind::Bytes)
            instance_->queueMidi(e.time, e.pin, std::span(e.value.data, e.value.size));
        return;
    }
    if (e.kind != InputEvent::Kind::Value) return;
    std::span<const uint8_t> bytes = encode(e.pin, e.value);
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

void Gen3Node::runBlock(int32_t frames) {
    events_.clear();
    textOut_.reset();
    instance_->clearOutputEvents();
    instance_->runBlock(frames);
    started_ = true;
    // A constant that stepped inside this block holds its new value in the whole next block.
    for (size_t pin = 0; pin < constants_.size(); ++pin) {
        if (!constants_[pin].refill) continue;
        auto buffer = instance_->audioBuffer(static_cast<int32_t>(pin));
        constants_[pin].settle(buffer.data(), buffer.size());
    }
    for (const auto& out : instance_->outputEvents()) {
        if (events_.size() >= events_.capacity()) {
            ++context_.droppedEvents;
            break;
        }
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
        events_.push_back(e);
    }
    sortByTime(events_);
}

} // namespace host
