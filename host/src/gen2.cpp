/*
 * Hosts one module from a loaded library through the record that makeModule returns, which holds a
 * dispatcher, an event entry, a process entry and a callback into the host. Construction creates
 * the record, reads its pin descriptions, gives audio pins host buffers, and writes defaults into
 * inputs and control outputs. Events queued by the engine wait in pending_ with their bytes in an
 * arena. Each runBlock splits off this block's events, sorts them, and runs the module in spans
 * between event times, delivering one pin status per pin and time. Output changes the module
 * reports through the callback are collected as output events for the engine.
 */
#include "host/gen2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/file_names.h"

namespace host {

namespace {

// Maps the library's datatype codes to pin types; any code not listed becomes Unknown.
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
    // NaN becomes 0, values beyond the range saturate, and the rest round to nearest with halves
    // away from zero. Example for int16: 40000.0 gives 32767, 2.5 gives 3, and -2.5 gives -3.
    if (!(v == v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(std::lround(v));
}

// Caps the number of pin descriptions queried, so the loop ends even if a module never refuses
// REQ_GET_PIN_INFO.
constexpr int32_t kMaxDescriptions = 4096;

} // namespace

// ---- Gen2Library ----

ModuleDescription Gen2Library::describe(int32_t extraPins) const {
    // Describes the module by building a throwaway instance with its own empty store and default
    // context.
    SharedStore store;
    EngineContext context;
    context.store = &store;
    // The deleter does nothing, so the probe borrows this library without ever deleting it.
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
    // Module properties are optional. Name, id and about are copied only when a name is given, and
    // a null id or about becomes empty.
    if (library_->getModuleProperties()(0, &info) && info.name) {
        description_.name = info.name;
        description_.id = info.id ? info.id : "";
        description_.about = info.about ? info.about : "";
    }
    // The instance is passed as host data so that callback() can route the module's calls back to
    // it.
    record_ = library_->makeModule()(0, se2::KIND_INSTANCE, &Gen2Instance::callback, this);
    if (!record_) throw HostError(library_->path().string() + ": makeModule created no instance");
    if (record_->magic != se2::MODULE_MAGIC || !record_->dispatcher) {
        record_ = nullptr; // not ours to close
        throw HostError(library_->path().string() + ": makeModule returned a malformed record");
    }
    // Sample rate and block size are sent before any pin is queried.
    dispatch(REQ_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(context_.sampleRate));
    dispatch(REQ_SET_BLOCK_SIZE, 0, context_.blockSize);

    std::vector<std::pair<SEPinInfo, PinDescription>> described;
    // Descriptions are read by index until the module answers 0.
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
        pd.filePath = (pinInfo.flags & PIN_FILE_PATH) != 0;
        // A pin is bound when the module supplies a variable that the host reads and writes.
        pd.bound = pinInfo.variable != nullptr;
        described.emplace_back(pinInfo, pd);
    }
    // Only descriptions that se2::describesPinObject accepts become pins, so pin indices count
    // those descriptions alone.
    for (const auto& [pinInfo, pd] : described) {
        if (!se2::describesPinObject(pinInfo.flags)) continue;
        Pin pin;
        pin.description = pd;
        pin.variable = pinInfo.variable;
        pins_.push_back(std::move(pin));
    }
    if (!described.empty()) {
        const auto& [last, lastDescription] = described.back();
        // A repeatable last pin is copied options_.extraPins times with a number from 2 added to
        // its name. With two extras and a last pin "In", the copies are "In 2" and "In 3". The
        // copies are unbound, so no value reaches module storage through them.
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

    files_ = FileNames{context_.baseDir, context_.confineFiles};
    // Per-block event room is reserved up front so that queueing inside a block need not allocate.
    // due_ and order_ also leave room for the first block's one status per pin.
    const auto events = static_cast<size_t>(context_.events());
    pending_.reserve(events);
    carried_.reserve(events);
    due_.reserve(events + pins_.size());
    order_.reserve(events + pins_.size());
    outputEvents_.reserve(events);
    pendingBytes_ = ByteArena(context_.byteCapacity);
    carriedBytes_ = ByteArena(context_.byteCapacity);
    outputBytes_ = ByteArena(context_.byteCapacity);
    for (auto& pin : pins_) {
        description_.pins.push_back(pin.description);
        if (pin.description.type == PinType::Audio) {
            // Each audio buffer holds at least one frame plus the guard frames, all zero. When the
            // module gives a variable, that variable is pointed at the buffer.
            pin.buffer.assign(static_cast<size_t>(std::max(context_.blockSize, 1) +
                                                  std::max(context_.guardFrames, 0)),
                              0.0f);
            if (pin.variable) *static_cast<float**>(pin.variable) = pin.buffer.data();
        }
        // Text pins reserve the byte capacity, which writeValue treats as the in-block size limit.
        if (pin.description.type == PinType::Text) pin.text.reserve(context_.byteCapacity);
        if (pin.description.filePath && resolved_.empty()) resolved_.resize(context_.byteCapacity);
        // Inputs and control outputs start at their defaults; audio outputs are left to the
        // module.
        if (pin.description.direction == Direction::In || pin.description.type != PinType::Audio)
            writeValue(pin,
                       pin.description.type == PinType::Text
                           ? EventValue::text(pin.description.defaultText)
                           : EventValue(pin.description.defaultNumber()),
                       0, false);
    }
}

// Closes the module only if a record was made and has not already been closed through dispatch.
Gen2Instance::~Gen2Instance() {
    if (record_) record_->dispatcher(record_, REQ_CLOSE, 0, 0, nullptr, 0.0f);
}

intptr_t Gen2Instance::dispatch(int32_t request, int32_t index, int32_t value, void* ptr,
                                float floatValue) {
    // Any request may change the module's state, so the idle flag is cleared first.
    setIdle(false);
    intptr_t result = record_->dispatcher(record_, request, index, value, ptr, floatValue);
    // After a close the record is no longer used, which also keeps the destructor from closing a
    // second time.
    if (request == REQ_CLOSE) record_ = nullptr;
    return result;
}

// Only audio inputs expose a buffer, and every other pin gives nullptr, which the engine treats as
// nothing to copy.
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
    // A pin out of range reports static.
    if (pin < 0 || pin >= pinCount()) return STATUS_STATIC;
    return pins_[pin].outputStatus;
}

void Gen2Instance::setInitialValue(int32_t pin, const Value& value) {
    if (pin < 0 || pin >= pinCount()) return;
    setIdle(false);
    // The value is written outside a block, so text and file-name storage may grow here instead of
    // the value being dropped.
    writeValue(pins_[pin], viewOf(value), 0, false);
}

Value Gen2Instance::inputValue(int32_t pin) const {
    if (pin < 0 || pin >= pinCount()) return 0.0;
    const Pin& p = pins_[pin];
    if (p.description.direction != Direction::In) return 0.0;
    // An audio input's value is the constant it was last set to, not the contents of its buffer.
    if (p.description.type == PinType::Audio) return p.constant.volts;
    return p.variable ? readValue(p) : Value(0.0);
}

// Stores a value into a pin. An audio input takes it as a constant from fromTime on in its buffer,
// and a bound control has it converted into the module's variable. With inBlock set no storage may
// grow: a text or resolved file name that doesn't fit is counted as dropped, and the pin keeps its
// old value.
void Gen2Instance::writeValue(Pin& pin, const EventValue& value, int32_t fromTime, bool inBlock) {
    const PinDescription& d = pin.description;
    if (d.type == PinType::Audio) {
        if (d.direction != Direction::In) return;
        pin.constant.set(pin.buffer.data(), pin.buffer.size(), numberOf(value), fromTime);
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
        char number[64];
        std::string_view text = value.view();
        if (value.kind == EventValue::Kind::Number) {
            // Numbers written to text pins use %f, so 2.5 becomes "2.500000". snprintf returns the
            // untruncated length, hence the clamp to the 63 characters that are actually in the
            // buffer.
            int n = std::snprintf(number, sizeof number, "%f", value.number);
            text = std::string_view(number, static_cast<size_t>(std::clamp(n, 0, 63)));
        }
        // Modules open their files themselves: hand them the name the host's rule gives.
        if (d.filePath && !text.empty()) {
            size_t length = resolveFileName(text, files_, resolved_.data(), resolved_.size());
            // Outside a block, the buffer is grown to twice the base and name lengths plus 16, and
            // the name is resolved again.
            if (length == kNoRoom) {
                if (inBlock) {
                    ++context_.droppedEvents;
                    return;
                }
                resolved_.resize(2 * (files_.base.native().size() + text.size()) + 16);
                length = resolveFileName(text, files_, resolved_.data(), resolved_.size());
            }
            text = std::string_view(resolved_.data(), length);
        }
        // pin.text was reserved to the byte capacity, and a longer text would reallocate, so
        // inside a block it is dropped.
        if (inBlock && text.size() > pin.text.capacity()) {
            ++context_.droppedEvents;
            return;
        }
        // The module reads the host's copy through its variable, and the pointer is set again
        // after every assign in case the storage moved.
        pin.text.assign(text);
        *static_cast<const char**>(pin.variable) = pin.text.c_str();
        break;
    }
    default:
        break;
    }
}

// A text pin yields the module's string, and any other type yields its number.
EventValue Gen2Instance::currentValue(const Pin& pin) const {
    if (pin.description.type == PinType::Text) {
        const char* text = *static_cast<const char* const*>(pin.variable);
        return EventValue::text(text ? std::string_view(text) : std::string_view());
    }
    return numberOf(readValue(pin));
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
        // A null text pointer reads as an empty string.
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

// A queued event wakes the node, and keepEvent keeps it in pending_ with its bytes in
// pendingBytes_ until runBlock sorts it out.
void Gen2Instance::queue(const InputEvent& event) {
    setIdle(false);
    keepEvent(pending_, pendingBytes_, event, context_);
}

void Gen2Instance::addOutput(const OutputEvent& event) {
    keepEvent(outputEvents_, outputBytes_, event, context_);
}

void Gen2Instance::clearRecords() {
    calls_.clear();
    processCalls_.clear();
}

// Opens the module once, on its first block, with the clock at that block's start and frames_ at
// the full block size.
void Gen2Instance::open() {
    if (opened_ || !record_) return;
    outputEvents_.clear();
    outputBytes_.reset();
    clock_ = context_.blockStart;
    frames_ = context_.blockSize;
    dispatch(REQ_OPEN);
    opened_ = true;
}

void Gen2Instance::deliverStatus(int32_t pin, int32_t status, int32_t time) {
    // clock_ is absolute, blockStart plus the event's time, so that HOST_GET_SAMPLE_CLOCK answers
    // with it during the call.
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
    setIdle(false);
    clock_ = context_.blockStart + event.time;
    sleeping_ = false;
    record_->eventEntry(record_->object, &event);
}

// Runs the module from start for count frames, in slices of at most maxRun when that is set, and
// stops once the module asks to sleep. Example: count 100 with maxRun 32 runs slices of 32, 32, 32
// and 4 frames, each with clock_ at its absolute start.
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
    // Without a record the module is closed or was never made, and nothing runs.
    if (!record_) return;
    // open() clears the outputs itself, and later blocks clear them here.
    if (!opened_) {
        open();
    } else {
        outputEvents_.clear();
        outputBytes_.reset();
    }
    frames_ = frames = std::clamp(frames, 0, context_.blockSize);

    // Each pin's constant is settled against blockStart before this block's events touch the
    // buffers.
    for (auto& pin : pins_)
        pin.constant.settle(pin.buffer.data(), pin.buffer.size(), context_.blockStart);

    // This block's events; those later than it keep their bytes in the other arena.
    due_.clear();
    if (firstBlock_) {
        // Every input hears once at time 0 what its source does.
        for (int32_t i = 0; i < pinCount(); ++i)
            if (pins_[i].description.direction == Direction::In)
                due_.push_back({InputEvent::Kind::Status, 0, i, false, 0.0});
        firstBlock_ = false;
    }
    // Events at or past frames are moved into the next block's time, with their bytes copied into
    // the carried arena, so the pending arena can be reused. Example: with 256 frames, an event at
    // 300 waits with time 44, and a negative time is due at 0.
    const bool queued = !pending_.empty();
    if (queued) {
        carried_.clear();
        carriedBytes_.reset();
        for (const auto& e : pending_) {
            if (e.time < frames) {
                due_.push_back(e);
                due_.back().time = std::max(e.time, 0);
            } else {
                InputEvent later = e;
                later.time -= frames;
                keepBytes(later.value, carriedBytes_); // fits: both arenas are the same size
                carried_.push_back(later);
            }
        }
    }
    // By time, then pin, in arrival order otherwise.
    order_.resize(due_.size());
    for (uint32_t i = 0; i < order_.size(); ++i)
        order_[i] = i;
    // The index tiebreak keeps arrival order for events with equal time and pin.
    if (order_.size() > 1)
        std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
            const InputEvent& x = due_[a];
            const InputEvent& y = due_[b];
            if (x.time != y.time) return x.time < y.time;
            return x.pin != y.pin ? x.pin < y.pin : a < b;
        });
    auto event = [this](size_t k) -> const InputEvent& { return due_[order_[k]]; };

    int32_t position = 0;
    size_t e = 0;
    const size_t count = order_.size();
    while (e < count) {
        int32_t time = event(e).time;
        // The module runs up to each event time before the events at that time are applied.
        if (time > position) process(position, time - position);
        position = std::max(position, time);
        // One status per pin and time: values are written first, the last status wins.
        while (e < count && event(e).time == time) {
            int32_t pinIndex = event(e).pin;
            int32_t status = -1;
            for (; e < count && event(e).pin == pinIndex && event(e).time == time; ++e) {
                const InputEvent& ev = event(e);
                // Events for pins that don't exist are skipped and produce no status.
                if (pinIndex < 0 || pinIndex >= pinCount()) continue;
                Pin& pin = pins_[pinIndex];
                if (ev.kind == InputEvent::Kind::Value) {
                    writeValue(pin, ev.value, time, true);
                    pin.streamingIn = false;
                    status = STATUS_ONE_CHANGE;
                } else if (ev.kind == InputEvent::Kind::Ramp) {
                    // Ramps apply only to audio inputs, and for any other pin the event is
                    // ignored.
                    if (pin.description.type != PinType::Audio ||
                        pin.description.direction != Direction::In)
                        continue;
                    pin.constant.ramp(pin.buffer.data(), pin.buffer.size(), ev.rampFrom,
                                      numberOf(ev.value), ev.rampEnd, context_.blockStart, time);
                    pin.streamingIn = true;
                    status = STATUS_STREAMING;
                } else {
                    pin.streamingIn = ev.streaming;
                    status = ev.streaming ? STATUS_STREAMING : STATUS_ONE_CHANGE;
                }
            }
            // status comes from the last applied event in the group, and it stays -1 when every
            // event was skipped, so no status is delivered.
            if (status >= 0) deliverStatus(pinIndex, status, time);
        }
    }
    // Runs the rest of the block after the last event.
    if (position < frames) process(position, frames - position);
    if (queued) {
        // The events of this block are done with; the carried ones wait for the next.
        pending_.swap(carried_);
        // Each arena swaps along with its event list, so the carried events' bytes stay valid.
        std::swap(pendingBytes_, carriedBytes_);
    }
    // The node is idle only when the module sleeps, nothing waits, no output needs forwarding, and
    // no pin constant still needs a refill or is ramping.
    setIdle(sleeping_ && pending_.empty() && outputEvents_.empty() &&
            std::none_of(pins_.begin(), pins_.end(), [](const Pin& pin) {
                return pin.constant.refill || pin.constant.ramping();
            }));
}

// Entry point for the module's calls to the host. The instance is found through the record's
// hostData and the call is answered. When recordCalls is on, the call is logged with the clock,
// and shared table names are logged up to 40 characters.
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
    // ptr carries the absolute sample of the change, which becomes a block time clamped to 0
    // through frames_ - 1. Example: blockStart 1024 and ptr 1030 give time 6.
    case HOST_SET_OUTPUT_STATUS: {
        if (index < 0 || index >= pinCount()) return 0;
        Pin& pin = pins_[index];
        if (pin.description.direction != Direction::Out) return 0;
        pin.outputStatus = value;
        int64_t at = reinterpret_cast<intptr_t>(ptr) - context_.blockStart;
        int32_t time = static_cast<int32_t>(std::clamp<int64_t>(at, 0, std::max(frames_ - 1, 0)));
        // Audio outputs report streaming or not, and bound control outputs report the new value
        // read from the module. Unbound control outputs only update outputStatus.
        if (pin.description.type == PinType::Audio) {
            addOutput({OutputEvent::Kind::Status, time, static_cast<int32_t>(index),
                       value == STATUS_STREAMING, 0.0});
        } else if (pin.variable) {
            // A control output's change: the value sits in the module's variable.
            addOutput({OutputEvent::Kind::Value, time, static_cast<int32_t>(index), false,
                       currentValue(pin)});
        }
        return 0;
    }
    case HOST_GET_SAMPLE_CLOCK:
        return static_cast<intptr_t>(clock_);
    case HOST_GET_PIN_STORAGE:
        // Only pins with a host buffer, which are the audio pins, give storage; any other pin gets
        // 0.
        if (index < 0 || index >= pinCount() || pins_[index].buffer.empty()) return 0;
        return reinterpret_cast<intptr_t>(pins_[index].buffer.data());
    case HOST_GET_BLOCK_START_CLOCK:
        return static_cast<intptr_t>(context_.blockStart);
    case HOST_SLEEP:
        // The process loop stops after the current slice, and runBlock may then mark the node
        // idle.
        sleeping_ = true;
        return 0;
    case HOST_GET_PIN_COUNT:
        return pinCount();
    case HOST_SHARED_TABLE: {
        // index is the address of a float pointer that receives the table's data, and the name is
        // read up to 40 characters. value and floatValue are passed on to the store, and the call
        // answers 1 when the table was created by this request.
        if (!index || !ptr || !context_.store) return 0;
        std::string_view name(static_cast<const char*>(ptr),
                              strnlen(static_cast<const char*>(ptr), 40));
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
