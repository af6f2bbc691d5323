// "transport": the patch's tempo, song position and playing state (host/transport.h).
#include "host/transport.h"

#include <algorithm>

#include "host/source_types.h"

namespace host {

namespace {

// Output pins here are numbered VALUES + i, after the three inputs.
OutputEvent valueAt(int32_t time, int32_t pin, double value) {
    OutputEvent e;
    e.kind = OutputEvent::Kind::Value;
    e.time = time;
    e.pin = pin;
    e.value = value;
    return e;
}

// Tempo and position default to 120 and 0; "playing" must be a JSON boolean and defaults to true.
std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"tempo", "position", "playing"});
    const double tempo = r.number("tempo", 120.0);
    const double position = r.number("position", 0.0);
    bool playing = true;
    if (r.has("playing")) {
        if (!r.member("playing").is_boolean())
            r.fail(r.where() + "/playing", "expected true or false");
        playing = r.member("playing").get<bool>();
    }
    if (!r.context()) return nullptr;
    return std::make_unique<TransportSource>(*r.context(), tempo, position, playing);
}

const bool registered = registerSourceType("transport", make);

} // namespace

// Inputs "Set Tempo", "Set Song Position" and "Set Playing" take pins 0 to 2 and the matching
// outputs pins 3 to 5, so input i drives output VALUES + i.
TransportSource::TransportSource(EngineContext& context, double tempo, double position,
                                 bool playing)
    : SourceNode(context), values_{tempo, position, playing ? 1.0 : 0.0} {
    description_.generation = 0;
    description_.name = "transport";
    const char* names[VALUES] = {"Tempo", "Song Position", "Playing"};
    const PinType types[VALUES] = {PinType::Float, PinType::Float, PinType::Bool};
    for (Direction direction : {Direction::In, Direction::Out})
        for (int32_t i = 0; i < VALUES; ++i) {
            PinDescription p;
            p.name = direction == Direction::In ? std::string("Set ") + names[i] : names[i];
            p.direction = direction;
            p.type = types[i];
            p.rawType = -1;
            description_.pins.push_back(p);
        }
    // queue appends only below this capacity, so the list never grows; later events are counted in
    // droppedEvents.
    pending_.reserve(static_cast<size_t>(context.events()));
}

void TransportSource::setInitialValue(int32_t pin, const Value& value) {
    if (pin >= 0 && pin < VALUES) values_[pin] = numberOf(value);
}

void TransportSource::queue(const InputEvent& event) {
    // Only Value events on the three inputs are kept, converted to a number as they arrive.
    if (event.pin < 0 || event.pin >= VALUES || event.kind != InputEvent::Kind::Value) return;
    if (pending_.size() < pending_.capacity())
        pending_.push_back({event.kind, event.time, event.pin, false, numberOf(event.value)});
    else
        ++context_.droppedEvents;
}

Value TransportSource::inputValue(int32_t pin) const {
    return pin >= 0 && pin < VALUES ? values_[pin] : 0.0;
}

// The first block reports every output's value at frame 0. Queued changes then apply in time
// order, each clamped into the block: with 512 frames, time 600 lands on frame 511 and time -3 on
// frame 0.
void TransportSource::runBlock(int32_t frames) {
    events_.clear();
    if (!started_) {
        for (int32_t i = 0; i < VALUES; ++i)
            emit(valueAt(0, VALUES + i, values_[i]));
        started_ = true;
    }
    sortByTime(pending_);
    for (const InputEvent& e : pending_) {
        values_[e.pin] = numberOf(e.value);
        emit(valueAt(std::clamp(e.time, 0, frames - 1), VALUES + e.pin, values_[e.pin]));
    }
    pending_.clear();
}

} // namespace host
