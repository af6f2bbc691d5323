// The host's file-name rule: relative names beside the patch, absolute ones as they are; a
// confined host (the validator) keeps every name below its folder, also after the module cuts
// the name to its buffer or appends an extension.
#include <gtest/gtest.h>

#include <random>

#include "host/file_names.h"
#include "host/gen3.h"

using host::FileNames;
using host::resolveFileName;
namespace fs = std::filesystem;

namespace {

const fs::path kBase = "/tmp/scratch-folder";

// Whether a path, as the file system would walk it, stays strictly below the base folder.
bool inside(const std::string& path) {
    const fs::path rel = fs::path(path).lexically_normal().lexically_relative(kBase);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

} // namespace

TEST(FileNames, RelativeNamesResolveBesideThePatch) {
    const FileNames rule{kBase, false};
    EXPECT_EQ(resolveFileName("song.x16", rule), "/tmp/scratch-folder/song.x16");
    EXPECT_EQ(resolveFileName("sub/../song.x16", rule), "/tmp/scratch-folder/song.x16");
    EXPECT_EQ(resolveFileName("/data/song.x16", rule), "/data/song.x16");
    EXPECT_EQ(resolveFileName("", rule), "");
    EXPECT_EQ(resolveFileName("song", FileNames{}), "song");
}

TEST(FileNames, ConfinedNamesStayInTheFolder) {
    const FileNames rule{kBase, true};
    struct Case {
        const char* name;
        const char* resolved;
    };
    const Case cases[] = {
        {"/", "/tmp/scratch-folder/unnamed"},
        {"/etc/passwd", "/tmp/scratch-folder/etc/passwd"},
        {"../../x.x16", "/tmp/scratch-folder/x.x16"},
        {"a/../../b", "/tmp/scratch-folder/a/b"},
        {".hidden", "/tmp/scratch-folder/_hidden"},
        {"..x/..", "/tmp/scratch-folder/unnamed"},
        {"..x", "/tmp/scratch-folder/_.x"},
        {"song.x16", "/tmp/scratch-folder/song.x16"},
        {"/tmp/scratch-folder/sub/song.x16", "/tmp/scratch-folder/sub/song.x16"},
        {"../scratch-folder/song.x16", "/tmp/scratch-folder/song.x16"},
        {"/tmp/scratch-folder", "/tmp/scratch-folder/unnamed"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveFileName(c.name, rule), c.resolved) << c.name;
}

// Any name, cut to any buffer, with ".x16" appended or not, names a file below the folder.
TEST(FileNames, NoConfinedNameEscapesAfterCutsAndExtensions) {
    const FileNames rule{kBase, true};
    std::mt19937 rng(11);
    const char16_t alphabet[] = u"/..\\ax1";
    for (int i = 0; i < 20000; ++i) {
        std::u16string name(rng() % 300, u'a');
        for (char16_t& c : name)
            c = alphabet[rng() % 7];
        for (size_t maxChars : {size_t{20}, size_t{21}, size_t{22}, size_t{40}, size_t{260}}) {
            const std::u16string resolved = resolveFileName(name, rule, maxChars);
            ASSERT_LT(resolved.size(), maxChars);
            if (resolved.empty()) continue;
            const std::string text = host::gen3::toUtf8(resolved);
            ASSERT_TRUE(inside(text)) << text;
            ASSERT_TRUE(inside(text + ".x16")) << text;
        }
    }
}
