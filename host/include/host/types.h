// Plain data shared by every part of the host layer: pin descriptions, values and the events
// that travel between nodes within a block.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <vector>

#include "host/byte_arena.h"

namespace host {

enum class Direction { In, Out };
enum class PinType { Enum, Text, Bool, Audio, Float, Int, Midi, Blob, Unknown };

const char* pinTypeName(PinType type);
bool isControl(PinType type);

struct EnumItem {
    std::string caption;
    int32_t value = 0;
};

struct PinDescription {
    std::string name;
    Direction direction = Direction::In;
    PinType type = PinType::Unknown;
    int32_t rawType = 0; // the datatype code of the library's own interface
    std::string defaultText;
    std::string listText;
    int32_t flags = 0;     // generation 2: the flags the module describes
    bool filePath = false; // a text naming a file the module opens itself
    bool bound = false;    // generation 2: the module bound a variable to it

    // "off=0,on=1" style enumeration lists; empty for ranges and everything else.
    std::vector<EnumItem> enumItems() const;
    // Numeric default (volts for audio pins); 0 when the text is not a number.
    double defaultNumber() const;
};

struct ModuleDescription {
    int generation = 2;
    std::string name;
    std::string id;
    std::string about;
    std::vector<PinDescription> pins;

    // Index of the pin named `name`, or -1.
    int32_t findPin(const std::string& name) const;
};

// A control value: a number (enum, int, bool, float; volts for audio constants), a text, or
// bytes (blobs, MIDI messages).
using Value = std::variant<double, std::string, std::vector<uint8_t>>;

double numberOf(const Value& value);

// A value as it travels within a block: a number, or bytes (a text in UTF-8, a blob, a MIDI
// message) that stay where the sender keeps them until the receiver has copied them. Copying
// one never allocates.
struct EventValue {
    enum class Kind : uint8_t { Number, Text, Bytes };
    Kind kind = Kind::Number;
    double number = 0.0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    EventValue() = default;
    EventValue(double n) : number(n) {} // NOLINT: numbers read as values
    static EventValue text(std::string_view text);
    static EventValue bytes(const void* data, size_t size);
    std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Borrows the storage of `value`, which must outlive the result.
EventValue viewOf(const Value& value);
// A copy that owns its bytes (allocates).
Value toValue(const EventValue& value);
// The number, or a text's leading number, else 0.
double numberOf(const EventValue& value);

struct InputEvent {
    // Ramp (unconnected audio inputs): from `time` on the input streams, moving in a straight
    // line from `rampFrom` volts towards `value` volts, which it would reach at the absolute
    // sample `rampEnd`; a Value at `rampEnd` ends it. A NaN `rampFrom` starts where the input
    // stands.
    enum class Kind { Status, Value, Ramp };
    Kind kind = Kind::Status;
    int32_t time = 0;
    int32_t pin = 0;
    bool streaming = false; // Status
    EventValue value = 0.0; // Value, Ramp
    double rampFrom = 0.0;
    int64_t rampEnd = 0;
};

struct OutputEvent {
    enum class Kind { Status, Value };
    Kind kind = Kind::Status;
    int32_t time = 0;
    int32_t pin = 0;
    bool streaming = false;
    EventValue value = 0.0;
};

// Sorts events (anything with a `time`) by time, keeping the order of equal times, in place: a
// block never allocates. Events arrive nearly in order, so the insertion sort has little to do.
template <class Event> void sortByTime(std::vector<Event>& events) {
    for (size_t i = 1; i < events.size(); ++i) {
        Event e = events[i];
        size_t j = i;
        for (; j > 0 && e.time < events[j - 1].time; --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
}

// Copies the bytes of an event's value into `arena` (numbers pass as they are). False, with
// the value left alone, when they do not fit.
bool keepBytes(EventValue& value, ByteArena& arena);

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A name from outside (a file, a library) fit for a message: control bytes and NUL shown
// escaped, and a long one cut, saying how long it was.
std::string printableName(const std::string& name, size_t limit = 160);

} // namespace host
