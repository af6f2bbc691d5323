// Plain data shared by every part of the host layer: pin descriptions, values and the events
// that travel between nodes within a block.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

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

struct InputEvent {
    enum class Kind { Status, Value };
    Kind kind = Kind::Status;
    int32_t time = 0;
    int32_t pin = 0;
    bool streaming = false; // Status
    Value value = 0.0;      // Value
};

struct OutputEvent {
    enum class Kind { Status, Value };
    Kind kind = Kind::Status;
    int32_t time = 0;
    int32_t pin = 0;
    bool streaming = false;
    Value value = 0.0;
};

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace host
