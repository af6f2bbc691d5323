// modhost as a user meets it, through the built tool: bad command lines and outputs that would
// lose data are refused with a message and change no file; outputs go through devices, pipes,
// links and standard output; non-finite and clipped renders are reported; a long render keeps
// its memory bounded.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "host/audio_file.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs the tool through the shell with standard error folded into standard output, so callers must
// quote paths themselves (see quote). The pipe is read to its end before pclose, and the wait
// status becomes the exit code, or -1 when the process did not exit normally, for example when a
// signal killed it.
Result run(const std::string& args) {
    FILE* pipe = popen((std::string(MODHOST) + " " + args + " 2>&1").c_str(), "r");
    Result r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string. Opening a
// FIFO here blocks until a writer opens it, which the pipe test relies on.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the file or truncates it, so a second write replaces the text rather than adding to it.
void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// What a folder holds, entry by entry: kind, inode, link target and bytes. Equal snapshots
// mean no file was created, replaced, changed or removed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keys are paths relative to the folder, so two snapshots of the same folder compare entry by
    // entry. lstat describes a link itself rather than what it names, and the directory iterator
    // does not descend through links.
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The inode is kept because a replacement made by renaming a new file over an old one,
        // with identical bytes, still changes the inode and so still shows up as a difference.
        std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino) + ":";
        if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            what += std::to_string(std::hash<std::string>{}(readFile(e.path())));
        entries[fs::relative(e.path(), dir).string()] = what;
    }
    return entries;
}

// Single quotes keep a path with spaces as one word when run hands the command line to the shell.
std::string quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A scratch folder with patches that read a WAV file, wave tables and a pattern file.
class Folder : public testing::Test {
  protected:
    // Built once and shared by every test in the suite. The folder name carries the process id so
    // parallel runs do not meet, and it is wiped first to drop leftovers. make-waves must run
    // before waves.json is used, because that patch reads waves/00.zemow from its output.
    static void SetUpTestSuite() {
        dir_ = fs::path(testing::TempDir()) / ("zemo-modhost-cli-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(run("make-waves " + quote(dir_ / "waves")).status, 0);
        std::vector<float> hum(2205);
        for (size_t i = 0; i < hum.size(); ++i)
            hum[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / 22050.0));
        // 2205 samples at 22050 Hz is 0.1 s of a 110 Hz sine at 0.3, the length hum.json renders.
        host::writeWavFile(dir_ / "hum.wav", {hum}, 22050.0, host::SampleFormat::Float32);
        fs::copy_file(fs::path(ZEMO_SOURCE_DIR) / "patches/demo.x16", dir_ / "lead.x16");
        // 0.25 s at 22050 Hz is 5512.5 frames, which the output test below finds as 5513.
        writeFile(dir_ / "tone.json", R"({"seconds": 0.25, "sampleRate": 22050,
  "sources": [{"id": "lfo", "type": "lfo", "shape": "sine", "rate": 220, "offset": 0, "depth": 3}],
  "modules": [{"id": "vca", "library": "Blend"}],
  "connections": ["lfo.Out -> vca.In"], "output": ["vca.Out"]})");
        writeFile(dir_ / "hum.json", R"({"seconds": 0.1, "sampleRate": 22050,
  "sources": [{"id": "hum", "type": "wav", "file": "hum.wav"}],
  "modules": [{"id": "vca", "library": "Blend"}],
  "connections": ["hum.Out -> vca.In"], "output": ["vca.Out"]})");
        // These modules read waves/00.zemow and lead.x16, which the refused-output cases then try
        // to overwrite.
        writeFile(dir_ / "waves.json", R"({"seconds": 0.1,
  "modules": [{"id": "waves", "library": "Waveload", "pins": {"Datas Path": "waves/00.zemow"}},
              {"id": "seq", "library": "Gridstep", "pins": {"File Name": "lead.x16"}},
              {"id": "vca", "library": "Blend"}],
  "output": ["vca.Out"]})");
        // 20 V: twice full scale.
        writeFile(dir_ / "loud.json", R"({"seconds": 0.01,
  "sources": [{"id": "dc", "type": "constant", "value": 20}],
  "modules": [{"id": "vca", "library": "Blend"}],
  "connections": ["dc.Out -> vca.In"], "output": ["vca.Out", "vca.Out"]})");
        // The fixture module, once 3000 samples have passed, puts out NaN where a process call
        // starts with its input past 5 V: here the first call from 3 s on (6 V × sin(0.6 pi)).
        writeFile(dir_ / "nan.json",
                  R"({"seconds": 4, "sampleRate": 1000, "blockSize": 10,
  "sources": [{"id": "lfo", "type": "lfo", "shape": "sine", "rate": 0.1, "offset": 0, "depth": 6}],
  "modules": [{"id": "quiet", "library": "Blend"},
              {"id": "bad", "library": ")" +
                      (fs::path(ZEMO_TEST_PLUGIN_DIR) / "BrokenNaN.so").string() + R"("}],
  "connections": ["lfo.Out -> bad.In"],
  "output": ["quiet.Out", "bad.Out"]})");
        // The JSON escape becomes a NUL byte inside the library name once parsed; the matching
        // case expects it echoed as Fil\0trix.
        writeFile(dir_ / "nul.json", R"({"modules": [{"id": "f", "library": "Fil\u0000trix"}],
  "output": ["f.Out"]})");
        // A 1 MiB library name, used to check that a refusal does not echo the whole name.
        writeFile(dir_ / "long-name.json",
                  R"({"modules": [{"id": "f", "library": ")" + std::string(1 << 20, 'x') + R"("}],
  "output": ["f.Out"]})");
        // This replay file has no "seed" field, the case the validator must name.
        writeFile(dir_ / "replay.json", R"({"library": "Blend", "check": "lifecycle"})");
        // The same patch under two more names, so the overwrite check is tested against a hard
        // link and a symlink as well as the plain path.
        fs::create_hard_link(dir_ / "tone.json", dir_ / "tone-link.json");
        fs::create_symlink("tone.json", dir_ / "tone-symlink.json");
        // Used as an output that is a folder, and as the place where the other tests write their
        // renders.
        fs::create_directories(dir_ / "out");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Set in SetUpTestSuite and read by every test of the fixture.
    static fs::path dir_;
};

fs::path Folder::dir_;

// status is the exit code the tool must return, and fragment a substring its message must contain.
struct BadInput {
    std::string args; // "{}" stands for the folder
    int status;
    std::string fragment;
};

// Replaces every "{}" with the folder path. The path is inserted as it is, with no quoting.
std::string expand(std::string text, const fs::path& dir) {
    for (size_t at; (at = text.find("{}")) != std::string::npos;)
        text.replace(at, 2, dir.string());
    return text;
}

TEST_F(Folder, BadInputsAreRefusedWithAMessageAndChangeNoFile) {
    // 100000 bytes stays under the 131072-byte limit, so the name reaches the tool as one
    // argument.
    const std::string longName(100000, 'x'); // the most one argument may hold is 128 KiB
    const std::vector<BadInput> cases = {
        // Outputs that are inputs of the same run, by any name.
        {"render {}/tone.json -o {}/tone.json", 1, "the output would overwrite the patch"},
        {"render {}/tone.json -o {}/tone-link.json", 1, "the output would overwrite the patch"},
        {"render {}/tone.json -o {}/tone-symlink.json", 1, "the output would overwrite the patch"},
        {"render {}/tone-symlink.json -o {}/tone.json", 1, "the output would overwrite the patch"},
        {"render {}/hum.json -o {}/hum.wav", 1, "a file source \"hum\" reads"},
        {"render {}/waves.json -o {}/waves/osc-sine-0.zemow", 1, "a wave file"},
        {"render {}/waves.json -o {}/lead.x16", 1, "a file a module reads"},
        {"pattern {}/lead.x16 -o {}/lead.x16", 1, "the output would overwrite the input"},
        {"make-waves {}/waves --from {}/waves/osc-sine-0.zemow", 1, "the --from file"},
        // Numbers the options would otherwise take, truncate or ignore.
        {"render {}/tone.json -o {}/out/a.wav --seconds 0", 105, "is not a length in seconds"},
        {"render {}/tone.json -o {}/out/a.wav --seconds nan", 105, "\"nan\" is not"},
        {"render {}/tone.json -o {}/out/a.wav --seconds -1", 105, "is not a length"},
        {"render {}/tone.json -o {}/out/a.wav --rate 44100.5", 105, "is not a whole number"},
        {"render {}/tone.json -o {}/out/a.wav --rate nan", 105, "is not a whole number"},
        {"render {}/tone.json -o {}/out/a.wav --gain nan", 105, "\"nan\" is not a number"},
        {"render {}/tone.json -o {}/out/a.wav --gain inf", 105, "\"inf\" is not a number"},
        {"render {}/tone.json -o {}/out/a.wav --seconds 2x", 105, "\"2x\" is not"},
        {"render {}/tone.json -o {}/out", 1, "a folder, not a file"},
        {"render {}/tone.json -o {}/out/a.wav --format " + longName, 105,
         "(100000 bytes) not in {float,pcm16,pcm24}"},
        // Library names.
        {"info /bin/ls", 1, "/bin/ls: "},
        {"info " + longName, 1, "(100000 bytes)"},
        {"render {}/long-name.json -o {}/out/a.wav", 1, "bytes): "},
        {"render {}/nul.json -o {}/out/a.wav", 1, "Fil\\0trix"},
        // The validator.
        {"validate Blend --check lifecycle --check bogus", 1,
         "no check \"bogus\" (load, lifecycle"},
        {"validate --replay {}/replay.json", 1, "replay.json: the field \"seed\" is missing"},
        {"validate --replay {}/tone.json", 1, "tone.json: the field \"library\" is missing"},
    };
    for (const auto& c : cases) {
        const std::string args = expand(c.args, dir_);
        // The trace is cut to 120 characters so the 100000-byte cases stay readable.
        SCOPED_TRACE(c.args.substr(0, 120));
        const auto before = snapshot(dir_);
        Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find(c.fragment), std::string::npos) << r.output.substr(0, 2000);
        // Under 4000 bytes of output means a long name must be shortened in the message; the
        // expected "(100000 bytes)" fragments show it is reported by its size.
        EXPECT_LT(r.output.size(), 4000u) << "a long name is echoed whole";
        // Equal snapshots mean the refused run created, replaced, changed or removed no file in
        // the folder.
        EXPECT_EQ(snapshot(dir_), before);
    }
    // The message for a path that is not a library must not name it with ".so" added.
    EXPECT_EQ(run("info /bin/ls").output.find("ls.so"), std::string::npos);
}

// Only the header fields are wanted; the file is closed at once. A file that cannot be opened
// leaves the header fields at zero.
SF_INFO infoOf(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    return info;
}

TEST_F(Folder, OutputsGoThroughLinksDevicesPipesAndStandardOutput) {
    const fs::path out = dir_ / "out";
    // A link: the file it names gets the render, the link stays.
    writeFile(out / "target.wav", "old");
    // The link's target is relative, so it resolves to target.wav inside the same out folder.
    fs::create_symlink("target.wav", out / "link.wav");
    ASSERT_EQ(run("render " + quote(dir_ / "tone.json") + " -o " + quote(out / "link.wav")).status,
              0);
    EXPECT_TRUE(fs::is_symlink(out / "link.wav"));
    // 5513 frames: the 5512.5 frames of 0.25 s at 22050 Hz, rounded up to a whole frame.
    EXPECT_EQ(infoOf(out / "target.wav").frames, 5513);

    // A regular file keeps its permissions through the rename.
    fs::permissions(out / "target.wav", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(
        run("render " + quote(dir_ / "tone.json") + " -o " + quote(out / "target.wav")).status, 0);
    EXPECT_EQ(fs::status(out / "target.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // A device is written to, not replaced: /dev/null takes it, /dev/full reports the fault.
    Result null = run("render " + quote(dir_ / "tone.json") + " -o /dev/null");
    EXPECT_EQ(null.status, 0) << null.output;
    // Still a character device afterwards, so the tool wrote into it rather than renaming a file
    // over it.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Every write to /dev/full fails with ENOSPC; the tool must exit 1 and print the system's
    // message for that error.
    Result full = run("render " + quote(dir_ / "tone.json") + " -o /dev/full");
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_NE(full.output.find("/dev/full: No space left on device"), std::string::npos)
        << full.output;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // A pipe: a reader gets the whole file and the pipe stays a pipe.
    const fs::path fifo = out / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    // The reader must be started before run: opening the FIFO for writing blocks until a reader
    // opens it, and run itself blocks until the tool exits.
    std::thread reader([&] { piped = readFile(fifo); });
    Result toFifo = run("render " + quote(dir_ / "tone.json") + " -o " + quote(fifo));
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.output;
    EXPECT_TRUE(fs::is_fifo(fifo));
    // target.wav holds a render of the same patch, so the piped bytes must be identical to it.
    const std::string file = readFile(out / "target.wav");
    EXPECT_EQ(piped, file);

    // "-": standard output, the summary on standard error.
    FILE* pipe =
        popen((std::string(MODHOST) + " render " + quote(dir_ / "tone.json") + " -o - 2>/dev/null")
                  .c_str(),
              "r");
    std::string stdoutBytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        stdoutBytes.append(buffer, n);
    // pclose returns the raw wait status, and 0 means a normal exit with code 0.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(stdoutBytes, file);
}

TEST_F(Folder, NonFiniteOutputFailsAndClippingWarns) {
    const fs::path out = dir_ / "out" / "nan.wav";
    Result r = run("render " + quote(dir_ / "nan.json") + " -o " + quote(out));
    // Exit code 3 marks a non-finite output; the file is still written, with all 4000 frames of 4
    // s at 1000 Hz.
    EXPECT_EQ(r.status, 3) << r.output;
    // At 1000 Hz, sample 3000 falls at exactly 3 s.
    EXPECT_NE(r.output.find("output \"bad.Out\" holds NaN from 3.000000 s (sample 3000)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("was written all the same"), std::string::npos) << r.output;
    EXPECT_EQ(infoOf(out).frames, 4000);
    EXPECT_EQ(run("render " + quote(dir_ / "nan.json") + " -o " + quote(out) + " --allow-nonfinite")
                  .status,
              0);

    const fs::path loud = dir_ / "out" / "loud.wav";
    r = run("render " + quote(dir_ / "loud.json") + " -o " + quote(loud) + " --format pcm16");
    EXPECT_EQ(r.status, 0) << r.output;
    // 882 is 2 channels × 441 frames, the 0.01 s patch at 44100 Hz. Every sample of the 20 V input
    // lies past full scale.
    EXPECT_NE(r.output.find("warning: 882 samples lay past full scale and were clipped"),
              std::string::npos)
        << r.output;
    r = run("render " + quote(dir_ / "loud.json") + " -o " + quote(loud));
    EXPECT_EQ(r.output.find("clipped"), std::string::npos) << "float keeps what lies past 1.0";
}

// Peak resident size of one modhost run.
long peakKilobytes(const std::string& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;)
            words.push_back(w);
        std::vector<char*> argv{const_cast<char*>(MODHOST)};
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv(MODHOST, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args;
    return usage.ru_maxrss;
}

TEST_F(Folder, LongRenderKeepsMemoryBounded) {
    // Eight channels at 96 kHz: 100 s would hold 300 MB in memory, 2 s 6 MB.
    writeFile(dir_ / "wide.json", R"({"sampleRate": 96000, "blockSize": 1024,
  "sources": [{"id": "lfo", "type": "lfo", "shape": "sine", "rate": 220, "offset": 0, "depth": 3}],
  "modules": [{"id": "vca", "library": "Blend"}],
  "connections": ["lfo.Out -> vca.In"],
  "output": ["vca.Out", "vca.Out", "vca.Out", "vca.Out", "vca.Out", "vca.Out", "vca.Out", "vca.Out"]})");
    const std::string patch = (dir_ / "wide.json").string();
    // wide.json sets no length, so --seconds alone decides it. Writing to /dev/null leaves memory
    // as the only thing that grows with the length.
    long shortRun = peakKilobytes("render " + patch + " -o /dev/null --seconds 2");
    long longRun = peakKilobytes("render " + patch + " -o /dev/null --seconds 100");
    // The growth allowed is 16 MiB, far below the roughly 294 MB that keeping 98 more seconds of
    // eight float channels at 96 kHz would add.
    EXPECT_LT(longRun - shortRun, 16 * 1024) << shortRun << " kB, then " << longRun << " kB";
}

} // namespace

namespace {

TEST_F(Folder, AReplayKeepsTheTimeLimitItWasRecordedWith) {
    // The replay file asks for a one-second limit. Passing only if the run ends in under 30 s
    // shows the limit came from the file.
    writeFile(dir_ / "hang.json",
              R"({"library": ")" + (fs::path(ZEMO_TEST_PLUGIN_DIR) / "BrokenHang.so").string() +
                  R"(", "check": "grid", "seed": 7, "full": false, "timeout": 1})");
    auto started = std::chrono::steady_clock::now();
    Result r = run("validate --replay " + quote(dir_ / "hang.json"));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("hung: no result within 1 s"), std::string::npos) << r.output;
    EXPECT_LT(seconds, 30.0);
}

} // namespace

namespace {

// The spacing in the expected lines is part of the format being checked.
TEST(ModhostList, NamesEachLibraryItsGenerationAndClassesOnOneLine) {
    Result r = run("list");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Blend       generation 2  \"ZEMO ZovU\"\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("generation 3  \"Pulseclock\" (Pulseclock), \"Pulseclock Tempo\" "
                            "(ZEMO BPM Tempo)\n"),
              std::string::npos)
        << r.output;
    // A folder with a damaged library: listed with the reason, and the command fails.
    const fs::path dir = fs::path(testing::TempDir()) / ("zemo-list-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFile(dir / "Empty.so", "");
    r = run("list --plugins " + quote(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Empty     not usable: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("empty file"), std::string::npos) << r.output;
    fs::remove_all(dir);
}

} // namespace
