// Patches: reading, their faults, and what a rendered patch plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sndfile.h>

#include "host/gen2.h"
#include "host/render.h"
#include "plugin_paths.h"

using namespace host;

namespace {

// The plugin directory comes from the build, so bare library names such as "Blend" resolve to
// files there.
PatchOptions options() {
    PatchOptions o;
    o.pluginDir = ZEMO_PLUGIN_DIR;
    return o;
}

// The path is never read. It only names the patch in fault messages, which is why every case below
// must contain "p.json: ".
std::unique_ptr<Patch> parse(const std::string& text) {
    return parsePatch(text, std::filesystem::temp_directory_path() / "p.json", options());
}

// Returns the fault's place and message joined by " | ", or "no fault" if the text parses. A place
// is a JSON path such as "/modules/0/pins/On", empty for the whole document, or a byte offset for
// syntax errors.
std::string faultOf(const std::string& text) {
    try {
        parse(text);
    } catch (const PatchError& e) {
        return e.where() + " | " + e.what();
    }
    return "no fault";
}

TEST(Patch, FaultsNameTheirPlace) {
    const std::string blend = R"({"id": "a", "library": "Blend"})";
    struct Case {
        std::string patch;
        std::string where;
        std::string message;
    } cases[] = {
        {R"({"modules": [)", "byte 13", "syntax error"},
        {R"([1, 2])", "", "a patch is a JSON object"},
        {R"({"modules": [], "output": []})", "/modules", "at least one module"},
        {R"({"modules": [)" + blend + R"(], "output": ["a.Out"], "sampleRate": "fast"})",
         "/sampleRate", "expected a number"},
        {R"({"modules": [)" + blend + R"(], "output": ["a.Out"], "blockSize": 0})", "/blockSize",
         "from 1 to 65536"},
        {R"({"modules": [)" + blend + R"(], "output": ["a.Out"], "tempo": 3})", "/tempo",
         "unknown field"},
        {R"({"modules": [{"id": "a"}], "output": ["a.Out"]})", "/modules/0",
         "missing field \"library\""},
        {R"({"modules": [{"id": "a", "library": "NoSuch"}], "output": ["a.Out"]})",
         "/modules/0/library", "NoSuch.so: no such file"},
        {R"({"modules": [)" + blend + "," + blend + R"(], "output": ["a.Out"]})", "/modules/1/id",
         "used twice"},
        {R"({"modules": [{"id": "a", "library": "Blend", "pins": {"Mixx": 1}}], "output": ["a.Out"]})",
         "/modules/0/pins/Mixx", "no pin \"Mixx\""},
        {R"({"modules": [{"id": "a", "library": "Blend", "pins": {"On": 2}}], "output": ["a.Out"]})",
         "/modules/0/pins/On", "not in the list"},
        {R"({"modules": [{"id": "a", "library": "Blend", "pins": {"On": "loud"}}], "output": ["a.Out"]})",
         "/modules/0/pins/On", "(off, on)"},
        {R"({"modules": [{"id": "a", "library": "Blend", "pins": {"Out": 1}}], "output": ["a.Out"]})",
         "/modules/0/pins/Out", "is an output"},
        {R"({"modules": [)" + blend + R"(], "connections": ["a.Out - a.In"], "output": ["a.Out"]})",
         "/connections/0", "source.Pin -> target.Pin"},
        {R"({"modules": [)" + blend +
             R"(], "connections": ["a.Out -> b.In"], "output": ["a.Out"]})",
         "/connections/0", "no module or source with id \"b\""},
        {R"({"modules": [)" + blend +
             R"(], "connections": ["a.In -> a.Mix"], "output": ["a.Out"]})",
         "/connections/0", "is an input, not an output"},
        {R"({"modules": [)" + blend +
             R"(], "output": ["a.Out"], "automation": [{"pin": "a.Mix", "points": [[-1, 0]]}]})",
         "/automation/0/points/0/0", "between 0 and"},
        {R"({"modules": [)" + blend +
             R"(], "output": ["a.Out"], "automation": [{"pin": "a.On", "points": [[1, "up"]]}]})",
         "/automation/0/points/0/1", "not a value"},
        {R"({"modules": [)" + blend + R"(]})", "", "missing field \"output\""},
        {R"({"modules": [)" + blend + R"(], "output": ["a.On"]})", "/output/0", "is an input"},
        {R"({"sources": [{"id": "s", "type": "notes", "notes": [{"at": 0, "length": 1, "pitch": "H2"}]}], "output": ["s.Pitch"]})",
         "/sources/0/notes/0/pitch", "not a note name"},
        {R"({"sources": [{"id": "s", "type": "hiss"}], "output": ["s.Out"]})", "/sources/0/type",
         "unknown source type"},
        {R"({"sources": [{"id": "s", "type": "wav", "file": "/nonexistent.wav"}], "output": ["s.Out"]})",
         "/sources/0/file", "/nonexistent.wav"},
    };
    // The place must match exactly, while the message need only contain the expected phrase. This
    // lets the checks pin the location while tolerating extra wording such as value lists.
    for (const Case& c : cases) {
        std::string fault = faultOf(c.patch);
        EXPECT_EQ(fault.substr(0, fault.find(" | ")), c.where) << c.patch << "\n" << fault;
        EXPECT_NE(fault.find(c.message), std::string::npos) << c.patch << "\n" << fault;
        EXPECT_NE(fault.find("p.json: "), std::string::npos) << fault;
    }
}

TEST(Patch, NoteNames) {
    // One volt per octave with A4 at 5 V, so each semitone is 1/12 V. C4 is nine semitones below
    // A4, Bb0 is one above A0's 1 V, and A-1 is five octaves below at 0 V. A missing octave or
    // trailing text gives an empty result.
    EXPECT_EQ(noteVolts("A4"), 5.0);
    EXPECT_EQ(noteVolts("A5"), 6.0);
    EXPECT_EQ(noteVolts("C4"), 5.0 - 9.0 / 12.0);
    EXPECT_EQ(noteVolts("C#4"), 5.0 - 8.0 / 12.0);
    EXPECT_EQ(noteVolts("Bb0"), 1.0 + 1.0 / 12.0);
    EXPECT_EQ(noteVolts("A-1"), 0.0);
    EXPECT_FALSE(noteVolts("A"));
    EXPECT_FALSE(noteVolts("A4x"));
}

// A gate from the note sequence as Blend's multiplier, and as its "On" switch (an audio output
// feeding a control input): the notes start and stop at their exact samples.
TEST(Patch, NotesAndAutomationLandOnTheirSamples) {
    // Notes start at samples 250 and 3001 and automation lands at 2000. With 100-frame blocks, 250
    // and 3001 fall mid-block, so exact edges show sub-block timing.
    auto patch = parse(R"({
        "sampleRate": 48000, "blockSize": 100, "seconds": 0.1,
        "sources": [{"id": "n", "type": "notes", "gate": 10,
                     "notes": [{"at": {"sample": 250}, "length": {"sample": 1000}, "pitch": "A4"},
                               {"at": {"sample": 3001}, "length": {"sample": 10}, "pitch": 3}]},
                    {"id": "c", "type": "constant", "value": 2}],
        "modules": [{"id": "vca", "library": "Blend", "pins": {"Mix": 5}},
                    {"id": "sw", "library": "Blend", "pins": {"Mix": -5}}],
        "connections": ["c.Out -> vca.In", "n.Gate -> vca.Mul to in", "c.Out -> sw.In", "n.Gate -> sw.On"],
        "automation": [{"pin": "c.Value", "points": [[{"sample": 2000}, 4]]}],
        "output": ["vca.Out", "sw.Out", "n.Pitch"]
    })");
    Rendering r = render(*patch, 4000);
    const auto& vca = r.channels[0];
    const auto& pitch = r.channels[2];
    for (int64_t n = 0; n < 4000; ++n) {
        // The first note spans samples 250 to 1249 and the second 3001 to 3010, each by its
        // "length" in samples.
        bool gate = (n >= 250 && n < 1250) || (n >= 3001 && n < 3011);
        // Rendered samples are volts divided by 10: the constant's 2 V reads 0.2, and after its
        // automation to 4 V it reads 0.4.
        float in = n < 2000 ? 0.2f : 0.4f;
        ASSERT_EQ(vca[n], gate ? in : 0.0f) << n;
        // The pitch output holds the first note's A4 (5 V, so 0.5) through the gap and changes
        // only when the second note's 3 V (0.3) begins.
        float expectedPitch = n < 3001 ? 0.5f : 0.3f;
        ASSERT_EQ(pitch[n], expectedPitch) << n;
    }
    // "sw" only computes while its On gate is up, then holds its last block.
    EXPECT_EQ(patch->engine().nodeAs<Gen2Instance>(patch->node("sw")).outputStatus(3),
              STATUS_ONE_CHANGE);
}

// Generation 3 in a patch: a gate from the note sequence reaches Envelo's int "Gate" at its
// exact sample, automation reaches its controls, and its output feeds a generation 2 module.
TEST(Patch, MixesGenerationsAtExactSamples) {
    // The gate rises at sample 100 and lasts 300 samples, inside the second 64-frame block. The
    // Level automation at 150 lands in the third block.
    auto patch = parse(R"({
        "blockSize": 64,
        "sources": [{"id": "n", "type": "notes",
                     "notes": [{"at": {"sample": 100}, "length": {"sample": 300}, "pitch": 5}]}],
        "modules": [{"id": "env", "library": "Envelo", "pins": {"Level": 10, "Attack": 0, "Sustain": 10, "Attack Shape": "Linear"}},
                    {"id": "b", "library": "Blend"}],
        "connections": ["n.Gate -> env.Gate", "env.Output -> b.In"],
        "automation": [{"pin": "env.Level", "points": [[{"sample": 150}, 5]]}],
        "output": ["b.Out", "env.Output"]
    })");
    Rendering r = render(*patch, 640);
    const auto& out = r.channels[0];
    // The checks require silence up to and including sample 100 and a positive value at 101, with
    // Attack 0.
    for (int64_t n = 0; n <= 100; ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
    EXPECT_GT(out[101], 0.0f);
    EXPECT_EQ(r.channels[1], out); // Blend at its defaults passes it on unchanged
    // Level halves from sample 150 on, with the envelope at its top by then.
    EXPECT_EQ(out[149], 1.0f);
    EXPECT_EQ(out[150], 0.5f);
}

TEST(Patch, FeedbackLoopsRenderWithOneBlockDelay) {
    auto patch = parse(R"({
        "blockSize": 64,
        "sources": [{"id": "c", "type": "constant", "value": 5}],
        "modules": [{"id": "b", "library": "Blend", "pins": {"Mix": 0}}],
        "connections": ["c.Out -> b.In", "b.Out -> b.Mul to in"],
        "output": ["b.Out"]
    })");
    // The constant's 5 V enters as 0.5, and the loop reads 0 in the first block, giving 0.25. The
    // second block reads 0.25, giving 0.3125, the same trace as the engine-level feedback test.
    Rendering r = render(*patch, 64 * 3);
    EXPECT_EQ(r.channels[0][0], 0.25f);
    EXPECT_EQ(r.channels[0][64], (0.25f * 0.5f - 0.5f) * 0.5f + 0.5f);
}

// Runs a shell command with stderr merged into stdout and returns the exit status, a colon, then
// everything printed, so a check can test both with one string.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pipe ? pclose(pipe) : -1;
    return std::to_string(WEXITSTATUS(status)) + ":" + output;
}

TEST(Modhost, RendersAPatchAndRefusesABadOne) {
    auto dir = std::filesystem::temp_directory_path() / "zemo-modhost-test";
    std::filesystem::create_directories(dir);
    // At 22050 Hz, 0.5 s is 11025 frames, which the file header must report. The lfo's depth 5 V
    // reads 0.5, so gain 2 brings the peak to full scale.
    std::ofstream(dir / "ok.json") << R"({"seconds": 0.5, "sampleRate": 22050,
        "sources": [{"id": "l", "type": "lfo", "rate": 100, "depth": 5}],
        "modules": [{"id": "a", "library": "Blend"}],
        "connections": ["l.Out -> a.In"], "output": ["a.Out", "l.Out"]})";
    // Removes output from an earlier run, so the file opened below must come from this render.
    std::filesystem::remove(dir / "ok.wav");
    std::string out = run(std::string(MODHOST) + " render " + (dir / "ok.json").string() + " -o " +
                          (dir / "ok.wav").string() + " --gain 2");
    EXPECT_EQ(out.substr(0, 2), "0:") << out;
    EXPECT_NE(out.find("0.50 s, 2 ch, 22050 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("a.Out peak -0.0 dBFS"), std::string::npos) << out; // 5 V · gain 2
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "ok.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 11025);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    sf_close(f);

    // The On pin's list holds no 7. The command must exit with 1, report the file and JSON path,
    // and write no wave file.
    std::ofstream(dir / "bad.json")
        << R"({"modules": [{"id": "a", "library": "Blend", "pins": {"On": 7}}], "output": ["a.Out"]})";
    out = run(std::string(MODHOST) + " render " + (dir / "bad.json").string() + " -o " +
              (dir / "bad.wav").string());
    EXPECT_EQ(out.substr(0, 2), "1:") << out;
    EXPECT_NE(out.find("bad.json: /modules/0/pins/On: value 7 is not in the list"),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.wav"));

    // Wave files the loader reads: each fault is named with its file, and the render goes on.
    auto waves = dir / "waves";
    std::filesystem::create_directories(waves);
    std::ofstream(waves / "00.zemow") << "reference";
    // Writes raw floats in the machine's byte order, as the loader reads them.
    auto writeFloats = [](const std::filesystem::path& file, std::vector<float> data) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size() * sizeof(float)));
    };
    // The sine file's fourth float is 1.99, which the loader reports as a format number that is
    // not 2. The tri file holds only 8 floats, and no saw file is written, so that slot reports no
    // such file.
    writeFloats(waves / "osc-sine-0.zemow", {0, 0, 0, 1.99f});
    writeFloats(waves / "osc-tri-3.zemow", {0, 0, 0, 2.9f, 0, 0, 0, 0});
    std::ofstream(dir / "waves.json") << R"({"seconds": 0.1,
        "modules": [{"id": "w", "library": "Waveload", "pins": {"Datas Path": "waves/00.zemow"}}],
        "output": ["w.Read Send"]})";
    out = run(std::string(MODHOST) + " render " + (dir / "waves.json").string() + " -o " +
              (dir / "w.wav").string());
    // The faulty wave files are reported, yet the command still exits 0 and writes its output.
    EXPECT_EQ(out.substr(0, 2), "0:") << out;
    EXPECT_NE(
        out.find(
            "osc-sine-0.zemow: format number 1.99 is not 2 (module \"w\", sine slot, not loaded)"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("osc-saw-17.zemow: no such file (module \"w\", saw slot, not loaded)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("osc-tri-3.zemow: holds 8 of 127240 floats"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "w.wav"));

    // The info command prints a library's description as JSON, including its module name.
    out = run(std::string(MODHOST) + " info Blend --json");
    EXPECT_NE(out.find("\"name\": \"ZEMO ZovU\""), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

} // namespace
