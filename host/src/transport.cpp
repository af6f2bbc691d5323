/*
 * Defines a TransportSource that takes no engine context, with the same three "Set ..." inputs and
 * three outputs, and every output reported at frame 0 on the first block. queue keeps each Value
 * event for pins 0 to 2 with no capacity limit, converting it only when applied. runBlock applies
 * them in time order, appending straight to events_.
 */
#include "host/transport.h"

#include <algorithm>

namespace host {

// static keeps this helper private to this file.
static OutputEvent valueAt(int32_t time, int32_t pin, double value) {
    OutputEvent e;
    e.kind = OutputEvent::Kind::Value;
    e.time = time;
    e.pin = pin;
    e.value = value;
    return e;
}

TransportSource::TransportSource(double tempo, double position, bool playing)
    : values_{tempo, position, playing ? 1.0 : 0.0} {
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
}

void TransportSource::setInitialValue(int32_t pin, const Value& value) {
    if (pin >= 0 && pin < VALUES) values_[pin] = numberOf(value);
}

void TransportSource::queue(const InputEvent& event) {
    if (event.pin >= 0 && event.pin < VALUES && event.kind == InputEvent::Kind::Value)
        pending_.push_back(event);
}

void TransportSource::runBlock(int32_t frames) {
    events_.clear();
    if (!started_) {
        for (int32_t i = 0; i < VALUES; ++i)
            events_.push_back(valueAt(0, VALUES + i, values_[i]));
        started_ = true;
    }
    // Equal times keep their arrival order, so the last event queued at a frame leaves its value
    // in values_; times are clamped into the block.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.time < b.time; });
    for (const InputEvent& e : pending_) {
        values_[e.pin] = numberOf(e.value);
        events_.push_back(
            valueAt(std::clamp(e.time, 0, frames - 1), VALUES + e.pin, values_[e.pin]));
    }
    pending_.clear();
}

} // namespace host
