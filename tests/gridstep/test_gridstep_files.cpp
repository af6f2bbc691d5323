// Pattern files through the loaded library: the saved form, the name rules, both forms in every
// load mode, and files that must load nothing.
#include <cmath>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "gridstep_rig.h"

using namespace gridstep_test;
namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("zemo-gridstep-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}

void writeBytes(const fs::path& file, const void* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void writeFloats(const fs::path& file, const std::vector<float>& floats) {
    writeBytes(file, floats.data(), floats.size() * 4);
}

// A value for every slot of every lane that tells lane, pattern and step apart.
float mark(int32_t lane, int32_t p, int32_t s) {
    return static_cast<float>(lane * 10000 + p * 1000 + s) * 0.001f;
}

// A sequencer that has played its first step, ready for file actions on `name`.
struct FileRig {
    explicit FileRig(const Folder& folder, const std::u16string& name) {
        Options options;
        options.folder = folder.path;
        rig = std::make_unique<Rig>(options);
        rig->initialText(FILE_NAME, name);
        rig->signal(CLOCK_IN, square(kPeriod));
        rig->run(64);
    }
    // Sets the controls, then triggers the file action.
    void act(int32_t action, std::initializer_list<std::pair<int32_t, int32_t>> controls = {}) {
        const int64_t t = rig->clock();
        for (const auto& [pin, value] : controls)
            rig->at(t, pin, value);
        rig->at(t, FILE_ACTION, action);
        rig->at(t + 1, FILE_TRIGGER, 1);
        rig->at(t + 2, FILE_TRIGGER, 0);
        rig->run(64);
    }
    std::vector<std::vector<float>> lanes() const {
        std::vector<std::vector<float>> all;
        for (int32_t l = 0; l < 6; ++l)
            all.emplace_back(rig->lane(l), rig->lane(l) + 1560);
        return all;
    }
    void fill(float (*value)(int32_t, int32_t, int32_t)) {
        for (int32_t l = 0; l < 6; ++l)
            for (int32_t p = 0; p < 6; ++p)
                for (int32_t s = 1; s <= 256; ++s)
                    rig->lane(l)[slotOf(p, s)] = value(l, p, s);
    }
    std::unique_ptr<Rig> rig;
};

// The earlier form: one CV and one GATE pattern of 260 floats each.
std::vector<float> earlierFile() {
    std::vector<float> floats(520);
    for (int32_t s = 0; s < 260; ++s) {
        floats[static_cast<size_t>(s)] = 0.5f + static_cast<float>(s) * 0.01f;
        floats[static_cast<size_t>(260 + s)] = static_cast<float>(s % 3);
    }
    return floats;
}

} // namespace

// A saved file holds the marker and then every lane in file order: 9360 little-endian floats.
TEST(GridstepFiles, SavesTheMarkerAndEveryLaneInFileOrder) {
    Folder folder;
    FileRig f(folder, u"song");
    f.fill(&mark);
    f.act(1);
    const fs::path file = folder.path / "song.x16";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 37440u);
    std::ifstream in(file, std::ios::binary);
    unsigned char head[4] = {};
    in.read(reinterpret_cast<char*>(head), 4);
    EXPECT_EQ(std::vector<int>(head, head + 4), (std::vector<int>{0x00, 0x00, 0x00, 0x40}));
    const std::vector<float> floats = readFloats(file);
    for (int32_t p = 0; p < 6; ++p)
        for (int32_t l = 0; l < 6; ++l)
            for (int32_t s = 1; s <= 256; ++s)
                ASSERT_EQ(floats[static_cast<size_t>(fileIndex(p, l, s))], mark(l, p, s))
                    << "pattern " << p << " lane " << l << " step " << s;
    // Slots that are not steps: whatever the staging block held (nothing yet).
    EXPECT_EQ(floats[static_cast<size_t>(fileIndex(0, 1, 0))], 0.0f);
    EXPECT_EQ(floats[static_cast<size_t>(fileIndex(5, 5, 259))], 0.0f);
}

// ".x16" is appended unless the name's fourth-, third- and second-last characters are '.', an
// 'x' of either case and '1'.
TEST(GridstepFiles, NamesWithoutThePatternExtensionGetIt) {
    struct Case {
        std::u16string name;
        std::string file;
    };
    const Case cases[] = {{u"song", "song.x16"},         {u"song.x16", "song.x16"},
                          {u"song.X16", "song.X16"},     {u"song.x1q", "song.x1q"},
                          {u"song.wav", "song.wav.x16"}, {u"sub/../song2", "song2.x16"}};
    for (const Case& c : cases) {
        Folder folder;
        FileRig f(folder, c.name);
        f.act(1);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{c.file});
    }
}

// A full load restores every lane; a pattern load copies one file pattern into another pattern
// in the selected lanes; a range load the steps of the range, offset on both sides. File action
// 2 loads everything whatever the mode.
TEST(GridstepFiles, LoadsTheCurrentFormInEveryMode) {
    Folder folder;
    FileRig f(folder, u"song.x16");
    f.fill(&mark);
    f.act(1);
    const auto saved = f.lanes();
    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(0, {{LOAD_MODE, 0}});
    EXPECT_EQ(f.lanes(), saved);

    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(2, {{LOAD_MODE, 1}});
    EXPECT_EQ(f.lanes(), saved);

    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(0, {{LOAD_MODE, 1}, {SOURCE_PATTERN, 2}, {DEST_PATTERN, 4}, {LANE_SELECT, 1}});
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t p = 0; p < 6; ++p)
            for (int32_t s = 1; s <= 256; ++s)
                ASSERT_EQ(f.rig->lane(l)[slotOf(p, s)], l == CV && p == 4 ? mark(CV, 2, s) : -1.0f)
                    << "pattern load: lane " << l << " pattern " << p << " step " << s;

    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(0, {{LOAD_MODE, 2},
              {SOURCE_PATTERN, 1},
              {DEST_PATTERN, 0},
              {LANE_SELECT, 0},
              {RANGE_FIRST, 3},
              {RANGE_LAST, 6},
              {SOURCE_OFFSET, 16},
              {DEST_OFFSET, 32}});
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t s = 1; s <= 256; ++s)
            ASSERT_EQ(f.rig->lane(l)[slotOf(0, s)],
                      s >= 35 && s <= 38 ? mark(l, 1, s - 32 + 16) : -1.0f)
                << "range load: lane " << l << " step " << s;
}

// The earlier form gives CV and GATE from the file and DUR 1, no accents and no randomisation:
// to every pattern in mode 0, to one pattern in mode 1, to a step range in mode 2, the lane
// selection choosing CV and GATE with the defaults (0), CV (1), GATE (2) or nothing.
TEST(GridstepFiles, LoadsTheEarlierFormInEveryMode) {
    Folder folder;
    writeFloats(folder.path / "old.x16", earlierFile());
    const std::vector<float> old = earlierFile();
    auto want = [&](int32_t lane, int32_t s, bool cv, bool gate, bool rest) {
        if (lane == CV) return cv ? old[static_cast<size_t>(s)] : -1.0f;
        if (lane == GATE) return gate ? old[static_cast<size_t>(260 + s)] : -1.0f;
        if (!rest) return -1.0f;
        return lane == DUR ? 1.0f : 0.0f;
    };
    FileRig f(folder, u"old.x16");
    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(0, {{LOAD_MODE, 0}});
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t p = 0; p < 6; ++p)
            for (int32_t s = 1; s <= 256; ++s)
                ASSERT_EQ(f.rig->lane(l)[slotOf(p, s)], want(l, s, true, true, true))
                    << "mode 0: lane " << l << " pattern " << p << " step " << s;

    struct Case {
        int32_t select;
        bool cv, gate, rest;
    };
    for (const Case& c : {Case{0, true, true, true}, Case{1, true, false, false},
                          Case{2, false, true, false}, Case{3, false, false, false}}) {
        f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
        f.act(0, {{LOAD_MODE, 1}, {DEST_PATTERN, 3}, {LANE_SELECT, c.select}});
        for (int32_t l = 0; l < 6; ++l)
            for (int32_t p = 0; p < 6; ++p)
                for (int32_t s = 1; s <= 256; ++s)
                    ASSERT_EQ(f.rig->lane(l)[slotOf(p, s)],
                              p == 3 ? want(l, s, c.cv, c.gate, c.rest) : -1.0f)
                        << "mode 1, select " << c.select << ": lane " << l << " pattern " << p
                        << " step " << s;
    }

    f.fill([](int32_t, int32_t, int32_t) { return -1.0f; });
    f.act(0, {{LOAD_MODE, 2},
              {DEST_PATTERN, 5},
              {LANE_SELECT, 0},
              {RANGE_FIRST, 1},
              {RANGE_LAST, 4},
              {SOURCE_OFFSET, 100},
              {DEST_OFFSET, 200}});
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t s = 1; s <= 256; ++s) {
            const bool in = s >= 201 && s <= 204;
            const float expected = in ? want(l, s - 200 + 100, true, true, true) : -1.0f;
            ASSERT_EQ(f.rig->lane(l)[slotOf(5, s)], expected)
                << "mode 2: lane " << l << " step " << s;
        }
}

// Only a complete file of either form loads; a missing, short, long or foreign file, or a name
// without the pattern extension, leaves every lane as it was, whatever the mode.
TEST(GridstepFiles, IncompleteAndForeignFilesLoadNothing) {
    std::vector<float> current(9360, 0.25f);
    current[0] = 2.0f;
    std::vector<float> earlier = earlierFile();
    struct Case {
        const char* what;
        std::u16string name;
        std::vector<float> floats;
        int32_t extraBytes;
    };
    std::vector<float> markedEarlier = earlier;
    markedEarlier[0] = 2.0f;
    std::vector<float> earlierLong = earlier;
    earlierLong.push_back(1.0f);
    std::vector<float> unmarked = current;
    unmarked[0] = 1.0f;
    const Case cases[] = {
        {"missing", u"none.x16", {}, -1},
        {"empty", u"p.x16", {}, 0},
        {"marker only", u"p.x16", {2.0f}, 0},
        {"current, one float short", u"p.x16",
         std::vector<float>(current.begin(), current.end() - 1), 0},
        {"current, two bytes more", u"p.x16", current, 2},
        {"earlier, one float short", u"p.x16",
         std::vector<float>(earlier.begin(), earlier.end() - 1), 0},
        {"earlier, one float more", u"p.x16", earlierLong, 0},
        {"earlier size with the marker", u"p.x16", markedEarlier, 0},
        {"current size without the marker", u"p.x16", unmarked, 0},
        {"no pattern extension", u"p.bin", current, 0},
        {"a folder", u"dir.x16", {}, -2},
    };
    for (const Case& c : cases) {
        Folder folder;
        const std::string file = host::gen3::toUtf8(c.name);
        if (c.extraBytes == -2) {
            fs::create_directories(folder.path / file);
        } else if (c.extraBytes >= 0) {
            std::vector<char> bytes(c.floats.size() * 4 + static_cast<size_t>(c.extraBytes), 7);
            if (!c.floats.empty()) std::memcpy(bytes.data(), c.floats.data(), c.floats.size() * 4);
            writeBytes(folder.path / file, bytes.data(), bytes.size());
        }
        FileRig f(folder, c.name);
        f.fill(&mark);
        const auto before = f.lanes();
        for (int32_t mode : {0, 1, 2})
            f.act(mode == 1 ? 2 : 0, {{LOAD_MODE, mode}});
        EXPECT_EQ(f.lanes(), before) << c.what;
    }
}

// Non-finite values in a file load as 0.
TEST(GridstepFiles, NonFiniteValuesLoadAsZero) {
    Folder folder;
    std::vector<float> floats(9360, 0.5f);
    floats[0] = 2.0f;
    floats[static_cast<size_t>(fileIndex(0, CV, 1))] = std::numeric_limits<float>::quiet_NaN();
    floats[static_cast<size_t>(fileIndex(2, DUR, 7))] = std::numeric_limits<float>::infinity();
    writeFloats(folder.path / "p.x16", floats);
    FileRig f(folder, u"p.x16");
    f.act(0);
    EXPECT_EQ(f.rig->lane(CV)[slotOf(0, 1)], 0.0f);
    EXPECT_EQ(f.rig->lane(DUR)[slotOf(2, 7)], 0.0f);
    EXPECT_EQ(f.rig->lane(DUR)[slotOf(2, 8)], 0.5f);
}

// File actions wait for the first step; a save that cannot create its file does nothing else;
// an empty name neither saves nor loads.
TEST(GridstepFiles, ActionsNeedAStartedSequencerAndAName) {
    Folder folder;
    {
        Options options;
        options.folder = folder.path;
        Rig rig(options);
        rig.initialText(FILE_NAME, u"early");
        rig.initial(FILE_ACTION, 1);
        rig.at(5, FILE_TRIGGER, 1);
        rig.run(64); // no clock: no step yet
        EXPECT_FALSE(fs::exists(folder.path / "early.x16"));
    }
    FileRig missing(folder, u"no/such/folder/song");
    missing.act(1);
    EXPECT_FALSE(fs::exists(folder.path / "no"));
    FileRig empty(folder, u"");
    empty.fill(&mark);
    const auto before = empty.lanes();
    empty.act(1);
    empty.act(0);
    EXPECT_TRUE(fs::is_empty(folder.path));
    EXPECT_EQ(empty.lanes(), before);
}

// With auto-load on, the file loads once, when the sequencer is first switched on.
TEST(GridstepFiles, AutoLoadsOnceWhenFirstSwitchedOn) {
    Folder folder;
    std::vector<float> floats(9360, 0.75f);
    floats[0] = 2.0f;
    writeFloats(folder.path / "auto.x16", floats);
    Options options;
    options.folder = folder.path;
    Rig rig(options);
    rig.initialText(FILE_NAME, u"auto.x16");
    rig.initial(AUTO_LOAD, 1);
    rig.initial(RUN_SWITCH, 0);
    rig.run(128);
    EXPECT_EQ(rig.lane(CV)[slotOf(0, 1)], 0.0f);
    rig.at(rig.clock(), RUN_SWITCH, 1);
    rig.run(64);
    EXPECT_EQ(rig.lane(CV)[slotOf(3, 9)], 0.75f);
    rig.lane(CV)[slotOf(3, 9)] = 0.0f;
    rig.at(rig.clock(), RUN_SWITCH, 0);
    rig.at(rig.clock() + 10, RUN_SWITCH, 1);
    rig.run(64);
    EXPECT_EQ(rig.lane(CV)[slotOf(3, 9)], 0.0f);
}
