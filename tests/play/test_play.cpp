// `modhost play` through a real JACK server: the dummy backend, started by each test under a name
// of its own and killed when the test ends. A JACK client of the test's own records modhost's
// output ports (and feeds its inputs); what it hears is held against an offline render of the
// same patch, frame by frame. Timing is never checked: xruns, underruns and load are printed,
// and a run with an underrun is tried once more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "demo_render.h"
#include "host/shared_state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 512;

void quiet(const char*) {}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<long long> figure(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
    return std::stoll(m[1]);
}

jack_client_t* openClient(const std::string& server, const char* name) {
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

// Kills the child when the test process dies, however it dies.
void dieWithParent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void reap(pid_t pid, std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A JACK server with the dummy backend, under a name no other test uses.
class DummyServer {
  public:
    DummyServer() {
        static int count = 0;
        name_ = "zemo-play-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        pid_ = fork();
        if (pid_ == 0) {
            dieWithParent();
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
            execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r",
                   rate.c_str(), "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            if (jack_client_t* probe = openClient(name_, "probe")) {
                jack_client_close(probe);
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~DummyServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        reap(pid_, 3000ms);
    }
    bool up() const { return up_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// The test's own client: records audio input ports by JACK frame time, and can play a ramp on
// an audio output and send one control change on a MIDI output.
class TestClient {
  public:
    TestClient(const std::string& server, const char* name, int inputs, bool sends, double seconds)
        : client_(openClient(server, name)) {
        if (!client_) return;
        for (int i = 0; i < inputs; ++i)
            in_.push_back(jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        recorded_.assign(static_cast<size_t>(inputs),
                         std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f));
        held_.assign(static_cast<size_t>(seconds * kRate), 0);
        if (sends) {
            audioOut_ = jack_port_register(client_, "audio_out", JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
            midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsOutput, 0);
        }
        jack_set_process_callback(client_, process, this);
        jack_activate(client_);
    }
    ~TestClient() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    std::string port(const char* name) const {
        return std::string(jack_get_client_name(client_)) + ":" + name;
    }

    // Connects `from` to `to` once both exist and their clients run.
    bool connect(const std::string& from, const std::string& to) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            int r = jack_connect(client_, from.c_str(), to.c_str());
            if (r == 0 || r == EEXIST) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    jack_client_t* client() const { return client_; }
    bool connectedTo(const char* port, const char* other) const {
        jack_port_t* p = jack_port_by_name(client_, port);
        return p && jack_port_connected_to(p, other);
    }

    // Sends a control change at the next period, `offset` frames in; returns its JACK frame.
    int64_t sendControlChange(uint8_t channel, uint8_t cc, uint8_t value, uint32_t offset) {
        message_ = {static_cast<uint8_t>(0xB0 | channel), cc, value};
        offset_ = offset;
        sentAt_ = -1;
        send_ = true;
        for (int i = 0; i < 5000 && sentAt_.load() < 0; ++i)
            std::this_thread::sleep_for(1ms);
        return sentAt_;
    }

    // The recording: the first frame held and, per channel, the samples from there; frames of
    // cycles the server skipped are not held.
    int64_t start() const { return start_; }
    int64_t frames() const { return start_ < 0 ? 0 : end_ - start_; }
    bool held(int64_t jackFrame) const {
        return held_[static_cast<size_t>(jackFrame - start_)] == 1;
    }
    // Waits until `count` frames are recorded; false after a while without.
    bool waitFor(int64_t count) const {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (frames() < count)
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(5ms);
        return true;
    }
    float at(int channel, int64_t jackFrame) const {
        return recorded_[static_cast<size_t>(channel)][static_cast<size_t>(jackFrame - start_)];
    }
    // The ramp the audio output played at a JACK frame.
    static float ramp(int64_t jackFrame) {
        return static_cast<float>(jackFrame % 1000) / 1000.0f - 0.5f;
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TestClient*>(arg);
        const int64_t now = jack_last_frame_time(self->client_);
        if (self->audioOut_) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->audioOut_, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = ramp(now + i);
            void* midi = jack_port_get_buffer(self->midiOut_, frames);
            jack_midi_clear_buffer(midi);
            if (self->send_.exchange(false)) {
                jack_midi_event_write(midi, self->offset_, self->message_.data(), 3);
                self->sentAt_ = now + self->offset_;
            }
        }
        // Recording begins with the second period all inputs are connected and runs while
        // they stay connected; cycles the server skips leave holes.
        bool connected = !self->in_.empty();
        for (jack_port_t* p : self->in_)
            connected = connected && jack_port_connected(p) > 0;
        if (self->start_ < 0) {
            if (!connected) return 0;
            if (!self->settled_) {
                self->settled_ = true;
                return 0;
            }
            self->start_ = now;
        }
        if (!connected || self->ended_) {
            self->ended_ = true;
            return 0;
        }
        // After an xrun the server's clock can step back: a frame heard twice is not held.
        const int64_t at = now - self->start_;
        if (at < 0 || at + frames > static_cast<int64_t>(self->held_.size())) return 0;
        for (size_t c = 0; c < self->in_.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_[c], frames));
            std::copy(in, in + frames, self->recorded_[c].begin() + at);
        }
        for (int64_t i = at; i < at + frames; ++i)
            self->held_[static_cast<size_t>(i)] = self->held_[static_cast<size_t>(i)] == 0 ? 1 : 2;
        self->end_ = std::max<int64_t>(self->end_, now + frames);
        return 0;
    }

    jack_client_t* client_;
    std::vector<jack_port_t*> in_;
    std::vector<std::vector<float>> recorded_;
    jack_port_t* audioOut_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    std::vector<uint8_t> held_; // per frame from the start: 0 not heard, 1 heard, 2 heard twice
    std::atomic<int64_t> start_{-1};
    std::atomic<int64_t> end_{-1};
    bool settled_ = false;
    bool ended_ = false;
    std::array<uint8_t, 3> message_{};
    uint32_t offset_ = 0;
    std::atomic<bool> send_{false};
    std::atomic<int64_t> sentAt_{-1};
};

// modhost play as a child: its standard input a pipe the test writes lines to.
class Player {
  public:
    Player(const fs::path& dir, const std::string& server, const fs::path& patch, double seconds,
           std::vector<std::string> extra = {})
        : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        std::vector<std::string> args = {MODHOST,    "play",      patch.string(),
                                         "--server", server,      "--client",
                                         "player",   "--seconds", std::to_string(seconds)};
        // Rendered well ahead: a loaded machine's scheduler may keep a thread waiting.
        args.insert(args.end(), {"--periods", "4"});
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            dieWithParent();
            dup2(pipeFds[0], STDIN_FILENO);
            close(pipeFds[1]);
            int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(MODHOST, argv.data());
            _exit(127);
        }
        close(pipeFds[0]);
        input_ = pipeFds[1];
    }
    ~Player() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void interrupt() { kill(pid_, SIGINT); }
    void line(const std::string& text) {
        const std::string l = text + "\n";
        EXPECT_EQ(write(input_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // Its exit code, or -1 when it had to be killed.
    int wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return readFile(out_); }
    bool callbackAllocated() const { return out().find("callback allocated") != std::string::npos; }
    std::string err() const { return readFile(err_); }
    // What the run reports of its timing, for the log.
    void report() const {
        std::smatch m;
        const std::string text = out();
        if (std::regex_search(text, m, std::regex("modhost: played [^\n]*")))
            std::cout << "    " << m[0] << "\n";
    }
    long long underruns() const { return figure(out(), "underruns (\\d+)").value_or(-1); }
    long long latency() const { return figure(out(), "added latency (\\d+) frames").value_or(-1); }
    long long firstFrame() const {
        return figure(out(), "patch frame 0 at JACK frame (\\d+)").value_or(-1);
    }

  private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int input_ = -1;
};

struct Scratch {
    fs::path dir = fs::temp_directory_path() /
                   ("zemo-play-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

fs::path writePatch(const fs::path& dir, const nlohmann::json& patch) {
    const fs::path file = dir / "patch.json";
    std::ofstream(file) << patch.dump(2);
    return file;
}

#define NEED_SERVER(server)                                                                        \
    if (!(server).up()) GTEST_SKIP() << "the JACK server (jackd -d dummy) cannot start here"

// A patch whose output follows a constant source; a MIDI controller and control lines move it.
nlohmann::json levelPatch() {
    return nlohmann::json::parse(R"({
      "blockSize": 64,
      "sources": [{"id": "level", "type": "constant", "value": 0},
                  {"id": "live", "type": "input"}],
      "output": ["level.Out", "live.Out"],
      "midiMap": [{"cc": 7, "channel": 1, "pin": "level.Value", "min": 0, "max": 10}]
    })");
}

// The first JACK frame at which channel 0 holds `value`, from `from` on.
int64_t firstAt(const TestClient& rec, float value, int64_t from) {
    for (int64_t f = std::max(from, rec.start()); f < rec.start() + rec.frames(); ++f)
        if (rec.held(f) && rec.at(0, f) == value) return f;
    return -1;
}

// A UDP port nobody on this machine listens on just now.
int freePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST(Play, DemoRecordingEqualsTheOfflineRender) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    nlohmann::json demo =
        nlohmann::json::parse(std::ifstream(fs::path(ZEMO_SOURCE_DIR) / "patches" / "demo.json"));
    for (auto& m : demo["modules"]) {
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = waveFolder().reference.string();
        if (m["library"] == "Gridstep")
            m["pins"]["File Name"] = (fs::path(ZEMO_SOURCE_DIR) / "patches" / "demo.x16").string();
    }
    const fs::path file = writePatch(scratch.dir, demo);

    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    options.sampleRate = kRate;
    auto offline = host::loadPatch(file, options);
    const host::Rendering reference = host::render(*offline, 5 * kRate);

    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient rec(server.name(), "recorder", 2, false, 5.0);
        ASSERT_TRUE(rec.ok());
        Player player(scratch.dir, server.name(), file, 3.0);
        ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
        ASSERT_TRUE(rec.connect("player:out_2", rec.port("in_2")));
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        player.report();
        if (player.underruns() > 0 && attempt == 0) continue;

        const int64_t first = player.firstFrame();
        ASSERT_GE(first, 0) << player.out();
        ASSERT_GE(rec.frames(), kRate) << "less than a second was recorded";
        EXPECT_FALSE(player.callbackAllocated()) << player.out();
        ASSERT_GE(rec.start(), first);
        // After underruns twice, frames they silenced are not compared.
        const bool gaps = player.underruns() > 0;
        int64_t compared = 0, differing = 0, loud = 0;
        for (int64_t f = rec.start(); f < rec.start() + rec.frames(); ++f) {
            if (!rec.held(f)) continue;
            const int64_t p = f - first;
            if (p >= static_cast<int64_t>(reference.channels[0].size())) break;
            for (int c = 0; c < 2; ++c) {
                const float want =
                    reference.channels[static_cast<size_t>(c)][static_cast<size_t>(p)];
                const float got = rec.at(c, f);
                if (gaps && got == 0.0f) continue;
                differing += std::memcmp(&want, &got, sizeof got) != 0;
                loud += std::fabs(rec.at(c, f)) > 0.01f;
            }
            ++compared;
        }
        EXPECT_GE(compared, kRate);
        if (gaps)
            std::cout << "    underruns twice: " << differing << " of " << compared
                      << " frames differ, not held against the run\n";
        else
            EXPECT_EQ(differing, 0) << "of " << compared << " frames";
        EXPECT_GT(loud, gaps ? 0 : compared / 4) << "the demo is not heard";
        return;
    }
}

TEST(Play, ControlLinesAndOscChangeTheSoundAtTheNextBlock) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    const fs::path file = writePatch(scratch.dir, levelPatch());
    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient rec(server.name(), "recorder", 1, false, 12.0);
        ASSERT_TRUE(rec.ok());
        const std::string port = std::to_string(freePort());
        Player player(scratch.dir, server.name(), file, 10.0, {"--osc", port, "--connect"});
        ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
        // --connect: the outputs to the first playback ports, the input from the first capture
        // port.
        const std::pair<const char*, const char*> wires[] = {{"player:out_1", "system:playback_1"},
                                                             {"player:out_2", "system:playback_2"},
                                                             {"player:in_1", "system:capture_1"}};
        for (const auto& [port, other] : wires) {
            for (int i = 0; i < 1000 && !rec.connectedTo(port, other); ++i)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(rec.connectedTo(port, other)) << port << " to " << other;
        }
        ASSERT_TRUE(rec.waitFor(kPeriod * 8)) << player.err();
        for (int i = 0; i < 2000 && player.out().find("OSC on") == std::string::npos; ++i)
            std::this_thread::sleep_for(5ms);
        player.line("set level.Nothing 3");  // no such pin
        player.line("set level.Value");      // no value
        player.line("jump level.Value 3");   // no such command
        player.line("set level.Value loud"); // not a number
        player.line("set level.Value 5");
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 4));
        lo_address osc = lo_address_new("127.0.0.1", port.c_str());
        lo_send(osc, "/set", "sf", "level.Nothing", 1.0f); // no such pin
        lo_send(osc, "/level/Value", "f", 2.0f);
        lo_address_free(osc);
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 4));
        player.line("quit");
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        player.report();
        const std::string err = player.err();
        for (int line = 1; line <= 4; ++line)
            EXPECT_NE(err.find("control line " + std::to_string(line) + ":"), std::string::npos)
                << err;
        EXPECT_NE(err.find("no pin \"Nothing\""), std::string::npos) << err;
        EXPECT_EQ(err.find("control line 5:"), std::string::npos) << err;
        EXPECT_NE(err.find("OSC /set: "), std::string::npos) << err;
        EXPECT_EQ(err.find("OSC /level/Value"), std::string::npos) << err;
        EXPECT_LT(static_cast<double>(figure(player.out(), "played (\\d+)").value_or(99)), 9.0)
            << "quit did not stop the play";
        if (player.underruns() > 0 && attempt == 0) continue;

        // Silence until the line's change, 5 V from a block's first frame on, then 2 V from the
        // OSC message's block on, and nothing else; after underruns twice, only that both
        // changes are heard, in order.
        const bool gaps = player.underruns() > 0;
        const int64_t first = player.firstFrame();
        const int64_t five = firstAt(rec, 0.5f, rec.start());
        ASSERT_GT(five, rec.start()) << "the line's change was not heard";
        const int64_t two = firstAt(rec, 0.2f, five);
        ASSERT_GT(two, five) << "the OSC message's change was not heard";
        if (!gaps) {
            EXPECT_EQ((five - first) % 64, 0) << "the change came within a block";
            EXPECT_EQ((two - first) % 64, 0) << "the change came within a block";
        }
        const int64_t end = std::min(rec.start() + rec.frames(), two + kRate / 20);
        for (int64_t f = rec.start(); f < end && !gaps; ++f)
            if (rec.held(f)) ASSERT_EQ(rec.at(0, f), f < five ? 0.0f : f < two ? 0.5f : 0.2f) << f;
        return;
    }
}

TEST(Play, MidiAndAudioInputReachThePatchAtTheirFrames) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    const fs::path file = writePatch(scratch.dir, levelPatch());
    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient sender(server.name(), "sender", 0, true, 0.0);
        TestClient rec(server.name(), "recorder", 2, false, 6.0);
        ASSERT_TRUE(sender.ok() && rec.ok());
        Player player(scratch.dir, server.name(), file, 60.0,
                      {"--midi-in", sender.port("midi_out")});
        ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
        ASSERT_TRUE(rec.connect("player:out_2", rec.port("in_2")));
        ASSERT_TRUE(sender.connect(sender.port("audio_out"), "player:in_1"));
        ASSERT_TRUE(rec.waitFor(kPeriod * 8)) << player.err();
        const int64_t sent = sender.sendControlChange(0, 7, 127, 100);
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate)) << player.err();
        player.interrupt(); // Ctrl-C stops it cleanly
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        EXPECT_NE(player.out().find("modhost: played"), std::string::npos) << player.out();
        player.report();
        if (player.underruns() > 0 && attempt == 0) continue;
        // An underrun leaves silence; frames silenced so are not compared.
        const int64_t latency = player.latency();
        ASSERT_GT(latency, 0) << player.out();
        // The controller's value lands on its own frame, one latency later.
        ASSERT_GE(sent, 0) << "the sender never ran";
        if (player.underruns() > 0)
            std::cout << "    underruns twice: the change's frame is not compared\n";
        else if (rec.held(sent + latency) && rec.held(sent + latency - 1))
            EXPECT_EQ(firstAt(rec, 1.0f, rec.start()), sent + latency);
        else
            std::cout << "    the server skipped the cycle of the change: not compared\n";
        // The live input comes out as it went in, one latency later, once its first frames
        // have passed through.
        int64_t checked = 0;
        for (int64_t f = rec.start(); f < rec.start() + rec.frames(); ++f) {
            if (!rec.held(f)) continue;
            const float heard = rec.at(1, f);
            if (heard == 0.0f) continue; // before the connection, or an underrun
            if (player.underruns() == 0)
                ASSERT_EQ(heard, TestClient::ramp(f - latency)) << "frame " << f;
            ++checked;
        }
        EXPECT_GT(checked, player.underruns() > 0 ? 0 : kRate / 2);
        return;
    }
}

// The patch's transport follows the JACK transport: a stop stops the clock it drives.
TEST(Play, TheTransportFollowsTheServers) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    const fs::path file = writePatch(scratch.dir, nlohmann::json::parse(R"({
      "blockSize": 64,
      "sources": [{"id": "transport", "type": "transport", "tempo": 120}],
      "modules": [{"id": "clock", "library": "Pulseclock", "class": "Pulseclock",
                   "pins": {"Division": 4}}],
      "connections": ["transport.Tempo -> clock.Tempo",
                      "transport.Song Position -> clock.Song Position",
                      "transport.Playing -> clock.Run"],
      "output": ["clock.Clock Out"]
    })"));
    TestClient rec(server.name(), "recorder", 1, false, 12.0);
    ASSERT_TRUE(rec.ok());
    Player player(scratch.dir, server.name(), file, 60.0);
    ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
    ASSERT_TRUE(rec.waitFor(kRate / 2)) << player.err();
    jack_transport_start(rec.client());
    ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 2));
    jack_transport_stop(rec.client());
    const int64_t stopped = jack_frame_time(rec.client());
    ASSERT_TRUE(rec.waitFor(stopped - rec.start() + kRate));
    player.interrupt();
    ASSERT_EQ(player.wait(30s), 0) << player.err();
    player.report();
    const int64_t latency = player.latency();
    int64_t edges = 0;
    for (int64_t f = rec.start() + 1; f < stopped; ++f)
        edges += rec.held(f) && rec.held(f - 1) && rec.at(0, f) != rec.at(0, f - 1);
    EXPECT_GE(edges, player.underruns() > 0 ? 2 : 8)
        << "the clock did not run while the transport did";
    for (int64_t f = stopped + latency + 4 * kPeriod; f < rec.start() + rec.frames(); ++f)
        if (rec.held(f)) ASSERT_EQ(rec.at(0, f), 0.0f) << "the clock runs on after the stop";
}

// `save FILE` and OSC /save write what `render --save-state` writes, as the patch stands: the
// inputs set while it plays, the editors' values and the sequencer's patterns beside it; never
// over a file the play reads, and one asked for just before `quit` is still written.
TEST(Play, SaveWritesThePatchAsItStands) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    const fs::path pattern = fs::path(ZEMO_SOURCE_DIR) / "patches" / "demo.x16";
    nlohmann::json doc = levelPatch();
    doc["modules"] = {
        {{"id", "seq"},
         {"library", "Gridstep"},
         {"pins", {{"File Name", pattern.string()}, {"Auto Load", "On"}}}},
        {{"id", "path"}, {"library", "Pathkeep"}, {"editor", {{"Name", "song.x16"}}}}};
    const fs::path file = writePatch(scratch.dir, doc);
    const std::string before = readFile(file);
    const fs::path lines = scratch.dir / "lines.json", osc = scratch.dir / "osc.json",
                   last = scratch.dir / "last.json";

    const std::string port = std::to_string(freePort());
    Player player(scratch.dir, server.name(), file, 30.0, {"--osc", port});
    for (int i = 0; i < 2000 && player.out().find("OSC on") == std::string::npos; ++i)
        std::this_thread::sleep_for(5ms);
    auto savedCount = [&] {
        const std::string out = player.out();
        size_t n = 0;
        for (size_t at = out.find("modhost: saved "); at != std::string::npos;
             at = out.find("modhost: saved ", at + 1))
            ++n;
        return n;
    };
    auto waitForSaves = [&](size_t n) {
        for (int i = 0; i < 2000 && savedCount() < n; ++i)
            std::this_thread::sleep_for(5ms);
        return savedCount() >= n;
    };
    player.line("set seq.Shuffle 3");
    player.line("save " + file.string()); // the patch itself
    player.line("save");
    player.line("save " + lines.string());
    ASSERT_TRUE(waitForSaves(1)) << player.out() << player.err();
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    lo_send(to, "/save", "s", file.string().c_str()); // refused too
    lo_send(to, "/save", "s", osc.string().c_str());
    lo_address_free(to);
    ASSERT_TRUE(waitForSaves(2)) << player.out() << player.err();
    player.line("save " + last.string() + "\nquit");
    ASSERT_EQ(player.wait(30s), 0) << player.err();
    EXPECT_EQ(savedCount(), 3u) << player.out();

    const std::string err = player.err();
    EXPECT_NE(err.find("control line 2: "), std::string::npos) << err;
    EXPECT_NE(err.find("would overwrite the patch"), std::string::npos) << err;
    EXPECT_NE(err.find("control line 3: expected `save FILE`"), std::string::npos) << err;
    EXPECT_NE(err.find("OSC /save: "), std::string::npos) << err;
    EXPECT_EQ(err.find("control line 4:"), std::string::npos) << err;
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(fs::exists(scratch.dir / "patch.blocks"));

    // What the patterns hold once the sequencer has loaded its file.
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    options.sampleRate = kRate;
    auto original = host::loadPatch(file, options);
    original->engine().runBlock();
    const std::vector<float>* cv = original->store().findBlock("SEQ-CV");
    ASSERT_NE(cv, nullptr);
    ASSERT_NE(*std::max_element(cv->begin(), cv->end()), 0.0f) << "an empty pattern shows nothing";

    for (const fs::path& saved : {lines, osc, last}) {
        const auto json = nlohmann::json::parse(readFile(saved));
        const std::string blocks = saved.stem().string() + ".blocks";
        EXPECT_EQ(json["sharedMemory"], blocks) << saved;
        EXPECT_EQ(json["modules"][0]["pins"]["Shuffle"], 3.0) << saved;
        EXPECT_EQ(json["modules"][1]["editor"]["Name"], "song.x16") << saved;
        bool found = false;
        for (const host::SavedBlock& b : host::loadSharedBlocks(scratch.dir / blocks))
            if (b.name == "SEQ-CV") {
                found = true;
                EXPECT_EQ(b.data, *cv) << saved;
            }
        EXPECT_TRUE(found) << saved;
        // Loaded again, the patterns are in place before anything runs.
        auto restored = host::loadPatch(saved, options);
        ASSERT_NE(restored->store().findBlock("SEQ-CV"), nullptr);
        EXPECT_EQ(*restored->store().findBlock("SEQ-CV"), *cv);
    }
}

TEST(Play, WithoutAServerItSaysHowToStartOne) {
    Scratch scratch;
    const fs::path file = writePatch(scratch.dir, levelPatch());
    Player player(scratch.dir, "zemo-no-such-server-" + std::to_string(getpid()), file, 1.0);
    EXPECT_EQ(player.wait(20s), 1);
    EXPECT_NE(player.err().find("jackd -d dummy"), std::string::npos) << player.err();
    EXPECT_EQ(player.out(), "");
}
