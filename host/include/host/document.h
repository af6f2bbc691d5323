// A patch as plain data: what a patch file says, before any library is loaded. Read from JSON
// with every fault located, written back to JSON (reading what was written gives an equal
// document), and built into a running engine by buildPatch (host/patch.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace host {

// The newest patch format version this host reads; a file without "version" is version 1.
constexpr int kPatchVersion = 1;

// The most voices a converter or a voice chain has.
constexpr int kMaxVoices = 128;

// A pin value as a patch writes it: a number (volts for audio), true or false, or a text (an
// enumeration caption, a note name, a text pin's text). Resolved against the pin's
// description when the patch is built.
using WrittenValue = std::variant<double, bool, std::string>;

// An editor pin's value as a patch keeps it: a number (int and float pins), a text, or a blob's
// bytes (written {"blob": "<base64>"}).
using EditorValue = std::variant<double, std::string, std::vector<uint8_t>>;

// A time as a patch writes it: seconds, or an exact sample ({"sample": n}).
struct PatchTime {
    double value = 0.0;
    bool inSamples = false;

    int64_t sampleAt(double sampleRate) const;
    bool operator==(const PatchTime&) const = default;
};

struct ModuleEntry {
    std::string id;
    std::string library;   // a name in the plug-in folder, or a path
    std::string classId;   // generation 3: the class ("class"); empty for the only one
    int32_t extraPins = 0; // generation 2: pins beyond the described ones
    std::vector<std::pair<std::string, WrittenValue>> pins; // input (name or index) -> value
    // Generation 3: the values of its editor's pins (by name), stored with the patch.
    std::vector<std::pair<std::string, EditorValue>> editor;

    bool operator==(const ModuleEntry&) const = default;
};

// A built-in source: its type's own fields stay as JSON, read by the type (host/source_types.h).
struct SourceEntry {
    std::string id;
    std::string type;
    nlohmann::json fields = nlohmann::json::object(); // every field but "id" and "type"

    bool operator==(const SourceEntry&) const = default;
};

struct ConnectionEntry {
    std::string from; // "module.Pin"
    std::string to;

    bool operator==(const ConnectionEntry&) const = default;
};

// A value an input takes at a time; a ramp moves there in a straight line from the point
// before it (audio inputs only).
struct AutomationPoint {
    PatchTime time;
    WrittenValue value;
    bool ramp = false;
    bool named = false; // written as {"at", "value"}: where its faults are located

    bool operator==(const AutomationPoint&) const = default;
};

struct AutomationEntry {
    std::string pin; // "module.Pin"
    std::vector<AutomationPoint> points;

    bool operator==(const AutomationEntry&) const = default;
};

// Modules instantiated once per voice. Connections between the chain's modules join the
// copies of one voice; a connection from the chain's `source` (a "midi-voices" source) by a
// plain output name ("keys.Pitch") feeds each copy from its own voice, and the copies' inputs
// named "Voice", "Voice Gate" and "Voice Active" that nothing connects hear their voice's
// activity. Inputs fed from outside the chain feed every copy; outputs leaving it are the
// sum of the copies.
struct VoiceChainEntry {
    int32_t voices = 1;
    std::string source;               // a "midi-voices" source with as many voices; or empty
    std::vector<std::string> modules; // module ids

    bool operator==(const VoiceChainEntry&) const = default;
};

// A MIDI control change that sets an input while a patch plays live: its value 0 to 127 spread
// over min..max (volts for audio inputs), from one channel (1 to 16) or any (0).
struct MidiMapEntry {
    int32_t cc = 0;
    int32_t channel = 0;
    std::string pin; // "module.Pin"
    double min = 0.0;
    double max = 10.0;

    bool operator==(const MidiMapEntry&) const = default;
};

// Sources, modules, connections and automation keep their file order: a fault is reported at
// "/modules/2/..." from an entry's index.
struct PatchDocument {
    int version = kPatchVersion;
    std::string comment;
    double sampleRate = 44100.0;
    int32_t blockSize = 256;
    double seconds = 10.0;
    std::vector<SourceEntry> sources;
    std::vector<ModuleEntry> modules;
    std::vector<VoiceChainEntry> voiceChains;
    std::vector<ConnectionEntry> connections;
    std::vector<AutomationEntry> automation;
    std::vector<std::string> outputs; // "module.Pin", one channel each
    std::vector<MidiMapEntry> midiMap;
    // The host's shared memory blocks saved with the patch: a file (relative to the patch's
    // folder) restored before any module opens; empty for none.
    std::string sharedMemory;

    bool operator==(const PatchDocument&) const = default;
};

// Throws PatchError naming the file, the JSON path of the fault (or the byte offset of a
// syntax error) and what is wrong. Checks everything that needs no library: the settings,
// each entry's shape, ids, source fields and times.
PatchDocument readPatchDocument(const std::string& text, const std::filesystem::path& file);
PatchDocument loadPatchDocument(const std::filesystem::path& file);

// Base64 (RFC 4648, with padding) of the bytes, and back; nullopt for text that is not base64.
std::string encodeBase64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

nlohmann::json patchDocumentJson(const PatchDocument& document);
// The document as patch file text.
std::string writePatchDocument(const PatchDocument& document);

} // namespace host
