// The host's shared memory blocks as saved beside a patch: a compact binary file that a saved
// patch names and that is restored before any module opens.
//
// Layout, every number little-endian: the 8 bytes "ZEMOSHM1", a 32-bit block count, then for
// each block a 32-bit name length, the name's UTF-8 bytes, a 32-bit element count and that many
// 32-bit elements, kept bit for bit (a block may hold integers, as the sequencer's control
// block does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/output_file.h"

namespace host {

struct SavedBlock {
    std::string name;
    std::vector<float> data;

    bool operator==(const SavedBlock& other) const;
};

std::vector<uint8_t> encodeSharedBlocks(const std::vector<SavedBlock>& blocks);
// Throws HostError naming `file`, the byte offset of the fault and what is wrong: a foreign or
// truncated file, a name or size out of bounds, a name twice, bytes after the last block.
std::vector<SavedBlock> decodeSharedBlocks(std::span<const uint8_t> bytes, const std::string& file);

// Writes the file as host::OutputFile does: never over one of `inputs`, whole or not at all.
void saveSharedBlocks(const std::filesystem::path& file, const std::vector<SavedBlock>& blocks,
                      const std::vector<InputFile>& inputs = {});
std::vector<SavedBlock> loadSharedBlocks(const std::filesystem::path& file);

} // namespace host
