// modhost facing faulty input: each case is a patch (with the files beside it), the status
// modhost exits with, a fragment of what it says, and that nothing but the output changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "host/audio_file.h"

namespace {

namespace fs = std::filesystem;

// Maps each path under dir, relative to dir, to its bytes. Folders map to "(folder)", so adding or
// removing a folder also changes the map. std::map keeps the order fixed, so two snapshots compare
// with ==.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string content = "(folder)";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        files[fs::relative(entry.path(), dir).string()] = content;
    }
    return files;
}

std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    // Standard error is folded into the pipe, so messages from either stream land in the output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char line[512];
    // fgets reads at most 511 characters at a time; longer lines arrive in pieces and are joined
    // here.
    while (pipe && fgets(line, sizeof line, pipe))
        output += line;
    int status = pipe ? pclose(pipe) : -1;
    // The exit status when the command ended normally; otherwise, including when popen failed, -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void write(const fs::path& file, const std::string& bytes) {
    // Creates the parent folders first, so cases can write into subfolders such as plugins.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A short sine as a 16-bit WAV file, cut to `keep` bytes when given.
void writeWav(const fs::path& file, size_t keep = 0) {
    // 2000 mono samples at 16 bits make 4000 bytes of samples, the figure the truncation case
    // expects in its message.
    std::vector<float> tone(2000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    host::writeWavFile(file, {tone}, 44100.0, host::SampleFormat::Pcm16);
    // A keep of 0 leaves the file whole. Cut to 44 bytes, the file keeps no samples. Cut to 2000
    // bytes, it keeps 1956 bytes of samples, since 2000 - 1956 = 44 bytes come before them.
    if (keep) fs::resize_file(file, keep);
}

const std::string kBlend = R"({"id": "b", "library": "Blend"})";

std::string patch(const std::string& modules, const std::string& rest = "",
                  const std::string& output = R"(["b.Out"])") {
    // rest is spliced in after the modules array, so it must start with a comma. For example,
    // patch(kBlend, R"(, "comment": 5)") gives {"seconds": 0.05, "modules": [{"id": "b",
    // "library": "Blend"}], "comment": 5, "output": ["b.Out"]}.
    return R"({"seconds": 0.05, "modules": [)" + modules + "]" + rest + R"(, "output": )" + output +
           "}";
}

// One run of modhost: the patch text, the expected exit status, a fragment the output must
// contain, an optional hook that places files beside the patch, extra command-line options, and
// the file a failing run must name.
struct Case {
    const char* name;
    std::string patch;
    int status;
    std::string says;
    std::function<void(const fs::path&)> files = nullptr; // what lies beside the patch
    std::string options = "";
    std::string file = "patch.json"; // the file a fault names
};

TEST(ModhostFaults, EachIsReportedWhereItIsAndNothingIsLost) {
    // velocty is misspelt on purpose; the note case below expects the suggestion "velocity".
    const std::string noteSource =
        R"(, "sources": [{"id": "n", "type": "notes", "notes": [{"at": 0, "length": 0.01, "pitch": "A4", "velocty": 5}]}])";
    // Cases with status 1 are refusals. Cases with status 0 still render and only warn, but their
    // message must appear all the same.
    const Case cases[] = {
        {"module field misspelt", patch(R"({"id": "b", "library": "Blend", "pin": {"Mix": 1}})"), 1,
         "/modules/0/pin: unknown field \"pin\" (did you mean \"pins\"?)"},
        {"constant field misspelt",
         patch(kBlend, R"(, "sources": [{"id": "c", "type": "constant", "valeu": 3}])"), 1,
         "/sources/0/valeu: unknown field \"valeu\" (did you mean \"value\"?)"},
        {"note field misspelt", patch(kBlend, noteSource), 1,
         "/sources/0/notes/0/velocty: unknown field \"velocty\" (did you mean \"velocity\"?)"},
        {"automation field unknown",
         patch(kBlend,
               R"(, "automation": [{"pin": "b.Mix", "points": [[0, 1]], "interp": "linear"}])"),
         1, "/automation/0/interp: unknown field \"interp\" (known: pin, points)"},
        {"connection field unknown",
         patch(
             kBlend,
             R"(, "sources": [{"id": "c", "type": "constant"}], "connections": [{"from": "c.Out", "to": "b.In", "gain": 2}])"),
         1, "/connections/0/gain: unknown field \"gain\""},
        {"automation point field unknown",
         patch(
             kBlend,
             R"(, "automation": [{"pin": "b.In", "points": [{"at": 0.01, "value": 1, "rmap": true}]}])"),
         1, "/automation/0/points/0/rmap: unknown field \"rmap\" (did you mean \"ramp\"?)"},
        {"comment not a text", patch(kBlend, R"(, "comment": 5)"), 1, "/comment: expected a text"},
        {"value outside the described range",
         patch(R"({"id": "e", "library": "Envelo", "pins": {"Attack": 50}})", "", R"(["e.Out"])"),
         1, "/modules/0/pins/Attack: value 50 is outside the range 0,10 of pin \"Attack\""},
        {"automated value outside the described range",
         patch(R"({"id": "e", "library": "Envelo"})",
               R"(, "automation": [{"pin": "e.Decay", "points": [[0.01, -1]]}])", R"(["e.Out"])"),
         1, "/automation/0/points/0/1: value -1 is outside the range 0,10"},
        {"automated value outside the range, point as an object",
         patch(R"({"id": "e", "library": "Envelo"})",
               R"(, "automation": [{"pin": "e.Decay", "points": [{"at": 0.01, "value": -1}]}])",
               R"(["e.Out"])"),
         1, "/automation/0/points/0/value: value -1 is outside the range 0,10"},
        {"audio into a text pin",
         patch(
             R"({"id": "w", "library": "Waveload"}, )" + kBlend,
             R"(, "sources": [{"id": "l", "type": "lfo"}], "connections": ["l.Out -> w.Datas Path"])"),
         1, "/connections/0: cannot connect an audio output to a text input"},
        {"pin name misspelt", patch(R"({"id": "b", "library": "Blend", "pins": {"Mixx": 1}})"), 1,
         "/modules/0/pins/Mixx: no pin \"Mixx\" (did you mean \"Mix\"?)"},
        {"source type misspelt", patch(kBlend, R"(, "sources": [{"id": "s", "type": "nosie"}])"), 1,
         "/sources/0/type: unknown source type \"nosie\" (did you mean \"noise\"?)"},
        {"lfo shape misspelt",
         patch(kBlend, R"(, "sources": [{"id": "s", "type": "lfo", "shape": "sqaure"}])"), 1,
         "/sources/0/shape: unknown shape \"sqaure\" (did you mean \"square\"?)"},
        {"noise seed not whole",
         patch(kBlend, R"(, "sources": [{"id": "s", "type": "noise", "seed": 1.5}])"), 1,
         "/sources/0/seed: expected a whole number"},
        {"legato not a truth value",
         patch(kBlend, R"(, "sources": [{"id": "n", "type": "notes", "notes": [], "legato": 1}])"),
         1, "/sources/0/legato: expected true or false, found number"},
        {"wav loop not a truth value",
         patch(kBlend,
               R"(, "sources": [{"id": "s", "type": "wav", "file": "tone.wav", "loop": "yes"}])"),
         1, "/sources/0/loop: expected true or false, found string",
         [](const fs::path& dir) { writeWav(dir / "tone.wav"); }},
        {"ramp on a control input",
         patch(
             kBlend,
             R"(, "automation": [{"pin": "b.On", "points": [{"at": 0.01, "value": 0, "ramp": true}]}])"),
         1, "/automation/0/points/0/ramp: only audio inputs of modules ramp"},
        {"ramp with no time to run",
         patch(
             kBlend,
             R"(, "automation": [{"pin": "b.In", "points": [[0.02, 1], {"at": 0.02, "value": 2, "ramp": true}]}])"),
         1, "/automation/0/points/1: a ramp needs time to run"},
        {"empty wav source",
         patch(kBlend, R"(, "sources": [{"id": "s", "type": "wav", "file": "empty.wav"}])"), 1,
         "empty.wav: the file is empty", [](const fs::path& dir) { write(dir / "empty.wav", ""); }},
        {"wav source with a broken header",
         patch(kBlend, R"(, "sources": [{"id": "s", "type": "wav", "file": "broken.wav"}])"), 1,
         "broken.wav: not an audio file this host reads, or its header is broken",
         [](const fs::path& dir) {
             // The length 21 is passed explicitly because the bytes contain zeros, which would end
             // a plain C string early.
             write(dir / "broken.wav", std::string("RIFF\x10\0\0\0WAVEfmt \x02\0\0\0\x01", 21));
         }},
        {"wav source without samples",
         patch(kBlend, R"(, "sources": [{"id": "s", "type": "wav", "file": "silent.wav"}])"), 1,
         "silent.wav: holds no samples",
         [](const fs::path& dir) { writeWav(dir / "silent.wav", 44); }},
        {"truncated wav source plays what is there",
         patch(
             kBlend,
             R"(, "sources": [{"id": "s", "type": "wav", "file": "cut.wav"}], "connections": ["s.Out -> b.In"])"),
         0, "cut.wav: truncated: its header promises 4000 bytes of samples, the file holds 1956",
         [](const fs::path& dir) { writeWav(dir / "cut.wav", 2000); }},
        {"oscillator without a wave loader",
         patch(R"({"id": "o", "library": "Phasewave"}, )" + kBlend), 0,
         "module \"o\" (Osc ZEMOPM) reads the wave tables, but no wave loader"},
        {"wave loader pointed at a folder",
         patch(
             R"({"id": "o", "library": "Phasewave"}, {"id": "w", "library": "Waveload", "pins": {"Datas Path": "waves"}}, )" +
             kBlend),
         0, "\"Datas Path\" names a folder; the loader cuts the last nine characters",
         [](const fs::path& dir) { fs::create_directories(dir / "waves"); }},
        {"description with a field of the wrong type",
         patch(R"({"id": "e", "library": "Envelo"})", "", R"(["e.Out"])"), 1,
         "Envelo.json: /classes/0/name: expected a text, found array",
         [](const fs::path& dir) {
             // The plugin goes into a local plugins folder, beside a description whose class name
             // is an array. The --plugins option points modhost there, so the fault names
             // plugins/Envelo.json rather than the patch.
             fs::create_directories(dir / "plugins");
             fs::copy_file(fs::path(ZEMO_PLUGIN_DIR) / "Envelo.so", dir / "plugins/Envelo.so");
             write(
                 dir / "plugins/Envelo.json",
                 R"({"classes": [{"classId": "ZEMOLAB ZEMO-ADSR D", "name": ["Envelo"], "pins": []}]})");
         },
         "--plugins plugins", "plugins/Envelo.json"},
    };
    const fs::path root =
        fs::path(testing::TempDir()) / ("zemo-modhost-faults-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Case names contain spaces, and the command below quotes the folder for that reason.
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        write(dir / "patch.json", c.patch);
        if (c.files) c.files(dir);
        // Taken after the patch and its files are in place, so the comparison shows only what
        // modhost changes.
        const auto before = snapshot(dir);
        // modhost runs inside the case folder, so relative names such as tone.wav and plugins
        // resolve there, and out.wav lands there.
        auto [said, status] = run("cd '" + dir.string() + "' && " + MODHOST +
                                  " render patch.json -o out.wav " + c.options);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // A refusal names the faulty file right after the "modhost: " prefix. Runs that only warn
        // are not checked for this prefix.
        if (c.status != 0) {
            EXPECT_NE(said.find("modhost: " + c.file + ": "), std::string::npos) << said;
        }
        auto after = snapshot(dir);
        // A successful run must have written out.wav, and erase returns 1 only if it was there.
        // Removing it lets the comparison below cover everything else.
        if (c.status == 0) {
            EXPECT_EQ(after.erase("out.wav"), 1u) << said;
        }
        // Nothing else under the folder was created, changed or removed. After a refusal, this
        // also means no out.wav was left behind.
        EXPECT_EQ(after, before) << said;
    }
    // Removes every case folder once all cases have run.
    fs::remove_all(root);
}

} // namespace
