#include "host/gen2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/file_names.h"

namespace host {

namespace {

PinType typeOf(int32_t datatype) {
    switch (datatype) {
    case DT_ENUM:
        return PinType::Enum;
    case DT_TEXT:
        return PinType::Text;
    case DT_BOOL:
        return PinType::Bool;
    case DT_AUDIO:
        return PinType::Audio;
    case DT_FLOAT:
        return PinType::Float;
    case DT_INT:
        return PinType::Int;
    default:
        return PinType::Unknown;
    }
}

// Saturating, NaN-safe conversion for values written into integer pins.
template <class Int> Int toInteger(double v) {
    if (!(v == v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(std::lround(v));
}

constexpr int32_t kMaxDescriptions = 4096;

} // namespace

// ---- Gen2Library ----

std::shared_ptr<Gen2Library> Gen2Library::load(const std::filesystem::path& path) {
    auto library = std::shared_ptr<Gen2Library>(new Gen2Library);
    library->library_ = std::make_unique<DynamicLibrary>(path);
    library->getProperties_ = reinterpret_cast<SEGetModuleProperties>(
        library->library_->require("getModuleProperties", "generation 2 module"));
    library->makeModule_ = reinterpret_cast<SEMakeModule>(
        library->library_->require("makeModule", "generation 2 module"));
    return library;
}

ModuleDescription Gen2Library::describe(int32_t extraPins) const {
    SharedStore store;
    EngineContext context;
    context.store = &store;
    auto self = std::shared_ptr<Gen2Library>(const_cast<Gen2Library*>(this), [](Gen2Library*) {});
    Gen2Options options;
    options.extraPins = extraPins;
    Gen2Instance probe(self, context, options);
    return probe.description();
}

// ---- Gen2Instance ----

Gen2Instance::Gen2Instance(std::shared_ptr<Gen2Library> library, EngineContext& context,
                           Gen2Options options)
    : library_(std::move(library)), context_(context), options_(options) {
    description_.generation = 2;
    SEModuleInfo info{};
    if (library_->getModuleProperties()(0, &info) && info.name) {
        description_.name = info.name;
        description_.id = info.id ? info.id : "";
        description_.about = info.about ? info.about : "";
    }
    record_ = library_->makeModule()(0, se2::KIND_INSTANCE, &Gen2Instance::callback, this);
    if (!record_) throw HostError(library_->path().string() + ": makeModule created no instance");
    if (record_->magic != se2::MODULE_MAGIC || !record_->dispatcher) {
        record_ = nullptr; // not ours to close
        throw HostError(library_->path().string() + ": makeModule returned a malformed record");
    }
    dispatch(REQ_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(context_.sampleRate));
    dispatch(REQ_SET_BLOCK_SIZE, 0, context_.blockSize);

    std::vector<std::pair<SEPinInfo, PinDescription>> described;
    for (int32_t d = 0; d < kMaxDescriptions; ++d) {
        SEPinInfo pinInfo{};
        if (!dispatch(REQ_GET_PIN_INFO, d, 0, &pinInfo)) break;
        PinDescription pd;
        pd.name = pinInfo.name ? pinInfo.name : "";
        pd.direction = pinInfo.direction == DIR_OUT ? Direction::Out : Direction::In;
        pd.rawType = pinInfo.datatype;
        pd.type = typeOf(pinInfo.datatype);
        pd.defaultText = pinInfo.defaultText ? pinInfo.defaultText : "";
        pd.listText = pinInfo.listText ? pinInfo.listText : "";
        pd.flags = pinInfo.flags;
        pd.bound = pinInfo.variable != nullptr;
        described.emplace_back(pinInfo, pd);
    }
    for (const auto& [pinInfo, pd] : described) {
        if (!se2::describesPinObject(pinInfo.flags)) continue;
        Pin pin;
        pin.description = pd;
        pin.variable = pinInfo.variable;
        pins_.push_back(std::move(pin));
    }
    if (!described.empty()) {
        const auto& [last, lastDescription] = described.back();
        if (se2::describesPinObject(last.flags) && (last.flags & PIN_REPEAT_LAST)) {
            for (int32_t k = 0; k < options_.extraPins; ++k) {
                Pin pin;
                pin.description = lastDescription;
                pin.description.name += " " + std::to_string(k + 2);
                pin.description.bound = false;
                pins_.push_back(std::move(pin));
            }
        }
    }

    for (auto& pin : pins_) {
        description_.pins.push_back(pin.description);
        if (pin.description.type == PinType::Audio) {
            pin.buffer.assign(static_cast<size_t>(std::max(context_.blockSize, 1) +
                                                  std::max(context_.guardFrames, 0)),
                              0.0f);
            if (pin.variable) *static_cast<float**>(pin.variable) = pin.buffer.data();
        }
        if (pin.description.direction == Direction::In || pin.description.type != PinType::Audio)
            writeValue(pin,
                       pin.description.type == PinType::Text
                           ? Value(pin.description.defaultText)
                           : Value(pin.description.defaultNumber()),
                       0);
    }
}

Gen2Instance::~Gen2Instance() {
    if (record_) record_->dispatcher(record_, REQ_CLOSE, 0, 0, nullptr, 0.0f);
}

intptr_t Gen2Instance::dispatch(int32_t request, int32_t index, int32_t value, void* ptr,
                                float floatValue) {
    intptr_t result = record_->dispatcher(record_, request, index, value, ptr, floatValue);
    if (request == REQ_CLOSE) record_ = nullptr;
    return result;
}

float* Gen2Instance::inputBuffer(int32_t pin) {
    if (pin < 0 || pin >= pinCount()) return nullptr;
    Pin& p = pins_[pin];
    if (p.description.type != PinType::Audio || p.description.direction != Direction::In)
        return nullptr;
    return p.buffer.data();
}

const float* Gen2Instance::outputBuffer(int32_t pin) const {
    if (pin < 0 || pin >= pinCount()) return nullptr;
    const Pin& p = pins_[pin];
    if (p.description.type != PinType::Audio || p.description.direction != Direction::Out)
        return nullptr;
    return p.buffer.data();
}

bool Gen2Instance::outputStreaming(int32_t pin) const {
    return outputStatus(pin) == STATUS_STREAMING;
}

int32_t Gen2Instance::outputStatus(int32_t pin) const {
    if (pin < 0 || pin >= pinCount()) return STATUS_STATIC;
    return pins_[pin].outputStatus;
}

void Gen2Instance::setInitialValue(int32_t pin, const Value& value) {
    if (pin < 0 || pin >= pinCount()) return;
    writeValue(pins_[pin], value, 0);
}

void Gen2Instance::writeValue(Pin& pin, const Value& value, int32_t fromTime) {
    const PinDescription& d = pin.description;
    if (d.type == PinType::Audio) {
        if (d.direction != Direction::In) return;
        pin.constant = static_cast<float>(numberOf(value) / 10.0);
        int32_t from = std::clamp<int32_t>(fromTime, 0, static_cast<int32_t>(pin.buffer.size()));
        std::fill(pin.buffer.begin() + from, pin.buffer.end(), pin.constant);
        pin.refill = from > 0;
        return;
    }
    if (!pin.variable) return; // unbound control pins live inside the module
    switch (d.type) {
    case PinType::Enum:
        *static_cast<int16_t*>(pin.variable) = toInteger<int16_t>(numberOf(value));
        break;
    case PinType::Bool:
        *static_cast<int8_t*>(pin.variable) = numberOf(value) != 0.0 ? 1 : 0;
        break;
    case PinType::Float:
        *static_cast<float*>(pin.variable) = static_cast<float>(numberOf(value));
        break;
    case PinType::Int:
        *static_cast<int32_t*>(pin.variable) = toInteger<int32_t>(numberOf(value));
        break;
    case PinType::Text: {
        std::string text;
        if (const std::string* s = std::get_if<std::string>(&value))
            text = *s;
        else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value))
            text.assign(bytes->begin(), bytes->end());
        else
            text = std::to_string(numberOf(value));
        // Modules open files by these names themselves: hand them absolute paths.
        if (d.flags & PIN_FILE_PATH)
            text = resolveFileName(text, FileNames{context_.baseDir, context_.confineFiles});
        pin.text = std::move(text);
        *static_cast<const char**>(pin.variable) = pin.text.c_str();
        break;
    }
    default:
        break;
    }
}

Value Gen2Instance::readValue(const Pin& pin) const {
    switch (pin.description.type) {
    case PinType::Enum:
        return static_cast<double>(*static_cast<const int16_t*>(pin.variable));
    case PinType::Bool:
        return static_cast<double>(*static_cast<const int8_t*>(pin.variable));
    case PinType::Float:
        return static_cast<double>(*static_cast<const float*>(pin.variable));
    case PinType::Int:
        return static_cast<double>(*static_cast<const int32_t*>(pin.variable));
    case PinType::Text: {
        const char* text = *static_cast<const char* const*>(pin.variable);
        return std::string(text ? text : "");
    }
    default:
        return 0.0;
    }
}

Value Gen2Instance::pinValue(int32_t pin) const {
    if (pin < 0 || pin >= pinCount() || !pins_[pin].variable) return 0.0;
    return readValue(pins_[pin]);
}

void Gen2Instance::queue(const InputEvent& event) {
    pending_.push_back(event);
}

void Gen2Instance::clearRecords() {
    calls_.clear();
    processCalls_.clear();
}

void Gen2Instance::open() {
    if (opened_ || !record_) return;
    outputEvents_.clear();
    clock_ = context_.blockStart;
    frames_ = context_.blockSize;
    dispatch(REQ_OPEN);
    opened_ = true;
}

void Gen2Instance::deliverStatus(int32_t pin, int32_t status, int32_t time) {
    clock_ = context_.blockStart + time;
    sleeping_ = false; // every event wakes the module
    SEHostEvent event{};
    event.time = time;
    event.type = EVT_PIN_STATUS;
    event.value = status;
    event.datum = pin;
    record_->eventEntry(record_->object, &event);
}

void Gen2Instance::deliver(SEHostEvent event) {
    clock_ = context_.blockStart + event.time;
    sleeping_ = false;
    record_->eventEntry(record_->object, &event);
}

void Gen2Instance::process(int32_t start, int32_t count) {
    while (count > 0 && !sleeping_) {
        int32_t run = options_.maxRun > 0 ? std::min(count, options_.maxRun) : count;
        clock_ = context_.blockStart + start;
        if (options_.recordCalls) processCalls_.push_back({clock_, start, run});
        record_->process(record_->object, start, run);
        start += run;
        count -= run;
    }
}

void Gen2Instance::runBlock(int32_t frames) {
    if (!record_) return;
    if (!opened_)
        open();
    else
        outputEvents_.clear();
    frames_ = frames = std::clamp(frames, 0, context_.blockSize);

    // An unconnected audio input whose constant stepped inside the last block holds the new
    // value in the whole buffer from now on.
    for (auto& pin : pins_)
        if (pin.refill) {
            std::fill(pin.buffer.begin(), pin.buffer.end(), pin.constant);
            pin.refill = false;
        }

    std::vector<InputEvent> events;
    if (firstBlock_) {
        // Every input hears once at time 0 what its source does.
        for (int32_t i = 0; i < pinCount(); ++i)
            if (pins_[i].description.direction == Direction::In)
                events.push_back({InputEvent::Kind::Status, 0, i, false, 0.0});
        firstBlock_ = false;
    }
    std::vector<InputEvent> later;
    for (auto& e : pending_) {
        if (e.time < frames) {
            events.push_back(e);
            events.back().time = std::max(e.time, 0);
        } else
            later.push_back({e.kind, e.time - frames, e.pin, e.streaming, e.value});
    }
    pending_ = std::move(later);
    std::stable_sort(events.begin(), events.end(), [](const InputEvent& a, const InputEvent& b) {
        return a.time != b.time ? a.time < b.time : a.pin < b.pin;
    });

    int32_t position = 0;
    size_t e = 0;
    while (e < events.size()) {
        int32_t time = events[e].time;
        if (time > position) process(position, time - position);
        position = std::max(position, time);
        // One status per pin and time: values are written first, the last status wins.
        while (e < events.size() && events[e].time == time) {
            int32_t pinIndex = events[e].pin;
            int32_t status = -1;
            for (; e < events.size() && events[e].pin == pinIndex && events[e].time == time; ++e) {
                const InputEvent& ev = events[e];
                if (pinIndex < 0 || pinIndex >= pinCount()) continue;
                Pin& pin = pins_[pinIndex];
                if (ev.kind == InputEvent::Kind::Value) {
                    writeValue(pin, ev.value, time);
                    pin.streamingIn = false;
                    status = STATUS_ONE_CHANGE;
                } else {
                    pin.streamingIn = ev.streaming;
                    status = ev.streaming ? STATUS_STREAMING : STATUS_ONE_CHANGE;
                }
            }
            if (status >= 0) deliverStatus(pinIndex, status, time);
        }
    }
    if (position < frames) process(position, frames - position);
}

intptr_t Gen2Instance::callback(SEModuleRecord* record, int32_t opcode, intptr_t index,
                                int32_t value, void* ptr, float floatValue) {
    if (!record || !record->hostData) return 0;
    auto* self = static_cast<Gen2Instance*>(record->hostData);
    intptr_t result = self->answer(opcode, index, value, ptr, floatValue);
    if (self->options_.recordCalls) {
        HostCall call{opcode,     index,  value,        reinterpret_cast<intptr_t>(ptr),
                      floatValue, result, self->clock_, {}};
        if (opcode == HOST_SHARED_TABLE && ptr)
            call.text.assign(static_cast<const char*>(ptr),
                             strnlen(static_cast<const char*>(ptr), 40));
        self->calls_.push_back(std::move(call));
    }
    return result;
}

intptr_t Gen2Instance::answer(int32_t opcode, intptr_t index, int32_t value, void* ptr,
                              float floatValue) {
    switch (opcode) {
    case HOST_SET_OUTPUT_STATUS: {
        if (index < 0 || index >= pinCount()) return 0;
        Pin& pin = pins_[index];
        if (pin.description.direction != Direction::Out) return 0;
        pin.outputStatus = value;
        int64_t at = reinterpret_cast<intptr_t>(ptr) - context_.blockStart;
        int32_t time = static_cast<int32_t>(std::clamp<int64_t>(at, 0, std::max(frames_ - 1, 0)));
        if (pin.description.type == PinType::Audio) {
            outputEvents_.push_back({OutputEvent::Kind::Status, time, static_cast<int32_t>(index),
                                     value == STATUS_STREAMING, 0.0});
        } else if (pin.variable) {
            // A control output's change: the value sits in the module's variable.
            outputEvents_.push_back({OutputEvent::Kind::Value, time, static_cast<int32_t>(index),
                                     false, readValue(pin)});
        }
        return 0;
    }
    case HOST_GET_SAMPLE_CLOCK:
        return static_cast<intptr_t>(clock_);
    case HOST_GET_PIN_STORAGE:
        if (index < 0 || index >= pinCount() || pins_[index].buffer.empty()) return 0;
        return reinterpret_cast<intptr_t>(pins_[index].buffer.data());
    case HOST_GET_BLOCK_START_CLOCK:
        return static_cast<intptr_t>(context_.blockStart);
    case HOST_SLEEP:
        sleeping_ = true;
        return 0;
    case HOST_GET_PIN_COUNT:
        return pinCount();
    case HOST_SHARED_TABLE: {
        if (!index || !ptr || !context_.store) return 0;
        std::string name(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 40));
        SharedStore::Result table = context_.store->table(name, floatValue, value);
        *reinterpret_cast<float**>(index) = table.data;
        return table.created ? 1 : 0;
    }
    case HOST_ROUTINE_CHANGED:
        return 0; // the process entry is read afresh for every call
    default:
        return 0;
    }
}

} // namespace host
