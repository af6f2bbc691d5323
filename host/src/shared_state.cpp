/*
 * Saves and loads named float blocks in a binary file. The layout is an eight-byte magic, a block
 * count, then for each block a name length, the name bytes, an element count and the elements.
 * Every integer and float bit pattern is stored as four little-endian bytes. encodeSharedBlocks
 * and decodeSharedBlocks mirror each other. Decoding goes through Reader, which tracks a byte
 * offset and throws HostError naming the file and offset on truncation, over-limit counts, bad
 * name lengths, duplicate names or trailing bytes. saveSharedBlocks encodes fully before opening
 * OutputFile; loadSharedBlocks reads the whole file before decoding.
 */
#include "host/shared_state.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "host/output_file.h"
#include "host/types.h"

namespace host {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'M', 'O', 'S', 'H', 'M', '1'};
// Only decodeSharedBlocks checks this limit and the two below.
constexpr uint32_t kMaxBlocks = 4096;
constexpr uint32_t kMaxName = 1024;
// 16777216 elements, that is 64 MiB of float data in one block.
constexpr uint32_t kMaxElements = 1u << 24;

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Holds a reference to the file name, so the string must outlive the Reader.
class Reader {
  public:
    Reader(std::span<const uint8_t> bytes, const std::string& file) : bytes_(bytes), file_(file) {}

    // The fault at a byte offset (by default where reading stands).
    [[noreturn]] void fail(const std::string& message, size_t at) const {
        throw HostError(file_ + ": byte " + std::to_string(at) + ": " + message);
    }
    [[noreturn]] void fail(const std::string& message) const { fail(message, at_); }
    void need(size_t n, const char* what) const {
        // Written as a subtraction so that a huge n cannot wrap at_ + n; at_ never passes the end,
        // so the subtraction itself cannot wrap.
        if (bytes_.size() - at_ < n) fail(std::string("the file ends inside ") + what);
    }
    uint32_t get32(const char* what) {
        need(4, what);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(bytes_[at_ + static_cast<size_t>(i)]) << (8 * i);
        at_ += 4;
        return v;
    }
    std::span<const uint8_t> take(size_t n, const char* what) {
        need(n, what);
        auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    size_t at() const { return at_; }
    bool done() const { return at_ == bytes_.size(); }

  private:
    std::span<const uint8_t> bytes_;
    const std::string& file_;
    size_t at_ = 0;
};

} // namespace

// Compares bit patterns, so two NaNs with equal bits match while 0.0 and -0.0 do not. The empty
// check keeps memcmp away from the data pointers of empty vectors.
bool SavedBlock::operator==(const SavedBlock& other) const {
    return name == other.name && data.size() == other.data.size() &&
           (data.empty() || std::memcmp(data.data(), other.data.data(), data.size() * 4) == 0);
}

// A block named "ab" holding 3 floats takes 4 + 2 + 4 + 12 = 22 bytes after the 12-byte header, 34
// bytes in all.
std::vector<uint8_t> encodeSharedBlocks(const std::vector<SavedBlock>& blocks) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, static_cast<uint32_t>(blocks.size()));
    for (const SavedBlock& b : blocks) {
        put32(out, static_cast<uint32_t>(b.name.size()));
        out.insert(out.end(), b.name.begin(), b.name.end());
        put32(out, static_cast<uint32_t>(b.data.size()));
        for (float x : b.data) {
            uint32_t bits = 0;
            std::memcpy(&bits, &x, 4);
            put32(out, bits);
        }
    }
    return out;
}

std::vector<SavedBlock> decodeSharedBlocks(std::span<const uint8_t> bytes,
                                           const std::string& file) {
    Reader in(bytes, file);
    // A file shorter than eight bytes fails here as ending inside its header.
    const auto magic = in.take(sizeof kMagic, "its header");
    if (std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0)
        throw HostError(file + ": not a shared memory file (it does not begin with \"ZEMOSHM1\")");
    const uint32_t count = in.get32("its header");
    if (count > kMaxBlocks)
        in.fail(std::to_string(count) + " blocks (at most " + std::to_string(kMaxBlocks) + ")",
                sizeof kMagic);
    std::vector<SavedBlock> blocks;
    std::set<std::string> names;
    for (uint32_t k = 0; k < count; ++k) {
        const std::string what = "block " + std::to_string(k);
        // Offsets are taken before each field is read, so faults point at the field's start.
        const size_t nameAt = in.at();
        const uint32_t nameLength = in.get32(what.c_str());
        if (nameLength == 0 || nameLength > kMaxName)
            in.fail(what + ": a name of " + std::to_string(nameLength) + " bytes (1.." +
                        std::to_string(kMaxName) + ")",
                    nameAt);
        const auto name = in.take(nameLength, what.c_str());
        SavedBlock block;
        block.name.assign(name.begin(), name.end());
        // Names are compared byte for byte; the second occurrence of a name is the one reported.
        if (!names.insert(block.name).second)
            in.fail(what + ": \"" + block.name + "\" twice", nameAt);
        const size_t sizeAt = in.at();
        const uint32_t elements = in.get32(what.c_str());
        if (elements > kMaxElements)
            in.fail(what + ": " + std::to_string(elements) + " elements (at most " +
                        std::to_string(kMaxElements) + ")",
                    sizeAt);
        // elements is at most 2^24, so times 4 cannot overflow size_t.
        const auto data = in.take(static_cast<size_t>(elements) * 4, what.c_str());
        block.data.resize(elements);
        for (uint32_t i = 0; i < elements; ++i) {
            const uint8_t* p = data.data() + static_cast<size_t>(i) * 4;
            // Reassembles the little-endian word and copies its bits into the float unchanged.
            const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[3]) << 24;
            std::memcpy(&block.data[i], &bits, 4);
        }
        blocks.push_back(std::move(block));
    }
    // Reported at the offset where the last block ended.
    if (!in.done()) in.fail("bytes after the last block");
    return blocks;
}

void saveSharedBlocks(const std::filesystem::path& file, const std::vector<SavedBlock>& blocks,
                      const std::vector<InputFile>& inputs) {
    const std::vector<uint8_t> bytes = encodeSharedBlocks(blocks);
    OutputFile out(file, inputs);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

std::vector<SavedBlock> loadSharedBlocks(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HostError(file.string() + ": cannot open the shared memory file");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    return decodeSharedBlocks(bytes, file.string());
}

} // namespace host
