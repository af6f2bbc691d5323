/*
 * Keeps a registry of source type makers by name, plus JSON readers that check types and throw
 * PatchError with a path such as where/key. Source type files register at static initialisation,
 * so the registry is a function-local static built on first use. SourceReader wraps one source's
 * fields object and path, returning a fallback for absent optional fields. JsonReader checks
 * numbers (finite), text, booleans, voice counts, times and unknown keys. Unknown names get a hint
 * from suggestName, which uses an edit distance that ignores case and counts a swap of
 * neighbouring letters as one edit.
 */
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
    // Registering a name again replaces the earlier maker. The constant true lets the call
    // initialise a namespace-scope bool.
    registry()[name] = make;
    return true;
}

SourceMaker findSourceType(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

std::vector<std::string> sourceTypeNames() {
    std::vector<std::string> names;
    // The std::map yields the names in sorted order.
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
    // The sub-path is where_ + "/" + key, so an error names the exact field.
    return has(key) ? number(fields_[key], where_ + "/" + key) : fallback;
}

std::string SourceReader::text(const char* key, const std::string& fallback) const {
    return has(key) ? text(fields_[key], where_ + "/" + key) : fallback;
}

bool SourceReader::boolean(const char* key, bool fallback) const {
    return has(key) ? boolean(fields_[key], where_ + "/" + key) : fallback;
}

const json& JsonReader::member(const json& object, const char* key,
                               const std::string& where) const {
    // fail throws, so object[key] is reached only when the key is present.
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

bool JsonReader::boolean(const json& value, const std::string& where) const {
    if (!value.is_boolean())
        fail(where, "expected true or false, found " + std::string(value.type_name()));
    return value.get<bool>();
}

void JsonReader::onlyKeys(const json& object, const std::string& where,
                          std::initializer_list<const char*> keys) const {
    // Throws on the first key not in the allowed list, offering the allowed keys as suggestions.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            fail(where + "/" + it.key(),
                 "unknown field \"" + it.key() + "\"" +
                     suggestName(it.key(), std::vector<std::string>(keys.begin(), keys.end())));
}

namespace {

// Edits (insertions, deletions, changes, swaps of neighbours) from `a` to `b`, ignoring case.
size_t editDistance(const std::string& a, const std::string& b) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // d[i][j] is the distance between the first i characters of a and the first j of b.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // An adjacent swap costs one, so "hte" against "the" is 1 rather than 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string suggestName(const std::string& word, const std::vector<std::string>& known) {
    if (known.empty()) return {};
    // Long inputs are nobody's spelling of a short name; keep the table small.
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    // For words over 64 characters, best stays null and the full list is returned.
    if (word.size() <= 64)
        for (const std::string& name : known) {
            size_t distance = editDistance(word, name);
            if (!best || distance < bestDistance) best = &name, bestDistance = distance;
        }
    // A third of the letters may be wrong, at least one and at most three.
    size_t allowed = std::clamp<size_t>(std::max(word.size(), best ? best->size() : 0) / 3, 1, 3);
    if (best && bestDistance <= allowed) return " (did you mean \"" + *best + "\"?)";
    std::string list;
    for (const std::string& name : known)
        list += (list.empty() ? "" : ", ") + name;
    // The list keeps the order of known.
    return " (known: " + list + ")";
}

int32_t JsonReader::voiceCount(const json& value, const std::string& where) const {
    const double n = number(value, where);
    // The negated range test also rejects NaN, and the floor test rejects 2.5.
    if (!(n >= 1 && n <= kMaxVoices) || n != std::floor(n))
        fail(where, "a voice count is a whole number from 1 to " + std::to_string(kMaxVoices));
    return static_cast<int32_t>(n);
}

PatchTime JsonReader::time(const json& value, const std::string& where) const {
    PatchTime t;
    // An object with "sample" is a sample count up to 1e15; any other value must be seconds from 0
    // to 1e7. An object without "sample" fails in number() as "found object".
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
