// modhost pattern through the built tool, and the files it writes through the loaded sequencer:
// descriptions become pattern files Gridstep plays as written, pattern files become descriptions
// that give back the same floats, faults are located and write nothing; modhost render warns
// about pattern files the sequencer would refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "host/catalog.h"
#include "host/gen3.h"
#include "pattern_lanes.h"

namespace fs = std::filesystem;
using namespace lanes;

namespace {

// The exit code of a modhost run, with its standard output and standard error together in one
// string.
struct Result {
    int status;
    std::string output;
};

// Runs the built modhost through the shell with `args` appended. `2>&1` folds error messages into
// `output` so tests can search them. `status` is the process's exit code taken from the `pclose`
// status, so 0 means success.
Result run(const std::string& args) {
    FILE* pipe = popen((std::string(MODHOST) + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
}

// A scratch folder for one test or one fault case. It is created on construction and removed with
// everything in it on destruction. The `error_code` overload keeps removal from throwing in a
// destructor.
struct Folder {
    Folder() {
        static int counter = 0;
        // The process id and a per-process counter keep the name unique. This holds both across
        // test binaries run in parallel and across the several folders one test makes, as in the
        // fault-case loop.
        path = fs::temp_directory_path() / ("zemo-pattern-tool-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

void writeText(const std::string& file, const std::string& text) {
    std::ofstream(file) << text;
}

std::vector<char> bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

// Reads a file as native-endian floats: `size / 4` of them, so trailing bytes that do not fill a
// float are dropped.
std::vector<float> floatsOf(const std::string& file) {
    const auto bytes = bytesOf(file);
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}

// Writes the floats raw, with no header, in the machine's byte order: the form the pattern files
// on disk take in these tests.
void writeFloats(const std::string& file, const std::vector<float>& floats) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(floats.data()),
               static_cast<std::streamsize>(floats.size() * 4));
}

// A description using every kind of step.
const char* kDescription = R"({
  "comment": "two patterns",
  "defaults": {"duration": 0.75, "shuffle": 0.125},
  "patterns": {
    "0": {"pages": {
      "1": ["A3", "C#4 tie", "-", "Eb4 off", "-2.5",
            {"note": "E5", "acc1": 2.5, "acc2": -1, "duration": 1.5, "shuffle": 0.5},
            {"cv": 3.3, "gate": 0.5}, {"gate": "tie"}],
      "3": ["G2"]
    }},
    "5": {"pages": {"16": ["-", "-", "B9 tie"]}}
  }
})";

// What the lanes hold for the description, computed here: volts / 10, 1 V per octave with A4 at
// 5 V; steps not given hold the defaults.
std::vector<std::vector<float>> expectedLanes() {
    // Six lanes, each 1560 floats addressed through `slotOf(pattern, step)`. This matches the file
    // size checked below: 6 × 1560 × 4 bytes = 37440.
    std::vector<std::vector<float>> l(6, std::vector<float>(1560, 0.0f));
    for (int p = 0; p < 6; ++p)
        for (int s = 1; s <= 256; ++s) {
            // Every step of every pattern starts with the description's defaults: duration 0.75 in
            // DUR and shuffle 0.125 in RND. Only the steps set below differ; "-" steps keep CV and
            // GATE at 0.
            l[DUR][slotOf(p, s)] = 0.75f;
            l[RND][slotOf(p, s)] = 0.125f;
        }
    // A note's volts: 5 + (octave - 4) + semitones from A / 12.
    auto note = [](int octave, int semitones) {
        // For example, A3 is (5 + (3 − 4) + 0) / 10 = 0.4. C#4 is 8 semitones below A4, so (5 −
        // 8/12) / 10 ≈ 0.4333.
        return static_cast<float>((5.0 + static_cast<double>(octave - 4) + semitones / 12.0) /
                                  10.0);
    };
    // GATE holds 1 for a plain note, 2 for "tie", 0 for "off", and the given number for an
    // explicit `gate`. Step 8's `{"gate": "tie"}` alone leaves CV at 0.
    auto set = [&](int p, int s, float cv, float gate) {
        l[CV][slotOf(p, s)] = cv;
        l[GATE][slotOf(p, s)] = gate;
    };
    set(0, 1, note(3, 0), 1.0f);
    set(0, 2, note(4, -8), 2.0f);
    set(0, 4, note(4, -6), 0.0f);
    set(0, 5, static_cast<float>(-2.5 / 10.0), 1.0f);
    set(0, 6, note(5, -5), 1.0f);
    l[ACC1][slotOf(0, 6)] = static_cast<float>(2.5 / 10.0);
    l[ACC2][slotOf(0, 6)] = static_cast<float>(-1.0 / 10.0);
    l[DUR][slotOf(0, 6)] = 1.5f;
    l[RND][slotOf(0, 6)] = 0.5f;
    set(0, 7, static_cast<float>(3.3 / 10.0), 0.5f);
    set(0, 8, 0.0f, 2.0f);
    set(0, 33, note(2, -2), 1.0f); // page 3, step 1
    set(5, 243, note(9, 2), 2.0f); // page 16, step 3
    return l;
}

} // namespace

// The description becomes a file Gridstep loads into exactly the lanes described; the file
// becomes a description that becomes the same file again.
TEST(PatternTool, DescriptionsBecomeFilesTheSequencerPlays) {
    Folder folder;
    writeText(folder.file("song.json"), kDescription);
    Result r = run("pattern " + folder.file("song.json") + " -o " + folder.file("song"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("song.x16"), std::string::npos) << r.output;
    ASSERT_EQ(fs::file_size(folder.path / "song.x16"), 37440u);

    // Loaded by the sequencer itself.
    host::SharedStore shared;
    host::gen3::Settings settings;
    settings.sampleRate = 48000.0f;
    settings.blockSize = 64;
    settings.sharedMemory = shared.gen3Provider();
    settings.baseFolder = folder.path;
    const std::string library = std::string(ZEMO_PLUGIN_DIR) + "/Gridstep.so";
    host::CatalogEntry& entry = host::Catalog::shared().open(library);
    // The sequencer plugin itself is loaded into an instance whose shared memory is `shared`. Its
    // pins 49, 66 and 60 are set before the first block so that it loads `song.x16` from
    // `baseFolder` during that block.
    host::gen3::Instance sequencer(entry.gen3(), u"ZEMO16-ZIZAZEV", entry.pinSpecs(), settings);
    sequencer.setInitialValue(49, host::gen3::encodeInt(1)); // run
    sequencer.setInitialValue(66, host::gen3::encodeInt(1)); // auto-load
    sequencer.setInitialValue(60, host::gen3::encodeText(u"song.x16"));
    sequencer.runBlock();
    const Memory memory{&shared};
    const auto want = expectedLanes();
    // Exact float equality per slot: a file that loads to merely close values fails here.
    for (int l = 0; l < 6; ++l)
        for (int p = 0; p < 6; ++p)
            for (int s = 1; s <= 256; ++s)
                ASSERT_EQ(memory.lane(l)[slotOf(p, s)], want[l][slotOf(p, s)])
                    << "lane " << l << " pattern " << p << " step " << s;

    // File to description to file must reproduce the original bytes, so the description keeps
    // everything the file held.
    r = run("pattern " + folder.file("song.x16") + " -o " + folder.file("back.json"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run("pattern " + folder.file("back.json") + " -o " + folder.file("again.x16"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(bytesOf(folder.file("again.x16")), bytesOf(folder.file("song.x16")));
}

// Any step values of a file (negative, tiny, huge, not notes) come back bit for bit through a
// description; slots that are not steps are written as 0.
TEST(PatternTool, FilesBecomeDescriptionsThatGiveTheSameFloats) {
    Folder folder;
    // A whole file of 9360 floats, laid out pattern by pattern: slot = pattern × 1560 + lane × 260
    // + step. Steps run 1 to 256, so slots 0 and 257–259 of each lane are left as set here.
    std::vector<float> floats(9360, 0.0f);
    floats[0] = 2.0f;
    // A fixed seed makes the random file the same on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wide(-20.0f, 20.0f);
    for (int p = 0; p < 6; ++p)
        for (int l = 0; l < 6; ++l)
            for (int s = 1; s <= 256; ++s) {
                // Five kinds of value: zero, ±20, values around 1e-29, 3e37, and 0.1, which has no
                // exact binary form. A description that printed floats with too few digits would
                // lose some of them.
                const int kind = static_cast<int>(rng() % 5);
                float v = kind == 0   ? 0.0f
                          : kind == 1 ? wide(rng)
                          : kind == 2 ? 1e-30f * wide(rng)
                          : kind == 3 ? 3e37f
                                      : 0.1f;
                floats[static_cast<size_t>(p * 1560 + l * 260 + s)] = v;
            }
    writeFloats(folder.file("odd.x16"), floats);
    Result r = run("pattern " + folder.file("odd.x16") + " -o " + folder.file("odd.json"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run("pattern " + folder.file("odd.json") + " -o " + folder.file("copy.x16"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(floatsOf(folder.file("copy.x16")), floats);

    // The earlier form: every pattern the same CV and GATE, DUR 1, nothing else.
    std::vector<float> earlier(520, 0.0f);
    for (int s = 1; s <= 256; ++s) {
        // CV cycles through 0 to 0.11 and GATE through 0, 1 and 2, so steps differ from one
        // another.
        earlier[static_cast<size_t>(s)] = static_cast<float>(s % 12) * 0.01f;
        earlier[static_cast<size_t>(260 + s)] = static_cast<float>(s % 3);
    }
    writeFloats(folder.file("old.x16"), earlier);
    r = run("pattern " + folder.file("old.x16") + " -o " + folder.file("old.json"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("earlier form"), std::string::npos) << r.output;
    r = run("pattern " + folder.file("old.json") + " -o " + folder.file("new.x16"));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto converted = floatsOf(folder.file("new.x16"));
    // After conversion each of the six patterns carries the same CV and GATE. Lane 4 (offset 4 ×
    // 260) holds 1.0 on every step: the DUR of the earlier form.
    for (int p = 0; p < 6; ++p)
        for (int s = 1; s <= 256; ++s) {
            EXPECT_EQ(converted[static_cast<size_t>(p * 1560 + s)],
                      earlier[static_cast<size_t>(s)]);
            EXPECT_EQ(converted[static_cast<size_t>(p * 1560 + 260 + s)],
                      earlier[static_cast<size_t>(260 + s)]);
            EXPECT_EQ(converted[static_cast<size_t>(p * 1560 + 4 * 260 + s)], 1.0f);
        }
}

// A faulty description or file is reported with the file and where, exits non-zero and writes
// nothing; the output never replaces the input.
TEST(PatternTool, FaultsAreLocatedAndWriteNothing) {
    // `where` is the text expected right after "<input path>: " in the tool's output. It is a
    // JSON-pointer-like path and reason, or a byte offset for unparsable JSON.
    struct Case {
        const char* text;
        const char* where;
    };
    const Case cases[] = {
        {R"({"patterns": {"0": {"pages": {"1": ["H3"]}}}})", "/patterns/0/pages/1/0: \"H3\""},
        {R"({"patterns": {"6": {}}})", "/patterns/6: \"6\" is not a pattern number"},
        {R"({"patterns": {"0": {"pages": {"17": []}}}})", "/patterns/0/pages/17"},
        {R"({"patterns": {"0": {"pages": {"1": ["A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3","A3"]}}}})",
         "/patterns/0/pages/1: expected an array of at most 16 steps"},
        {R"({"patterns": {"0": {"pages": {"1": [{"note": "A3", "volume": 3}]}}}})",
         "/patterns/0/pages/1/0/volume: unknown field"},
        {R"({"patterns": {"0": {"pages": {"1": [{"gate": "maybe"}]}}}})",
         "/patterns/0/pages/1/0/gate: \"maybe\" is not a gate"},
        {R"({"defaults": {"duration": "long"}})", "/defaults/duration: expected a number"},
        {R"({"patterns": [)", "byte "},
    };
    for (const Case& c : cases) {
        Folder folder;
        writeText(folder.file("bad.json"), c.text);
        const Result r = run("pattern " + folder.file("bad.json") + " -o " + folder.file("out"));
        EXPECT_NE(r.status, 0) << c.text;
        EXPECT_NE(r.output.find(folder.file("bad.json") + ": " + c.where), std::string::npos)
            << r.output;
        // The output is named `out`, so a successful run would have written `out.x16`. Its absence
        // shows a fault writes nothing.
        EXPECT_FALSE(fs::exists(folder.path / "out.x16")) << c.text;
    }
    Folder folder;
    // 100 floats are 400 bytes, matching neither the 37440-byte form nor the 2080-byte earlier
    // form.
    writeFloats(folder.file("short.x16"), std::vector<float>(100, 2.0f));
    Result r = run("pattern " + folder.file("short.x16") + " -o " + folder.file("short.json"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("400 bytes: not a pattern file"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(folder.path / "short.json"));
    // An empty input still yields the overwrite message rather than a size fault, so the
    // output-equals-input check comes before the input is read.
    writeText(folder.file("same.x16"), "");
    r = run("pattern " + folder.file("same.x16") + " -o " + folder.file("same.x16"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("would overwrite the input"), std::string::npos) << r.output;
}

// The pattern shipped with the demo is the conversion of its description.
TEST(PatternTool, TheShippedDemoPatternMatchesItsDescription) {
    Folder folder;
    // The shipped `demo.x16` must equal what the tool makes from `demo-pattern.json` today, byte
    // for byte.
    const fs::path patches = fs::path(ZEMO_SOURCE_DIR) / "patches";
    const Result r = run("pattern " + (patches / "demo-pattern.json").string() + " -o " +
                         folder.file("demo.x16"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(bytesOf(folder.file("demo.x16")), bytesOf((patches / "demo.x16").string()));
}

// A render warns (file and reason) about a pattern file the sequencer would refuse, and renders.
TEST(PatternTool, RenderWarnsAboutRefusedPatternFiles) {
    Folder folder;
    writeFloats(folder.file("foreign.x16"), std::vector<float>(1000, 1.0f));
    writeText(folder.file("patch.json"), R"({
      "seconds": 0.1,
      "modules": [{"id": "seq", "library": "Gridstep",
                   "pins": {"File Name": "foreign.x16", "Auto Load": "On"}}],
      "output": ["seq.CV Out"]
    })");
    const Result r = run("render " + folder.file("patch.json") + " -o " + folder.file("out.wav") +
                         " --plugins " + ZEMO_PLUGIN_DIR);
    // The refused file is only warned about: the render still exits 0 and writes its WAV.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning: " + folder.file("foreign.x16") +
                            ": 4000 bytes: not a pattern file"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(folder.path / "out.wav"));
}
