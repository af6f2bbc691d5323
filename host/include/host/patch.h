// A patch built from its document (host/document.h): the engine with its nodes, which node each
// id names and which outputs are heard.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/catalog.h"
#include "host/document.h"
#include "host/engine.h"

namespace host {

// What is wrong with a patch and where: the file, the JSON path of the field (or the byte
// offset of a syntax error) and a message.
class PatchError : public HostError {
  public:
    PatchError(const std::string& file, const std::string& where, const std::string& message);
    const std::string& where() const { return where_; }

  private:
    std::string where_;
};

struct PatchOptions {
    std::filesystem::path pluginDir;  // where library names are looked up
    std::optional<double> sampleRate; // override the patch's
    std::optional<int32_t> blockSize; // override the patch's
    Catalog* catalog = nullptr;       // libraries opened already (else the patch opens its own)
    // Why a module would not read an existing file named in a file-name pin whose file type
    // (the description's extension) is `type`, or empty; reported as a warning.
    std::function<std::string(const std::filesystem::path& file, const std::string& type)>
        checkFile;
    // A MIDI file for the patch's "midi-file" source, in place of the file it names.
    std::filesystem::path midiFile;
};

struct PatchOutput {
    std::string name; // "amp.Out"
    int32_t node = 0;
    int32_t pin = 0;
};

// A control change that sets an input while the patch plays live (the document's midiMap).
struct MidiMapping {
    int32_t cc = 0;
    int32_t channel = 0; // 1 to 16, or 0 for any
    int32_t node = 0;
    int32_t pin = 0;
    double min = 0.0;
    double max = 10.0;
    bool whole = false; // the pin takes whole numbers: the value is rounded

    double valueAt(int32_t cc7) const;
};

class Patch {
  public:
    std::filesystem::path file;
    PatchDocument document; // what it was built from
    double sampleRate = 44100.0;
    int32_t blockSize = 256;
    double seconds = 10.0;
    std::vector<PatchOutput> outputs;
    std::map<std::string, int32_t> nodes; // id -> engine node (a voice chain's: the first voice)
    std::map<std::string, std::vector<int32_t>> voiceNodes; // voice chain module id -> per voice
    std::vector<MidiMapping> midiMap;
    std::set<std::pair<int32_t, int32_t>> driven; // (node, input) a connection or automation sets
    std::vector<std::string> warnings;

    Engine& engine() { return *engine_; }
    SharedStore& store() { return store_; }
    Catalog& catalog() { return *catalog_; }
    int32_t node(const std::string& id) const;

  private:
    friend std::unique_ptr<Patch> buildPatch(const PatchDocument&, const std::filesystem::path&,
                                             const PatchOptions&);
    std::unique_ptr<Catalog> ownCatalog_;
    Catalog* catalog_ = nullptr;
    SharedStore store_;
    std::unique_ptr<Engine> engine_;
};

// The one way from a document to a running engine. `file` locates faults and relative file
// names (the patch's folder). Throws PatchError: the file, the JSON path of the entry at fault
// and what is wrong (a library that cannot be loaded, an unknown pin, a value the pin does not
// take, a connection that does not fit); builds nothing that outlives the failure.
std::unique_ptr<Patch> buildPatch(const PatchDocument& document, const std::filesystem::path& file,
                                  const PatchOptions& options);
// readPatchDocument (or loadPatchDocument) and buildPatch.
std::unique_ptr<Patch> loadPatch(const std::filesystem::path& file, const PatchOptions& options);
std::unique_ptr<Patch> parsePatch(const std::string& text, const std::filesystem::path& file,
                                  const PatchOptions& options);

// An input named "module.Pin" and a value as a patch writes it, checked as automation is.
struct PinValue {
    int32_t node = 0;
    int32_t pin = 0;
    Value value;
};
// Throws PatchError (located at `where`) when there is no such input, a connection feeds it, or
// it does not take the value.
PinValue resolveInputValue(Patch& patch, const std::string& pin, const WrittenValue& value,
                           const std::string& where = {});

// Pitch in volts from a note name ("A4" = 5 V, "C#3", "Eb5") or a number.
std::optional<double> noteVolts(const std::string& name);

} // namespace host
