/*
 * Helpers for pin and value types: pin type names, enum lists and defaults parsed from pin text,
 * and conversions between Value, which owns a number, text or bytes, and EventValue, which only
 * points at bytes it does not own. keepBytes copies such a view into a ByteArena so it no longer
 * depends on where it came from.
 */
#include "host/types.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace host {

const char* pinTypeName(PinType type) {
    switch (type) {
    case PinType::Enum:
        return "enum";
    case PinType::Text:
        return "text";
    case PinType::Bool:
        return "bool";
    case PinType::Audio:
        return "audio";
    case PinType::Float:
        return "float";
    case PinType::Int:
        return "int";
    case PinType::Midi:
        return "midi";
    case PinType::Blob:
        return "blob";
    default:
        return "unknown";
    }
}

// Text, blob, enum and the other non-stream types all count as control pins.
bool isControl(PinType type) {
    return type != PinType::Audio && type != PinType::Midi && type != PinType::Unknown;
}

static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// "Low=0, High=5" gives captions "Low" and "High" with values 0 and 5. rfind makes "a=b=3" the
// caption "a=b", a value atoi cannot read becomes 0, and entries without '=' are skipped.
std::vector<EnumItem> PinDescription::enumItems() const {
    std::vector<EnumItem> items;
    if (listText.find('=') == std::string::npos) return items;
    std::stringstream list(listText);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        size_t eq = entry.rfind('=');
        if (eq == std::string::npos) continue;
        EnumItem item;
        item.caption = trim(entry.substr(0, eq));
        item.value = std::atoi(entry.c_str() + eq + 1);
        items.push_back(item);
    }
    return items;
}

// A number wins first, so "2.5" gives 2.5; else the whole text must match a caption, so "High"
// with "Low=0, High=5" gives 5; otherwise 0.
double PinDescription::defaultNumber() const {
    const char* text = defaultText.c_str();
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end != text) return v;
    for (const auto& item : enumItems())
        if (item.caption == defaultText) return item.value;
    return 0.0;
}

int32_t ModuleDescription::findPin(const std::string& pinName) const {
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].name == pinName) return static_cast<int32_t>(i);
    return -1;
}

EventValue EventValue::text(std::string_view text) {
    EventValue v;
    v.kind = Kind::Text;
    v.data = reinterpret_cast<const uint8_t*>(text.data());
    v.size = static_cast<uint32_t>(text.size());
    return v;
}

EventValue EventValue::bytes(const void* data, size_t size) {
    EventValue v;
    v.kind = Kind::Bytes;
    v.data = static_cast<const uint8_t*>(data);
    v.size = static_cast<uint32_t>(size);
    return v;
}

// The view points into value, so it lasts only while value is alive and unchanged.
EventValue viewOf(const Value& value) {
    if (const double* d = std::get_if<double>(&value)) return *d;
    if (const std::string* s = std::get_if<std::string>(&value)) return EventValue::text(*s);
    const auto& bytes = std::get<std::vector<uint8_t>>(value);
    return EventValue::bytes(bytes.data(), bytes.size());
}

Value toValue(const EventValue& value) {
    switch (value.kind) {
    case EventValue::Kind::Text:
        return std::string(value.view());
    case EventValue::Kind::Bytes:
        return std::vector<uint8_t>(value.data, value.data + value.size);
    default:
        return value.number;
    }
}

// Text is read through a 64-byte buffer, so at most 63 characters count; unreadable text and bytes
// give 0.
double numberOf(const EventValue& value) {
    if (value.kind == EventValue::Kind::Number) return value.number;
    if (value.kind == EventValue::Kind::Bytes) return 0.0;
    char text[64];
    size_t n = std::min<size_t>(value.size, sizeof text - 1);
    std::memcpy(text, value.data, n);
    text[n] = '\0';
    return std::strtod(text, nullptr);
}

// Numbers need no storage; if the arena returns null, value still points at the old bytes.
bool keepBytes(EventValue& value, ByteArena& arena) {
    if (value.kind == EventValue::Kind::Number) return true;
    const uint8_t* kept = arena.store(value.data, value.size);
    if (!kept) return false;
    value.data = kept;
    return true;
}

// strtod reads a leading number, so "3.5V" gives 3.5.
double numberOf(const Value& value) {
    if (const double* d = std::get_if<double>(&value)) return *d;
    if (const std::string* s = std::get_if<std::string>(&value))
        return std::strtod(s->c_str(), nullptr);
    return 0.0;
}

// limit counts bytes of name, not of output: "ab\ncd" with limit 3 gives "ab\x0a... (5 bytes)".
std::string printableName(const std::string& name, size_t limit) {
    std::string out;
    size_t shown = 0;
    for (char c : name) {
        if (shown == limit) break;
        auto u = static_cast<unsigned char>(c);
        if (u == 0) {
            out += "\\0";
        } else if (u < 0x20 || u == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            out += code;
        } else {
            out += c;
        }
        ++shown;
    }
    if (shown < name.size()) out += "... (" + std::to_string(name.size()) + " bytes)";
    return out;
}

} // namespace host
