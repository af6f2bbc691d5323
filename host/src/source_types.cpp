#include "host/source_types.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "host/patch.h"

namespace host {

using nlohmann::json;

namespace {

std::map<std::string, SourceMaker>& registry() {
    static std::map<std::string, SourceMaker> types;
    return types;
}

} // namespace

bool registerSourceType(const std::string& name, SourceMaker make) {
    registry()[name] = make;
    return true;
}

SourceMaker findSourceType(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

std::vector<std::string> sourceTypeNames() {
    std::vector<std::string> names;
    for (const auto& [name, make] : registry())
        names.push_back(name);
    return names;
}

void JsonReader::fail(const std::string& where, const std::string& message) const {
    throw PatchError(file_, where, message);
}

SourceReader::SourceReader(const json& fields, std::string where, std::string file,
                           double sampleRate, EngineContext* context)
    : JsonReader(std::move(file)), fields_(fields), where_(std::move(where)),
      sampleRate_(sampleRate), context_(context) {}

const json& SourceReader::member(const char* key) const {
    return member(fields_, key, where_);
}

void SourceReader::onlyFields(std::initializer_list<const char*> keys) const {
    onlyKeys(fields_, where_, keys);
}

double SourceReader::number(const char* key, double fallback) const {
    return has(key) ? number(fields_[key], where_ + "/" + key) : fallback;
}

std::string SourceReader::text(const char* key, const std::string& fallback) const {
    return has(key) ? text(fields_[key], where_ + "/" + key) : fallback;
}

const json& JsonReader::member(const json& object, const char* key,
                               const std::string& where) const {
    if (!object.contains(key)) fail(where, std::string("missing field \"") + key + "\"");
    return object[key];
}

double JsonReader::number(const json& value, const std::string& where) const {
    if (!value.is_number())
        fail(where, "expected a number, found " + std::string(value.type_name()));
    double v = value.get<double>();
    if (!std::isfinite(v)) fail(where, "expected a finite number");
    return v;
}

std::string JsonReader::text(const json& value, const std::string& where) const {
    if (!value.is_string()) fail(where, "expected a text, found " + std::string(value.type_name()));
    return value.get<std::string>();
}

void JsonReader::onlyKeys(const json& object, const std::string& where,
                          std::initializer_list<const char*> keys) const {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            fail(where + "/" + it.key(), "unknown field");
}

int32_t JsonReader::voiceCount(const json& value, const std::string& where) const {
    const double n = number(value, where);
    if (!(n >= 1 && n <= kMaxVoices) || n != std::floor(n))
        fail(where, "a voice count is a whole number from 1 to " + std::to_string(kMaxVoices));
    return static_cast<int32_t>(n);
}

PatchTime JsonReader::time(const json& value, const std::string& where) const {
    PatchTime t;
    if (value.is_object() && value.contains("sample")) {
        t.value = number(value["sample"], where + "/sample");
        t.inSamples = true;
        if (t.value < 0 || t.value > 1e15) fail(where, "sample time out of range");
        return t;
    }
    t.value = number(value, where);
    if (t.value < 0 || t.value > 1e7) fail(where, "time must be between 0 and 1e7 seconds");
    return t;
}

} // namespace host
