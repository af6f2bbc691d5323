// Waveload through the host layer: which files it accepts, the names it builds, which slots it
// reloads, and what it reports.
#include <gtest/gtest.h>

#include <cmath>

#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "wavegen/wavegen.h"
#include "waveload/pins.h"
#include "waves_common.h"

using namespace host;
using namespace waves;

namespace {

using namespace waveload; // the pin indices
constexpr float NOT_LOADED = 0.000001f;

// A wave file whose every element is `fill`, header element 3 = `format`, `size` elements.
std::vector<float> waveFile(float format, float fill, size_t size = FILE_SIZE) {
    std::vector<float> data(size, fill);
    if (size > 3) data[3] = format;
    return data;
}

struct LoaderPatch {
    SharedStore store;
    Engine engine{store, 44100.0, 64};
    int32_t loader;

    explicit LoaderPatch(const std::string& datasPath) {
        Gen2Options options;
        options.recordCalls = true;
        loader = engine.add(std::make_unique<Gen2Instance>(
            Catalog::shared().gen2(pluginPath("Waveload")), engine.context(), options));
        engine.setValue(loader, DATAS_PATH, datasPath);
    }
    Gen2Instance& instance() { return engine.nodeAs<Gen2Instance>(loader); }
    const std::vector<float>& table(int slot) { return *store.findTable(TABLE_NAMES[slot], -1.0f); }
    float status(int slot) { return controlOutput(instance(), TEST1 + slot); }
    // Output pins whose status the loader announced at sample clock `at` or later.
    std::vector<int32_t> announcedFrom(int64_t at) {
        std::vector<int32_t> pins;
        for (const auto& c : instance().calls())
            if (c.opcode == HOST_SET_OUTPUT_STATUS && c.clock >= at)
                pins.push_back(static_cast<int32_t>(c.index));
        return pins;
    }
};

TEST(Waveload, DescribesItselfAndItsPins) {
    ModuleDescription d = Catalog::shared().gen2(pluginPath("Waveload"))->describe();
    EXPECT_EQ(d.name, "INIT Osc ZEMOPM");
    EXPECT_EQ(d.id, "INIT Osc ZEMOPM");
    ASSERT_EQ(d.pins.size(), 12u);
    EXPECT_EQ(d.pins[0].name, "Datas Path");
    EXPECT_EQ(d.pins[0].flags, PIN_FILE_PATH);
    EXPECT_EQ(d.pins[0].listText, "zemow");
    EXPECT_EQ(d.pins[5].name, "Saw NBR");
    EXPECT_EQ(d.pins[5].defaultText, "17");
    EXPECT_EQ(d.pins[6].name, "tri Type");
    EXPECT_EQ(d.pins[11].name, "Read Send");
    EXPECT_EQ(d.pins[11].type, PinType::Audio);
}

TEST(Waveload, AcceptsFilesByTheTruncatedFormatNumber) {
    struct Case {
        const char* name;
        std::vector<float> file; // empty: no file at all
        bool accepted;
        size_t replaced; // elements of the table that take the file's content
    };
    const Case cases[] = {
        {"format 2.0", waveFile(2.0f, 0.25f), true, FILE_SIZE},
        {"format 2.9 truncates to 2", waveFile(2.9f, 0.25f), true, FILE_SIZE},
        {"format 1.99", waveFile(1.99f, 0.25f), false, 0},
        {"format 3.0", waveFile(3.0f, 0.25f), false, 0},
        {"format -2.5", waveFile(-2.5f, 0.25f), false, 0},
        {"format NaN", waveFile(NAN, 0.25f), false, 0},
        {"format huge", waveFile(3e38f, 0.25f), false, 0},
        {"three floats only", waveFile(2.0f, 0.25f, 3), false, 0},
        {"four floats replace the head", waveFile(2.0f, 0.25f, 4), true, 4},
        {"half a file", waveFile(2.0f, 0.25f, 60000), true, 60000},
        {"longer file: the first 127240", waveFile(2.0f, 0.25f, FILE_SIZE + 100), true, FILE_SIZE},
        {"no file", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("waveload");
        writeFloats(dir.path / "list.txt", {0.0f});
        // Sine slot gets the case, saw and tri are valid files of another value.
        if (!c.file.empty()) writeFloats(dir.path / "osc-sine-0.zemow", c.file);
        writeFloats(dir.path / "osc-saw-17.zemow", waveFile(2.0f, -0.5f));
        writeFloats(dir.path / "osc-tri-3.zemow", waveFile(2.0f, 0.75f));
        LoaderPatch p((dir.path / "list.txt").string());
        // The table holds something already: a short file must leave the tail alone.
        SharedStore::Result pre = p.store.table(TABLE_NAMES[0], -1.0f, TABLE_SIZE);
        std::fill(pre.data, pre.data + TABLE_SIZE, 7.0f);
        p.engine.runBlock();
        EXPECT_EQ(p.status(0), c.accepted ? 1.0f : NOT_LOADED);
        EXPECT_EQ(p.status(1), 1.0f);
        EXPECT_EQ(p.status(2), 1.0f);
        const std::vector<float>& t = p.table(0);
        for (size_t i = 0; i < t.size(); ++i) {
            float expected = i < c.replaced ? c.file[i] : 7.0f;
            ASSERT_EQ(t[i], expected) << "element " << i;
        }
        EXPECT_EQ(p.table(1)[100], -0.5f);
        EXPECT_EQ(p.table(2)[100], 0.75f);
        EXPECT_EQ(p.table(1)[TABLE_SIZE - 1], 0.0f); // spare elements are never written
    }
}

TEST(Waveload, BuildsNamesByCuttingNineCharacters) {
    struct Case {
        const char* name;
        std::string reference;  // relative to the scratch folder
        std::string waveFolder; // where the wave files must be
        bool accepted;
    };
    const Case cases[] = {
        {"eight-character name", "list.txt", "", true},
        {"generated reference", "00.zemow", "", true},
        {"longer name leaves part of it", "reference.dat", "refe", true},
        {"nine characters in all leaves the folder and a separator", "sub/ab.zemow", "sub/", true},
        {"missing reference file", "nothere.txt", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("waveload-names");
        std::filesystem::path reference = dir.path / c.reference;
        std::filesystem::create_directories(reference.parent_path());
        if (c.accepted) writeFloats(reference, {1.0f});
        std::filesystem::path folder = dir.path / c.waveFolder;
        std::filesystem::create_directories(folder);
        writeFloats(folder / "osc-sine-0.zemow", waveFile(2.0f, 0.1f));
        writeFloats(folder / "osc-saw-17.zemow", waveFile(2.0f, 0.2f));
        writeFloats(folder / "osc-tri-3.zemow", waveFile(2.0f, 0.3f));
        LoaderPatch p(reference.string());
        p.engine.runBlock();
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(p.status(slot), c.accepted ? 1.0f : NOT_LOADED) << "slot " << slot;
            EXPECT_EQ(p.table(slot)[50], c.accepted ? 0.1f * (slot + 1) : 0.0f) << "slot " << slot;
        }
    }
}

TEST(Waveload, UndefinedNamesFailQuietly) {
    ScratchDir dir("waveload-odd");
    writeFloats(dir.path / "list.txt", {0.0f});
    writeFloats(dir.path / "osc-saw-17.zemow", waveFile(2.0f, 0.2f));
    // A path shorter than the cut, and a type outside the list.
    for (const std::string& path : {std::string("/tmp"), std::string()}) {
        LoaderPatch p(path);
        p.engine.runBlock();
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(p.status(slot), NOT_LOADED);
    }
    LoaderPatch p((dir.path / "list.txt").string());
    p.engine.setValue(p.loader, SAW_TYPE, 9.0);
    p.engine.runBlock();
    EXPECT_EQ(p.status(1), NOT_LOADED);
}

TEST(Waveload, ReloadsOnlyTheSlotWhoseChoiceChanged) {
    ScratchDir dir("waveload-slots");
    writeFloats(dir.path / "list.txt", {0.0f});
    writeFloats(dir.path / "osc-sine-0.zemow", waveFile(2.0f, 0.1f));
    writeFloats(dir.path / "osc-saw-17.zemow", waveFile(2.0f, 0.2f));
    writeFloats(dir.path / "osc-saw-18.zemow", waveFile(2.0f, 0.4f));
    writeFloats(dir.path / "osc-tri-3.zemow", waveFile(2.0f, 0.3f));
    writeFloats(dir.path / "osc-sqr-5.zemow", waveFile(2.0f, 0.5f));
    LoaderPatch p((dir.path / "list.txt").string());
    p.engine.schedule(p.loader, SAW_NBR, 18.0, 100);
    p.engine.schedule(p.loader, SINE_NBR, 5.0, 120);  // osc-sine-5 does not exist
    p.engine.schedule(p.loader, SINE_TYPE, 3.0, 130); // a sqr file into the sine slot
    p.engine.schedule(p.loader, DATAS_PATH, std::string("/nowhere/list.txt"), 150);
    p.engine.schedule(p.loader, TRI_NBR, 4.0, 200);
    p.engine.runBlock();
    p.engine.runBlock();
    p.engine.runBlock();
    p.engine.runBlock();
    EXPECT_EQ(p.announcedFrom(100), (std::vector<int32_t>{TEST2, TEST1, TEST1, TEST3}));
    EXPECT_EQ(p.table(1)[9], 0.4f);
    EXPECT_EQ(p.status(1), 1.0f);
    EXPECT_EQ(p.table(0)[9], 0.5f);
    EXPECT_EQ(p.status(0), 1.0f);
    // The path change alone loaded nothing; the tri choice after it uses the new path and
    // fails, leaving the table as it was.
    EXPECT_EQ(p.table(2)[9], 0.3f);
    EXPECT_EQ(p.status(2), NOT_LOADED);
    EXPECT_TRUE(p.instance().sleeping());
}

} // namespace
