// A running patch's state as a patch document: the values its inputs and editor pins hold now
// and its shared memory blocks, so that loading the saved patch starts from where this one
// stands. Phases, envelope levels and other inner states of the modules are not kept.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/editors.h"
#include "host/output_file.h"
#include "host/patch.h"
#include "host/shared_state.h"

namespace host {

// A state ready to be written: the patch document's text and, beside it in the file the
// document names, the shared memory blocks.
struct SavedState {
    std::filesystem::path file;
    std::filesystem::path blocksFile;
    std::string document;
    std::vector<uint8_t> blocks;
};

// "saved.json" -> "saved.blocks".
std::filesystem::path blocksFileOf(const std::filesystem::path& file);

// Throws HostError when a state cannot go to `file`: standard output, a file whose blocks file
// would be itself, or either being one of `inputs`.
void refuseStateTarget(const std::filesystem::path& file, const std::vector<InputFile>& inputs);

// Writes the blocks, then the document, each whole or not at all and never over one of
// `inputs`.
void writeSavedState(const SavedState& state, const std::vector<InputFile>& inputs);

class PatchState {
  public:
    // Remembers what every input holds as built: only what changed after is written back.
    explicit PatchState(Patch& patch);

    // The patch's document with the inputs' present values (unconnected, not automated, and
    // changed since the patch was built), every editor's pin values, and `sharedMemory` naming
    // the blocks file. Relative file names are made absolute when `folder`, where the document
    // goes, is not the patch's own.
    PatchDocument document(const PatchEditors* editors, const std::string& sharedMemory,
                           const std::filesystem::path& folder) const;
    std::vector<SavedBlock> blocks() const;
    // Both, to be written at `file`. The patch must stand between blocks.
    SavedState capture(const PatchEditors* editors, const std::filesystem::path& file) const;

  private:
    Patch& patch_;
    std::map<std::pair<int32_t, int32_t>, Value> initial_; // (node, pin) -> value as built
};

} // namespace host
