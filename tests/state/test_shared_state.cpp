// The shared memory file saved beside a patch: what is written reads back bit for bit, and a
// damaged file is refused with the place and the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "host/shared_state.h"
#include "host/types.h"

using host::SavedBlock;

namespace {

// Six int16 values fill the three floats of b's data, so its bits need not be ordinary numbers.
std::vector<SavedBlock> someBlocks() {
    SavedBlock a{"SEQ-CV", {0.5f, -1.0f, std::numeric_limits<float>::infinity(), 0.0f}};
    SavedBlock b{"SEQ-CTRL", std::vector<float>(3)};
    const int16_t entries[6] = {1, -1, 16, 0, 32767, -32768}; // integers in a float block
    std::memcpy(b.data.data(), entries, sizeof entries);
    SavedBlock c{"empty", {}};
    uint32_t nanBits = 0x7FC01234; // a NaN with a payload
    SavedBlock d{"Shaper_Exp", {0.0f}};
    std::memcpy(d.data.data(), &nanBits, 4);
    return {a, b, c, d};
}

// Returns an empty string when decoding succeeds, which then fails the prefix check.
std::string errorOf(const std::vector<uint8_t>& bytes) {
    try {
        host::decodeSharedBlocks(bytes, "state.bin");
    } catch (const host::HostError& e) {
        return e.what();
    }
    return "";
}

// Appends v little-endian, lowest byte first.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

TEST(SharedState, WrittenBlocksReadBackBitForBit) {
    const auto blocks = someBlocks();
    const auto bytes = host::encodeSharedBlocks(blocks);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZEMOSHM1");
    // 12 header bytes: 8 of magic and a 4-byte block count. Then each block has a 4-byte name
    // length, the name, a 4-byte element count and 4 bytes per float, so "SEQ-CV" adds 4 + 6 + 4 +
    // 16 = 30.
    EXPECT_EQ(bytes.size(),
              12u + (4 + 6 + 4 + 16) + (4 + 8 + 4 + 12) + (4 + 5 + 4) + (4 + 10 + 4 + 4));
    EXPECT_EQ(host::decodeSharedBlocks(bytes, "x"), blocks);

    // The process id keeps concurrent runs apart.
    const auto file = std::filesystem::temp_directory_path() /
                      ("zemo-state-" + std::to_string(getpid()) + ".bin");
    host::saveSharedBlocks(file, blocks);
    EXPECT_EQ(host::loadSharedBlocks(file), blocks);
    // No temporary left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind("." + file.filename().string(), 0), 0u);
    // Never over a file the run reads; and under a regular file no folder can be made.
    EXPECT_THROW(host::saveSharedBlocks(file, {}, {{file, "the patch"}}), host::HostError);
    EXPECT_EQ(host::loadSharedBlocks(file), blocks);
    EXPECT_THROW(host::saveSharedBlocks(file / "state.bin", blocks), host::HostError);
    std::filesystem::remove(file);
    EXPECT_THROW(host::loadSharedBlocks(file), host::HostError);
}

TEST(SharedState, DamagedFilesAreRefusedWithThePlace) {
    const auto good = host::encodeSharedBlocks(someBlocks());
    auto truncated = good;
    truncated.resize(good.size() - 3);
    auto trailing = good;
    trailing.push_back(0);
    auto foreign = good;
    foreign[0] = 'X';
    // Each "a" block takes 4 + 1 + 4 = 9 bytes from byte 12, so the second starts at 21, the byte
    // its message names.
    std::vector<uint8_t> twice(good.begin(), good.begin() + 8);
    put32(twice, 2);
    for (int k = 0; k < 2; ++k) {
        put32(twice, 1);
        twice.push_back('a');
        put32(twice, 0);
    }
    // The count 0xFFFFFFFF starts at byte 8 + 4 + 4 + 1 = 17.
    std::vector<uint8_t> huge(good.begin(), good.begin() + 8);
    put32(huge, 1);
    put32(huge, 1);
    huge.push_back('a');
    put32(huge, 0xFFFFFFFF);
    std::vector<uint8_t> noName(good.begin(), good.begin() + 8);
    put32(noName, 1);
    put32(noName, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The good file is 105 bytes and its last block starts at 83; cut to 102, the error names byte
    // 101, where the last float starts.
    const Case cases[] = {
        {"truncated", truncated, "state.bin: byte 101: the file ends inside block 3"},
        {"trailing", trailing, "state.bin: byte 105: bytes after the last block"},
        {"foreign", foreign, "state.bin: not a shared memory file"},
        {"empty", {}, "state.bin: byte 0: the file ends inside its header"},
        {"a name twice", twice, "state.bin: byte 21: block 1: \"a\" twice"},
        {"too many elements", huge, "state.bin: byte 17: block 0: 4294967295 elements"},
        {"no name", noName, "state.bin: byte 12: block 0: a name of 0 bytes"},
    };
    // rfind(message, 0) == 0 checks that the error begins with the message.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.bytes).rfind(c.message, 0), 0u) << c.what << ": " << errorOf(c.bytes);
}
