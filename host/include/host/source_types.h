// The built-in source types a patch can name. Each type lives in a file of its own under
// host/src/source_types/ and registers itself there: adding a type touches nothing else.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/node.h"

namespace host {

// What to add to "unknown ..." about `word`: " (did you mean \"x\"?)" naming the nearest of
// `known` when one is close, else " (known: a, b, c)", or nothing when `known` is empty.
std::string suggestName(const std::string& word, const std::vector<std::string>& known);

// Reads JSON values of a patch file; every fault throws a PatchError with the file and the
// JSON path of the value.
class JsonReader {
  public:
    explicit JsonReader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& where, const std::string& message) const;
    const std::string& file() const { return file_; }
    const nlohmann::json& member(const nlohmann::json& object, const char* key,
                                 const std::string& where) const; // fails when missing
    double number(const nlohmann::json& value, const std::string& where) const; // finite
    std::string text(const nlohmann::json& value, const std::string& where) const;
    bool boolean(const nlohmann::json& value, const std::string& where) const;
    // Fails at the first member of `object` not among `keys`, suggesting the nearest of them.
    void onlyKeys(const nlohmann::json& object, const std::string& where,
                  std::initializer_list<const char*> keys) const;
    // A number of voices: a whole number from 1 to kMaxVoices.
    int32_t voiceCount(const nlohmann::json& value, const std::string& where) const;
    // Seconds, or {"sample": n}.
    PatchTime time(const nlohmann::json& value, const std::string& where) const;

  private:
    std::string file_;
};

// The fields of one source entry as its type reads them.
class SourceReader : public JsonReader {
  public:
    // `context` is null while a patch is only read: the type checks its fields and makes nothing.
    SourceReader(const nlohmann::json& fields, std::string where, std::string file,
                 double sampleRate, EngineContext* context);

    const std::string& where() const { return where_; } // "/sources/3"
    EngineContext* context() const { return context_; }
    double sampleRate() const { return sampleRate_; }

    bool has(const char* key) const { return fields_.contains(key); }
    // Fails at the first field not among `keys` ("id" and "type" are not fields).
    void onlyFields(std::initializer_list<const char*> keys) const;
    const nlohmann::json& member(const char* key) const; // fails when missing
    double number(const char* key, double fallback) const;
    std::string text(const char* key, const std::string& fallback) const;
    bool boolean(const char* key, bool fallback) const;

    // Values anywhere inside the fields, located at `where`.
    using JsonReader::boolean;
    using JsonReader::member;
    using JsonReader::number;
    using JsonReader::text;
    // Seconds, or {"sample": n}, as a sample clock at the patch's rate.
    int64_t sampleTime(const nlohmann::json& value, const std::string& where) const {
        return time(value, where).sampleAt(sampleRate_);
    }

  private:
    const nlohmann::json& fields_;
    std::string where_;
    double sampleRate_;
    EngineContext* context_;
};

// Reads a source entry's fields and, when the reader has a context, makes its node.
using SourceMaker = std::unique_ptr<Node> (*)(SourceReader& reader);

// Makes a type known by name. Returns true, so that a type's file registers it with
// `const bool registered = registerSourceType(...)`.
bool registerSourceType(const std::string& name, SourceMaker make);
// Null for an unknown type.
SourceMaker findSourceType(const std::string& name);
std::vector<std::string> sourceTypeNames(); // sorted

} // namespace host
