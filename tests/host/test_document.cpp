// The patch document: every patch of the project survives a write and a read unchanged, the
// written form builds an engine that plays the same, and source types come from a registry.
#include <gtest/gtest.h>

#include <fstream>

#include "host/document.h"
#include "host/patch.h"
#include "host/render.h"
#include "host/source_types.h"
#include "host/sources.h"
#include "patch_folder.h"

using namespace host;

namespace {

// Every patch file of the project: the JSON files with an "output" list.
std::vector<std::filesystem::path> projectPatches() {
    std::vector<std::filesystem::path> patches;
    // Searched recursively beneath the source tree; a JSON file without an "output" key, such as
    // other test data, is passed over.
    for (const char* folder : {"patches", "tests", "fuzz/corpus/patch"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(sourcePath(folder))) {
            if (entry.path().extension() != ".json") continue;
            std::ifstream in(entry.path());
            // The third argument turns off exceptions: malformed JSON, as a fuzz corpus may hold,
            // parses to a discarded value that is not an object and is skipped.
            auto json = nlohmann::json::parse(in, nullptr, false);
            if (json.is_object() && json.contains("output")) patches.push_back(entry.path());
        }
    }
    return patches;
}

PatchOptions options() {
    PatchOptions o;
    o.pluginDir = ZEMO_PLUGIN_DIR;
    return o;
}

TEST(Document, EveryProjectPatchSurvivesWriteAndRead) {
    auto patches = projectPatches();
    // At least three, so a search that finds nothing cannot pass the loop trivially.
    ASSERT_GE(patches.size(), 3u);
    for (const auto& file : patches) {
        SCOPED_TRACE(file.string());
        PatchDocument doc = loadPatchDocument(file);
        std::string written = writePatchDocument(doc);
        PatchDocument again = readPatchDocument(written, file);
        EXPECT_EQ(again, doc) << written;
        // Writing the reread document gives identical text: after one round trip the written form
        // is stable.
        EXPECT_EQ(writePatchDocument(again), written);
    }
}

// Built from the file or from what the document wrote, a patch plays the same samples.
TEST(Document, TheWrittenFormBuildsTheSameSound) {
    // The folder supplies the wave tables, hum.wav and the demo's pattern file; each patch is
    // copied beside them so what it reads resolves.
    PatchFolder folder;
    for (const char* name :
         {"patches/demo.json", "patches/hard-sync.json", "tests/host/patches/busy.json"}) {
        SCOPED_TRACE(name);
        auto file = folder.place(sourcePath(name));
        auto original = loadPatch(file, options());
        // Same file path as the original, but built from the document's written text instead of
        // the file's own.
        auto rewritten = parsePatch(writePatchDocument(loadPatchDocument(file)), file, options());
        EXPECT_TRUE(original->warnings.empty());
        // One and a half seconds of frames: at 48000 Hz that is 72000.
        const auto frames = static_cast<int64_t>(original->sampleRate * 1.5);
        Rendering a = render(*original, frames);
        Rendering b = render(*rewritten, frames);
        ASSERT_EQ(a.channels.size(), b.channels.size());
        for (size_t c = 0; c < a.channels.size(); ++c) {
            // Some signal must be present, so equal channels cannot just be two silences.
            EXPECT_GT(a.stats[c].rms, 0.001) << "channel " << c;
            EXPECT_EQ(a.channels[c], b.channels[c]) << "channel " << c;
        }
    }
}

std::string faultOf(const std::string& text) {
    try {
        readPatchDocument(text, "v.json");
    } catch (const PatchError& e) {
        // Joins where() and what() with " | "; exceptions of other types are not caught and fail
        // the test.
        return e.where() + " | " + e.what();
    }
    return "no fault";
}

TEST(Document, VersionIsOneWhenAbsentAndNeverNewerThanTheHost) {
    const std::string rest = R"("sources": [{"id": "c", "type": "constant"}], "output": ["c.Out"])";
    EXPECT_EQ(readPatchDocument("{" + rest + "}", "v.json").version, 1);
    EXPECT_EQ(readPatchDocument(R"({"version": 1, )" + rest + "}", "v.json").version, 1);
    EXPECT_NE(faultOf(R"({"version": 2, )" + rest + "}")
                  .find("/version | v.json: /version: "
                        "version 2 is newer than this host"),
              std::string::npos);
    // "/version |" is exactly ten characters, so both the fractional and the string version are
    // located at /version.
    EXPECT_EQ(faultOf(R"({"version": 0.5, )" + rest + "}").substr(0, 10), "/version |");
    EXPECT_EQ(faultOf(R"({"version": "1", )" + rest + "}").substr(0, 10), "/version |");
    EXPECT_NE(
        writePatchDocument(readPatchDocument("{" + rest + "}", "v.json")).find("\"version\": 1"),
        std::string::npos);
}

// A source type of the test's own, registered the way the built-in ones are.
std::unique_ptr<Node> makeRamp(SourceReader& r) {
    // The field is read before the context check, so a read without context still checks "step";
    // that is how the bad step below is reported when the patch is read, and then no node is made.
    double step = r.number("step", 0.001);
    if (!r.context()) return nullptr;
    return std::make_unique<FunctionSource>(
        *r.context(),
        [step](int64_t clock, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<double>(clock + i) * step);
        },
        true);
}
// Runs during static initialization, before any test; the flag lets the test confirm it happened.
const bool rampRegistered = registerSourceType("test-ramp", makeRamp);

TEST(Document, SourceTypesRegisterThemselves) {
    ASSERT_TRUE(rampRegistered);
    auto names = sourceTypeNames();
    for (const char* type : {"constant", "lfo", "midi-file", "midi-voices", "noise", "notes",
                             "test-ramp", "transport", "wav"})
        EXPECT_NE(std::find(names.begin(), names.end(), type), names.end()) << type;
    auto patch = parsePatch(R"({"sources": [{"id": "r", "type": "test-ramp", "step": 0.25}],
                               "output": ["r.Out"], "blockSize": 4})",
                            "ramp.json", options());
    // Six frames at block size 4 cover two blocks: clocks 0 to 3 give 0 to 0.75, clocks 4 and 5
    // give 1.0 and 1.25.
    Rendering r = render(*patch, 6);
    EXPECT_EQ(r.channels[0], (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f}));
    // Its fields are checked when the patch is read, located like any other.
    EXPECT_NE(
        faultOf(
            R"({"sources": [{"id": "r", "type": "test-ramp", "step": "x"}], "output": ["r.Out"]})")
            .find("/sources/0/step | "),
        std::string::npos);
    EXPECT_NE(
        faultOf(R"({"sources": [{"id": "r", "type": "ramp"}], "output": ["r.Out"]})")
            .find("unknown source type \"ramp\" (known: constant, input, lfo, midi-file, midi-in, "
                  "midi-voices, noise, notes, test-ramp, transport, wav)"),
        std::string::npos);
}

} // namespace
