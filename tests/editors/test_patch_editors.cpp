// Editors in a running patch: descriptions that bind their pins, values relayed both ways
// between editors and processors, the state a saved patch keeps, and modhost's editor outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>

#include "drawing/png_reader.h"
#include "gridstep/pins.h"
#include "host/editors.h"
#include "host/gen3_node.h"
#include "host/patch_state.h"
#include "pathkeep/pins.h"
#include "pattern_lanes.h"
#include "progsend/pins.h"

namespace fs = std::filesystem;
using host::gen3::encodeFloat;
using host::gen3::encodeInt;
using host::gen3::encodeText;

namespace {

struct TempDir {
    fs::path dir = fs::temp_directory_path() /
                   ("zemo-editors-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(dir); }
    ~TempDir() { fs::remove_all(dir); }
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::unique_ptr<host::Patch> load(const fs::path& file) {
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    return host::loadPatch(file, options);
}

float floatOf(const std::vector<uint8_t>* bytes) {
    float v = 0.0f;
    if (bytes && bytes->size() == 4) std::memcpy(&v, bytes->data(), 4);
    return v;
}

int32_t intOf(const std::vector<uint8_t>* bytes) {
    int32_t v = 0;
    if (bytes && bytes->size() == 4) std::memcpy(&v, bytes->data(), 4);
    return v;
}

std::string textOf(const std::vector<uint8_t>* bytes) {
    return bytes ? std::get<std::string>(host::editorValueOf(host::PinType::Text, *bytes)) : "";
}

// Runs `blocks` blocks, relaying after each as modhost does; returns the first output.
std::vector<float> run(host::Patch& patch, host::PatchEditors& editors, int32_t blocks) {
    std::vector<float> out;
    for (int32_t b = 0; b < blocks; ++b) {
        patch.engine().runBlock();
        editors.afterBlock();
        editors.service();
        const float* o =
            patch.engine().node(patch.outputs[0].node).outputBuffer(patch.outputs[0].pin);
        out.insert(out.end(), o, o + patch.blockSize);
    }
    return out;
}

// A sequencer on a clock, a path memory and a program change initialiser.
const char* kPatch = R"({
  "sampleRate": 48000, "blockSize": 64, "seconds": 1,
  "sources": [{"id": "clk", "type": "lfo", "shape": "triangle", "rate": 16, "offset": 5, "depth": 5}],
  "modules": [
    {"id": "seq", "library": "Gridstep", "pins": {"Run": "On", "Gate Mode": "Timed", "Step Rate": 4}},
    {"id": "path", "library": "Pathkeep"},
    {"id": "prog", "library": "Progsend", "pins": {"Init Mode": "Each Program Change"}}
  ],
  "connections": ["clk.Out -> seq.Clock"],
  "output": ["seq.CV Out"]
})";

} // namespace

// The descriptions bind editor pins to processor pins of the same type; faults are located.
TEST(EditorDescriptions, BindingsAreReadAndFaultsLocated) {
    const auto tracer = host::readGen3Descriptions(fs::path(ZEMO_PLUGIN_DIR) / "Tracer.json");
    ASSERT_TRUE(tracer[0].editor);
    ASSERT_EQ(tracer[0].editor->bindings.size(), 2u);
    EXPECT_EQ(tracer[0].editor->bindings[1].editorPin, 1);
    EXPECT_EQ(tracer[0].editor->bindings[1].processorPin, 3);

    TempDir temp;
    const std::string pins = R"("pins": [{"name": "N", "direction": "in", "type": "int"}])";
    const struct {
        std::string editor, where;
    } cases[] = {
        {R"({"pins": [{"name": "E", "type": "text"}], "bindings": [[0, 0]]})",
         "/classes/0/editor/bindings/0"},
        {R"({"pins": [{"name": "E", "type": "int"}], "bindings": [[1, 0]]})",
         "/classes/0/editor/bindings/0/0"},
        {R"({"pins": [{"name": "E", "type": "int"}], "bindings": [[0, 4]]})",
         "/classes/0/editor/bindings/0/1"},
        {R"({"pins": [{"name": "E", "type": "audio"}]})", "/classes/0/editor/pins/0/type"},
        {R"({"pins": [{"name": "E", "type": "int"}], "bindings": [[0]]})",
         "/classes/0/editor/bindings/0"},
    };
    for (const auto& c : cases) {
        const fs::path file = temp.dir / "Bad.json";
        writeFile(file, R"({"classes": [{"classId": "X", )" + pins + R"(, "editor": )" + c.editor +
                            "}]}");
        try {
            host::readGen3Descriptions(file);
            ADD_FAILURE() << c.editor << " was accepted";
        } catch (const host::HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.where + ":"), std::string::npos) << e.what();
        }
    }
}

// Progsend's editor relays a program number to Program Out only when it changes, and the
// binding carries Program Out to the processor's Program input through the engine's queue.
TEST(PatchEditors, ProgramReachesTheProcessor) {
    {
        host::gen3::Editor editor(
            host::Catalog::shared().gen3(std::string(ZEMO_PLUGIN_DIR) + "/Progsend.so"),
            u"ZemoPrgChange");
        editor.open();
        for (const auto& [program, sends] : {std::pair{5, 1u}, {5, 0u}, {0, 1u}}) {
            editor.deliver(progsend::EDITOR_PROGRAM_IN, encodeInt(program));
            const auto sent = editor.takeSent();
            ASSERT_EQ(sent.size(), sends) << program;
            if (sends) EXPECT_EQ(sent[0].pin, progsend::EDITOR_PROGRAM_OUT);
            if (sends) EXPECT_EQ(sent[0].data, encodeInt(program));
        }
    }
    TempDir temp;
    writeFile(temp.dir / "p.json", kPatch);
    auto patch = load(temp.dir / "p.json");
    host::PatchEditors editors(*patch);
    auto& editor = editors.editor("prog");
    const int32_t node = patch->node("prog");
    for (const int32_t program : {5, 9, 127}) {
        editor.deliver(progsend::EDITOR_PROGRAM_IN, encodeInt(program));
        editors.service();
        run(*patch, editors, 1);
        EXPECT_EQ(host::numberOf(patch->engine().node(node).inputValue(progsend::PROGRAM)),
                  program);
    }
    EXPECT_EQ(editors.dropped(), 0);
}

// The round trip through a running sequencer in the host: its page views reach the editor,
// a step control edit reaches the lanes of the page shown, the next page view carries it back
// and nothing is sent again for it.
TEST(PatchEditors, RoundTripThroughARunningSequencer) {
    using namespace gridstep;
    TempDir temp;
    writeFile(temp.dir / "p.json", kPatch);
    auto patch = load(temp.dir / "p.json");
    host::PatchEditors editors(*patch);
    auto& editor = editors.editor("seq");
    run(*patch, editors, 60); // two page views
    ASSERT_NE(editor.value(EDITOR_PAGE), nullptr);
    const auto page = static_cast<int32_t>(floatOf(editor.value(EDITOR_PAGE)));
    ASSERT_GE(page, 1);
    lanes::Memory memory{&patch->store()};
    const int32_t slot = lanes::slotOf(0, (page - 1) * 16 + 3);
    ASSERT_EQ(memory.lane(lanes::ACC1)[slot], 0.0f);

    editor.deliver(EDITOR_ACC1_1 + 2, encodeFloat(0.625f));
    editors.service(); // the page edit goes to the engine's queue
    EXPECT_EQ(editor.takeSent().size(), 0u);
    ASSERT_NE(editor.value(EDITOR_PAGE_EDIT), nullptr);
    EXPECT_EQ(editor.value(EDITOR_PAGE_EDIT)->size(), 512u);
    run(*patch, editors, 1);
    EXPECT_EQ(memory.lane(lanes::ACC1)[slot], 0.625f);
    const auto edit = *editor.value(EDITOR_PAGE_EDIT);
    run(*patch, editors, 60);
    EXPECT_EQ(floatOf(editor.value(EDITOR_ACC1_1 + 2)), 0.625f);
    EXPECT_EQ(*editor.value(EDITOR_PAGE_EDIT), edit); // not resent
    EXPECT_EQ(editors.dropped(), 0);
}

// A saved patch starts from the saved values: editor pins (the path memory's name and mirrors,
// the sequencer's step controls), the inputs the editors set, and the shared pattern memory,
// so that it plays the sequence as edited.
TEST(PatchState, ASavedPatchStartsFromItsSavedValues) {
    using namespace gridstep;
    TempDir temp;
    writeFile(temp.dir / "p.json", kPatch);
    fs::create_directories(temp.dir / "saved");
    const fs::path saved = temp.dir / "saved" / "state.json";
    std::vector<float> cvLane;
    {
        auto patch = load(temp.dir / "p.json");
        host::PatchEditors editors(*patch);
        host::PatchState state(*patch);
        run(*patch, editors, 1);
        lanes::Memory{&patch->store()}.fillPattern(0);
        auto& path = editors.editor("path");
        path.deliver(pathkeep::kNameInput, encodeText(u"song.x16"));
        path.deliver(pathkeep::kMirrorA, encodeText(u"left"));
        editors.editor("prog").deliver(progsend::EDITOR_PROGRAM_IN, encodeInt(7));
        run(*patch, editors, 60);
        editors.editor("seq").deliver(EDITOR_DUR_1 + 4, encodeFloat(0.5f));
        run(*patch, editors, 2);
        cvLane = *patch->store().findBlock("SEQ-CV");

        const auto blocks = state.blocks();
        host::saveSharedBlocks(temp.dir / "saved" / "state.blocks", blocks);
        writeFile(saved, host::writePatchDocument(
                             state.document(&editors, "state.blocks", saved.parent_path())));
    }
    auto patch = load(saved);
    // Before anything runs: the patterns, and the inputs the editors set.
    ASSERT_NE(patch->store().findBlock("SEQ-CV"), nullptr);
    EXPECT_EQ(*patch->store().findBlock("SEQ-CV"), cvLane);
    auto& engine = patch->engine();
    EXPECT_EQ(std::get<std::string>(engine.node(patch->node("path")).inputValue(0)), "song.x16");
    EXPECT_EQ(host::numberOf(engine.node(patch->node("prog")).inputValue(progsend::PROGRAM)), 7);
    host::PatchEditors editors(*patch);
    auto& path = editors.editor("path");
    EXPECT_EQ(textOf(path.value(pathkeep::kName)), "song.x16");
    EXPECT_EQ(textOf(path.value(pathkeep::kMirrorB)), "left");
    EXPECT_EQ(textOf(path.value(pathkeep::kPath)), ((temp.dir / "saved") / "song.x16").string());
    EXPECT_EQ(intOf(editors.editor("prog").value(progsend::EDITOR_PROGRAM_OUT)), 7);
    auto& seq = editors.editor("seq");
    EXPECT_EQ(floatOf(seq.value(EDITOR_DUR_1 + 4)), 0.5f);
    EXPECT_TRUE(seq.takeSent().empty()); // the stored edit is not sent again

    // It plays the saved pattern: step s's CV is s / 100; the original plays an empty one.
    const auto cv = run(*patch, editors, 750);
    std::set<float> heard(cv.begin(), cv.end());
    heard.erase(0.0f);
    ASSERT_GE(heard.size(), 3u);
    for (float v : heard) {
        const float step = std::round(v * 100.0f);
        EXPECT_EQ(v, step * 0.01f) << v;
    }
    auto original = load(temp.dir / "p.json");
    host::PatchEditors originalEditors(*original);
    const auto silent = run(*original, originalEditors, 750);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
}

// Editor values a patch stores must name the editor's pins and fit them.
TEST(PatchState, StoredEditorValuesAreChecked) {
    const struct {
        std::string modules, where;
    } cases[] = {
        {R"([{"id": "p", "library": "Pathkeep", "editor": {"Nom": "x"}}])",
         "/modules/0/editor/Nom"},
        {R"([{"id": "p", "library": "Pathkeep", "editor": {"Name": 3}}])",
         "/modules/0/editor/Name"},
        {R"([{"id": "p", "library": "Progsend", "editor": {"Program In": {"blob": "AAA"}}}])",
         "/modules/0/editor/Program In/blob"},
        {R"([{"id": "p", "library": "Blend", "editor": {"A": 1}}])", "/modules/0/editor"},
    };
    for (const auto& c : cases) {
        host::PatchOptions options;
        options.pluginDir = ZEMO_PLUGIN_DIR;
        try {
            host::parsePatch(R"({"sources": [{"id": "l", "type": "lfo"}], "modules": )" +
                                 c.modules + R"(, "output": ["l.Out"]})",
                             "x.json", options);
            ADD_FAILURE() << c.modules << " was accepted";
        } catch (const host::PatchError& e) {
            EXPECT_EQ(e.where(), c.where) << e.what();
        }
    }
}

// modhost: a Tracer's panel as PNG at the size its editor answers, magnified; an editor's pins
// as JSON; a saved state never written over an input.
TEST(Modhost, ScopeEditorPinsAndSavedState) {
    TempDir temp;
    nlohmann::json doc = nlohmann::json::parse(kPatch);
    doc["seconds"] = 0.5;
    doc["modules"].push_back({{"id", "scope"}, {"library", "Tracer"}, {"pins", {{"Time", 5}}}});
    doc["connections"].push_back("clk.Out -> scope.Signal");
    const fs::path patch = temp.dir / "p.json";
    writeFile(patch, doc.dump());
    auto modhost = [&](const std::string& args) {
        const std::string command = std::string(MODHOST) + " render " + patch.string() + " -o " +
                                    (temp.dir / "out.wav").string() + " " + args + " 2>" +
                                    (temp.dir / "err.txt").string() + " >/dev/null";
        return std::system(command.c_str());
    };
    ASSERT_EQ(modhost("--scope scope=" + (temp.dir / "s.png").string() +
                      " --scope-size 300x40 "
                      "--scale 2 --editor-pins seq=" +
                      (temp.dir / "seq.json").string()),
              0)
        << readFile(temp.dir / "err.txt");
    const auto png = png_test::readPng(temp.dir / "s.png");
    EXPECT_EQ(png.width, 200); // measure keeps each side within 15..100
    EXPECT_EQ(png.height, 80);
    std::set<uint32_t> colours(png.pixels.begin(), png.pixels.end());
    EXPECT_TRUE(colours.count(0xD2C8BA)) << "no trace";

    // On standard output the pin values come alone: the summary goes to standard error.
    const std::string toStdout = std::string(MODHOST) + " render " + patch.string() + " -o " +
                                 (temp.dir / "out.wav").string() + " --editor-pins seq=- >" +
                                 (temp.dir / "stdout.json").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(toStdout.c_str()), 0);
    EXPECT_EQ(readFile(temp.dir / "stdout.json"), readFile(temp.dir / "seq.json"));
    const auto pins = nlohmann::json::parse(readFile(temp.dir / "seq.json"));
    ASSERT_EQ(pins["pins"].size(), 85u);
    EXPECT_EQ(pins["pins"][3]["name"], "Page");
    EXPECT_EQ(pins["pins"][3]["value"], 1.0);

    const std::string before = readFile(patch);
    EXPECT_NE(modhost("--save-state " + patch.string()), 0);
    EXPECT_NE(readFile(temp.dir / "err.txt").find("would overwrite the patch"), std::string::npos);
    EXPECT_EQ(readFile(patch), before);
    EXPECT_FALSE(fs::exists(temp.dir / "p.blocks"));
    ASSERT_EQ(modhost("--save-state " + (temp.dir / "s.json").string()), 0)
        << readFile(temp.dir / "err.txt");
    const auto saved = nlohmann::json::parse(readFile(temp.dir / "s.json"));
    EXPECT_EQ(saved["sharedMemory"], "s.blocks");
    EXPECT_TRUE(fs::exists(temp.dir / "s.blocks"));
    EXPECT_EQ(saved["modules"][0]["editor"]["Page"], 1.0);
}
