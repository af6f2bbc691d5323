// `modhost play` through a real JACK server: the dummy backend, started by each test under a name
// of its own and killed when the test ends. A JACK client of the test's own records modhost's
// output ports (and feeds its inputs); what it hears is held against an offline render of the
// same patch, frame by frame. Timing is never checked: xruns, underruns and load are printed,
// and a run with either is tried once more.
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
        cycle_.assign(held_.size(), 0);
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

    // Sends a three-byte MIDI message at the next period, `offset` frames in; returns its JACK
    // frame.
    int64_t send(std::array<uint8_t, 3> message, uint32_t offset) {
        message_ = message;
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
    // The length of the cycle that brought a frame.
    int64_t cycle(int64_t jackFrame) const {
        return cycle_[static_cast<size_t>(jackFrame - start_)];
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
        // A cycle that does not follow on from the one before comes after cycles the server
        // skipped. It may be running late: the server's clock then already says the next
        // cycle's time while the ports hold this cycle's frames, which would stand a period
        // off. Nothing is sent or held in it.
        const bool followsOn = self->next_ < 0 || now == self->next_;
        self->next_ = now + frames;
        if (self->audioOut_) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->audioOut_, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = ramp(now + i);
            void* midi = jack_port_get_buffer(self->midiOut_, frames);
            jack_midi_clear_buffer(midi);
            if (followsOn && self->send_.exchange(false)) {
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
        if (!followsOn || at < 0 || at + frames > static_cast<int64_t>(self->held_.size()))
            return 0;
        for (size_t c = 0; c < self->in_.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_[c], frames));
            std::copy(in, in + frames, self->recorded_[c].begin() + at);
        }
        for (int64_t i = at; i < at + frames; ++i) {
            self->held_[static_cast<size_t>(i)] = self->held_[static_cast<size_t>(i)] == 0 ? 1 : 2;
            self->cycle_[static_cast<size_t>(i)] = static_cast<uint16_t>(frames);
        }
        self->end_ = std::max<int64_t>(self->end_, now + frames);
        return 0;
    }

    jack_client_t* client_;
    std::vector<jack_port_t*> in_;
    std::vector<std::vector<float>> recorded_;
    jack_port_t* audioOut_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    std::vector<uint8_t> held_; // per frame from the start: 0 not heard, 1 heard, 2 heard twice
    std::vector<uint16_t> cycle_;
    std::atomic<int64_t> start_{-1};
    std::atomic<int64_t> end_{-1};
    bool settled_ = false;
    int64_t next_ = -1; // the frame time of the cycle that follows on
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
    // The server ran late (xruns) or the render thread did (underruns): a late JACK graph may
    // hand a client its predecessor's frames of the cycle before, skip cycles or lose MIDI, so
    // a test tries again once and then holds only what such a run keeps.
    bool disturbed() const {
        return underruns() > 0 || figure(out(), "xruns (\\d+)").value_or(-1) > 0;
    }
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

// A patch whose first output follows a constant source, which a MIDI controller and control
// lines move, and whose third follows a module's unconnected input, which ramps.
nlohmann::json levelPatch() {
    return nlohmann::json::parse(R"({
      "blockSize": 64,
      "sources": [{"id": "level", "type": "constant", "value": 0},
                  {"id": "live", "type": "input"}],
      "modules": [{"id": "g", "library": "Blend"}],
      "output": ["level.Out", "live.Out", "g.Out"],
      "midiMap": [{"cc": 7, "channel": 1, "pin": "level.Value", "min": 0, "max": 10}]
    })");
}

// The first JACK frame, from `from` on, at which a channel holds a value that `is`.
template <class Is> int64_t firstAt(const TestClient& rec, int channel, Is&& is, int64_t from) {
    for (int64_t f = std::max(from, rec.start()); f < rec.start() + rec.frames(); ++f)
        if (rec.held(f) && is(rec.at(channel, f))) return f;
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

// Channel `channel` of a recording from JACK frame `from` to `to`, held bit for bit against
// `want(frame)`. Frames the server skipped are passed over; with `skipSilence`, so are silent
// ones (an underrun may have left them anywhere).
struct Held {
    int64_t compared = 0;
    int64_t differing = 0;
    int64_t firstDiffering = -1;
    int64_t loud = 0; // above -40 dBFS
};

std::ostream& operator<<(std::ostream& out, const Held& h) {
    return out << h.differing << " of " << h.compared << " frames differ, the first at JACK frame "
               << h.firstDiffering;
}

template <class Want>
Held holdAgainst(const TestClient& rec, int channel, int64_t from, int64_t to, bool skipSilence,
                 Want&& want) {
    Held h;
    to = std::min(to, rec.start() + rec.frames());
    for (int64_t f = std::max(from, rec.start()); f < to; ++f) {
        if (!rec.held(f)) continue;
        const float got = rec.at(channel, f);
        if (skipSilence && got == 0.0f) continue;
        const float expected = want(f);
        ++h.compared;
        if (std::memcmp(&got, &expected, sizeof got) != 0 && h.differing++ == 0)
            h.firstDiffering = f;
        h.loud += std::fabs(got) > 0.01f;
    }
    return h;
}

// The amplitude of the component at `hz` in channel 0 over `frames` frames from `from`, through a
// Hann window (frames the server skipped count as silence).
double amplitudeAt(const TestClient& rec, int64_t from, int64_t frames, double hz) {
    const double pi = std::acos(-1.0);
    double re = 0.0, im = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t f = from + i;
        if (f < rec.start() || f >= rec.start() + rec.frames() || !rec.held(f)) continue;
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / frames);
        const double phase = 2.0 * pi * hz * static_cast<double>(i) / kRate;
        re += w * rec.at(0, f) * std::cos(phase);
        im -= w * rec.at(0, f) * std::sin(phase);
    }
    return 4.0 * std::hypot(re, im) / static_cast<double>(frames);
}

// The demo with the tests' wave folder and pattern file.
fs::path writeDemo(const fs::path& dir) {
    nlohmann::json demo =
        nlohmann::json::parse(std::ifstream(fs::path(ZEMO_SOURCE_DIR) / "patches" / "demo.json"));
    for (auto& m : demo["modules"]) {
        if (m["library"] == "Waveload") m["pins"]["Datas Path"] = waveFolder().reference.string();
        if (m["library"] == "Gridstep")
            m["pins"]["File Name"] = (fs::path(ZEMO_SOURCE_DIR) / "patches" / "demo.x16").string();
    }
    return writePatch(dir, demo);
}

host::Rendering offlineRender(const fs::path& file, int64_t frames) {
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    options.sampleRate = kRate;
    return host::render(*host::loadPatch(file, options), frames);
}

// Every output of a play recorded from its start, held against the offline render of the same
// patch aligned at the patch's first frame: equal bit for bit, and heard. Disturbed in both
// tries, the server ran late, and a client late for its cycle may be handed the frames its
// predecessor made for the cycle before: there a frame may also be the render's of one period
// earlier, and the underruns' silence is passed over; any other frame is a fault.
void expectTheRender(const TestClient& rec, const Player& player,
                     const host::Rendering& reference) {
    const int64_t first = player.firstFrame();
    ASSERT_GE(first, 0) << player.out();
    ASSERT_GE(rec.frames(), kRate) << "less than a second was recorded";
    ASSERT_GE(rec.start(), first);
    EXPECT_FALSE(player.callbackAllocated()) << player.out();
    const bool gaps = player.disturbed();
    const int64_t end = first + static_cast<int64_t>(reference.channels[0].size());
    int64_t loud = 0, compared = 0;
    for (size_t c = 0; c < reference.channels.size(); ++c) {
        const std::vector<float>& r = reference.channels[c];
        int64_t late = 0;
        const Held h =
            holdAgainst(rec, static_cast<int>(c), rec.start(), end, gaps, [&](int64_t f) {
                const int64_t earlier = f - first - rec.cycle(f);
                const float heard = rec.at(static_cast<int>(c), f);
                if (gaps && earlier >= 0 && std::memcmp(&heard, &r[earlier], sizeof heard) == 0 &&
                    std::memcmp(&heard, &r[f - first], sizeof heard) != 0) {
                    ++late;
                    return heard;
                }
                return r[f - first];
            });
        EXPECT_EQ(h.differing, 0) << "output " << c + 1 << ": " << h;
        if (gaps)
            std::cout << "    disturbed twice, output " << c + 1 << ": " << late << " of "
                      << h.compared << " frames a period late\n";
        loud += h.loud;
        compared = std::max(compared, h.compared);
    }
    EXPECT_GE(compared, gaps ? 1 : kRate);
    if (!gaps) {
        EXPECT_GT(loud, compared / 4) << "the demo is not heard";
    }
}

} // namespace

// The demo as the test's client records it equals the offline render bit for bit, aligned at the
// patch's first frame: as it plays, and when the server's period changes twice while it plays
// (the play follows and says so; the patch's frames keep their places in the server's time).
TEST(Play, DemoRecordingEqualsTheOfflineRender) {
    struct Case {
        const char* name;
        std::vector<jack_nframes_t> periods; // changed to, half a second apart
    };
    for (const Case& c : {Case{"as it plays", {}}, Case{"across period changes", {128, 2048}}}) {
        SCOPED_TRACE(c.name);
        DummyServer server;
        NEED_SERVER(server);
        Scratch scratch;
        const fs::path file = writeDemo(scratch.dir);
        const host::Rendering reference = offlineRender(file, 8 * kRate);
        for (int attempt = 0; attempt < 2; ++attempt) {
            TestClient rec(server.name(), "recorder", 2, false, 8.0);
            ASSERT_TRUE(rec.ok());
            Player player(scratch.dir, server.name(), file, c.periods.empty() ? 3.0 : 60.0);
            ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
            ASSERT_TRUE(rec.connect("player:out_2", rec.port("in_2")));
            if (!c.periods.empty()) {
                ASSERT_TRUE(rec.waitFor(kRate / 2)) << player.err();
                for (jack_nframes_t period : c.periods) {
                    ASSERT_EQ(jack_set_buffer_size(rec.client(), period), 0);
                    ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 2)) << player.err();
                }
                player.interrupt();
            }
            ASSERT_EQ(player.wait(30s), 0) << player.err();
            player.report();
            for (jack_nframes_t period : c.periods)
                EXPECT_NE(player.out().find("period is now " + std::to_string(period) + " frames"),
                          std::string::npos)
                    << player.out();
            if (player.disturbed() && attempt == 0) continue;
            expectTheRender(rec, player, reference);
            break;
        }
    }
}

TEST(Play, ControlLinesAndOscChangeTheSoundAtTheNextBlock) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    const fs::path file = writePatch(scratch.dir, levelPatch());
    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient rec(server.name(), "recorder", 2, false, 14.0);
        ASSERT_TRUE(rec.ok());
        const std::string port = std::to_string(freePort());
        Player player(scratch.dir, server.name(), file, 12.0, {"--osc", port, "--connect"});
        ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
        ASSERT_TRUE(rec.connect("player:out_3", rec.port("in_2")));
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
        // Faulty lines are reported by number and change nothing.
        const char* faulty[] = {"set level.Nothing 3",  // no such pin
                                "set level.Value",      // no value
                                "jump level.Value 3",   // no such command
                                "set level.Value loud", // not a number
                                "ramp g.In 8",          // no time
                                "ramp g.In 8 soon",     // not a number
                                "ramp g.On 1 1",        // not an audio input
                                "ramp level.Value 1 1", // a source's
                                "ramp g.In 1 -1"};      // back in time
        for (const char* line : faulty)
            player.line(line);
        player.line("set level.Value 5");
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 4));
        lo_address osc = lo_address_new("127.0.0.1", port.c_str());
        lo_send(osc, "/set", "sf", "level.Nothing", 1.0f); // no such pin
        lo_send(osc, "/level/Value", "f", 2.0f);
        lo_send(osc, "/ramp", "sf", "g.In", 1.0f); // no time
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 4));
        player.line("ramp g.In 8 0.5");
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate));
        lo_send(osc, "/ramp", "sff", "g.In", -2.0f, 0.25f);
        lo_address_free(osc);
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 2));
        player.line("quit");
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        player.report();
        const std::string err = player.err();
        for (size_t line = 1; line <= std::size(faulty); ++line)
            EXPECT_NE(err.find("control line " + std::to_string(line) + ":"), std::string::npos)
                << faulty[line - 1] << "\n"
                << err;
        EXPECT_NE(err.find("no pin \"Nothing\""), std::string::npos) << err;
        EXPECT_NE(err.find("only audio inputs of modules ramp"), std::string::npos) << err;
        for (size_t line : {std::size(faulty) + 1, std::size(faulty) + 2})
            EXPECT_EQ(err.find("control line " + std::to_string(line) + ":"), std::string::npos)
                << err;
        EXPECT_NE(err.find("OSC /set: "), std::string::npos) << err;
        EXPECT_NE(err.find("OSC /ramp: expected"), std::string::npos) << err;
        EXPECT_EQ(err.find("OSC /level/Value"), std::string::npos) << err;
        EXPECT_LT(static_cast<double>(figure(player.out(), "played (\\d+)").value_or(99)), 11.0)
            << "quit did not stop the play";
        if (player.disturbed() && attempt == 0) continue;

        // Silence until the line's change, 5 V from a block's first frame on, then 2 V from the
        // OSC message's block on, and nothing else. The ramps start at a block's first frame,
        // from where the input stands, and move in a straight line to their targets. After
        // disturbed twice, only that each change is heard, in order.
        const bool gaps = player.disturbed();
        const int64_t first = player.firstFrame();
        const int64_t five = firstAt(
            rec, 0, [](float v) { return v == 0.5f; }, rec.start());
        ASSERT_GT(five, rec.start()) << "the line's change was not heard";
        const int64_t two = firstAt(
            rec, 0, [](float v) { return v == 0.2f; }, five);
        ASSERT_GT(two, five) << "the OSC message's change was not heard";
        // A ramp's first frame holds where it starts from.
        const int64_t up = firstAt(
                               rec, 1, [](float v) { return v > 0.0f; }, rec.start()) -
                           1;
        ASSERT_GT(up, rec.start()) << "the line's ramp was not heard";
        const int64_t down = firstAt(
                                 rec, 1, [](float v) { return v < 0.8f; }, up + 24000) -
                             1;
        ASSERT_GT(down, up + 24000) << "the OSC message's ramp was not heard";
        if (gaps) return;
        for (int64_t change : {five, two, up, down})
            EXPECT_EQ((change - first) % 64, 0) << "a change came within a block";
        const int64_t end = std::min(rec.start() + rec.frames(), down + kRate / 2);
        const Held level = holdAgainst(rec, 0, rec.start(), end, false, [&](int64_t f) {
            return f < five ? 0.0f : f < two ? 0.5f : 0.2f;
        });
        EXPECT_EQ(level.differing, 0) << level;
        auto line = [](double from, double to, int64_t frame, int64_t frames) {
            return static_cast<float>(
                (from + (to - from) * static_cast<double>(frame) / static_cast<double>(frames)) /
                10.0);
        };
        const Held ramps = holdAgainst(rec, 1, rec.start(), end, false, [&](int64_t f) {
            if (f < up) return 0.0f;
            if (f < up + 24000) return line(0.0, 8.0, f - up, 24000);
            if (f < down) return 0.8f;
            if (f < down + 12000) return line(8.0, -2.0, f - down, 12000);
            return -0.2f;
        });
        EXPECT_EQ(ramps.differing, 0) << ramps;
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
        const int64_t sent = sender.send({0xB0, 7, 127}, 100);
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate)) << player.err();
        player.interrupt(); // Ctrl-C stops it cleanly
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        EXPECT_NE(player.out().find("modhost: played"), std::string::npos) << player.out();
        player.report();
        if (player.disturbed() && attempt == 0) continue;
        // An underrun leaves silence; frames silenced so are not compared.
        const int64_t latency = player.latency();
        ASSERT_GT(latency, 0) << player.out();
        // The controller's value lands on its own frame, one latency later.
        ASSERT_GE(sent, 0) << "the sender never ran";
        const bool gaps = player.disturbed();
        if (gaps)
            std::cout << "    disturbed twice: the change's frame is not compared\n";
        else if (rec.held(sent + latency) && rec.held(sent + latency - 1))
            EXPECT_EQ(firstAt(
                          rec, 0, [](float v) { return v == 1.0f; }, rec.start()),
                      sent + latency);
        else
            std::cout << "    the server skipped the cycle of the change: not compared\n";
        // The live input comes out as it went in, one latency later, once its first frames
        // have passed through (silence before the connection, or from an underrun).
        // Disturbed twice, a frame may also come a period late.
        const Held input =
            holdAgainst(rec, 1, rec.start(), rec.start() + rec.frames(), true, [&](int64_t f) {
                const float late = TestClient::ramp(f - latency - rec.cycle(f));
                return gaps && rec.at(1, f) == late ? late : TestClient::ramp(f - latency);
            });
        EXPECT_EQ(input.differing, 0) << input;
        EXPECT_GT(input.compared, gaps ? 0 : kRate / 2);
        return;
    }
}

// Notes from a keyboard on the JACK MIDI port into a voice chain: each note is heard at its own
// pitch, on a voice of its own, from its frame one latency later; a control line reaches every
// voice. The tolerance is one block
// (64 frames) beyond that latency: a voice's oscillator may start or stop at its next block.
TEST(Play, LiveNotesPlayTheVoiceChainAtTheirPitchesAndFrames) {
    DummyServer server;
    NEED_SERVER(server);
    Scratch scratch;
    nlohmann::json patch = nlohmann::json::parse(R"({
      "blockSize": 64,
      "sources": [{"id": "keyboard", "type": "midi-in"},
                  {"id": "keys", "type": "midi-voices", "voices": 2}],
      "modules": [{"id": "waves", "library": "Waveload"},
                  {"id": "osc", "library": "Phasewave", "pins": {"Waveform": "Sine"}}],
      "voiceChains": [{"voices": 2, "source": "keys", "modules": ["osc"]}],
      "connections": ["keyboard.MIDI Out -> keys.MIDI In", "keys.Pitch -> osc.Volt in",
                      "keys.Active -> osc.Level"],
      "output": ["osc.Out"]
    })");
    patch["modules"][0]["pins"]["Datas Path"] = waveFolder().reference.string();
    const fs::path file = writePatch(scratch.dir, patch);
    const double a4 = 440.0, e5 = 440.0 * std::pow(2.0, 7.0 / 12.0);
    constexpr int64_t kTolerance = 64, kWindow = 4800;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient sender(server.name(), "sender", 0, true, 0.0);
        TestClient rec(server.name(), "recorder", 1, false, 8.0);
        ASSERT_TRUE(sender.ok() && rec.ok());
        Player player(scratch.dir, server.name(), file, 60.0,
                      {"--midi-in", sender.port("midi_out")});
        ASSERT_TRUE(rec.connect("player:out_1", rec.port("in_1")));
        ASSERT_TRUE(rec.waitFor(kPeriod * 8)) << player.err();
        // A4 on, E5 on beside it, A4 off: each half a second after the one before.
        int64_t sent[3];
        const std::array<uint8_t, 3> messages[] = {{0x90, 69, 100}, {0x90, 76, 100}, {0x80, 69, 0}};
        for (int m = 0; m < 3; ++m) {
            sent[m] = sender.send(messages[m], static_cast<uint32_t>(10 + 100 * m));
            ASSERT_GE(sent[m], 0) << "the sender never ran";
            ASSERT_TRUE(rec.waitFor(sent[m] + kRate / 2 - rec.start() + 2 * kPeriod * 4));
        }
        // A control line reaches every voice's copy of the oscillator: E5, on the second,
        // falls silent.
        player.line("set osc.Test1 0");
        ASSERT_TRUE(rec.waitFor(rec.frames() + kRate / 2));
        const int64_t last = rec.start() + rec.frames() - kWindow;
        player.interrupt();
        ASSERT_EQ(player.wait(30s), 0) << player.err();
        player.report();
        if (player.disturbed() && attempt == 0) continue;
        const int64_t latency = player.latency();
        ASSERT_GT(latency, 0) << player.out();
        const int64_t on = sent[0] + latency, both = sent[1] + latency, off = sent[2] + latency;
        const bool gaps = player.disturbed();
        if (gaps) {
            std::cout << "    disturbed twice: only the pitches are compared\n";
        } else {
            // Silence until the first note, heard from its frame.
            const int64_t heard = firstAt(
                rec, 0, [](float v) { return v != 0.0f; }, rec.start());
            EXPECT_GE(heard, on) << "heard before the note";
            EXPECT_LT(heard, on + kTolerance) << "the note came late";
        }
        // Windows that end a block before a change and start a block after it.
        auto before = [&](int64_t change, double hz) {
            return amplitudeAt(rec, change - kTolerance - kWindow, kWindow, hz);
        };
        auto after = [&](int64_t change, double hz) {
            return amplitudeAt(rec, change + kTolerance, kWindow, hz);
        };
        const double voice = after(on, a4);
        if (gaps && !(voice > 0.05)) {
            std::cout << "    disturbed twice: the late server lost the first note\n";
            return;
        }
        ASSERT_GT(voice, 0.05) << "the first note is not heard";
        const double present = voice / 2, absent = voice / 100;
        EXPECT_LT(after(on, e5), absent) << "A4 alone";
        EXPECT_LT(before(both, e5), absent) << "E5 before its note";
        EXPECT_GT(before(both, a4), present);
        EXPECT_GT(after(both, a4), present) << "A4 beside E5";
        EXPECT_GT(after(both, e5), present) << "E5 beside A4";
        EXPECT_GT(before(off, a4), present) << "A4 before its end";
        EXPECT_LT(after(off, a4), absent) << "A4 after its end";
        EXPECT_GT(after(off, e5), present) << "E5 after A4's end";
        EXPECT_LT(amplitudeAt(rec, last, kWindow, e5), absent) << "E5 after `set osc.Test1 0`";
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
    EXPECT_GE(edges, player.disturbed() ? 2 : 8) << "the clock did not run while the transport did";
    for (int64_t f = stopped + latency + 4 * kPeriod; f < rec.start() + rec.frames(); ++f)
        if (rec.held(f)) {
            ASSERT_EQ(rec.at(0, f), 0.0f) << "the clock runs on after the stop";
        }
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
    doc["modules"].push_back({{"id", "seq"},
                              {"library", "Gridstep"},
                              {"pins", {{"File Name", pattern.string()}, {"Auto Load", "On"}}}});
    doc["modules"].push_back(
        {{"id", "path"}, {"library", "Pathkeep"}, {"editor", {{"Name", "song.x16"}}}});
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
        EXPECT_EQ(json["modules"][1]["pins"]["Shuffle"], 3.0)
            << saved; // after the level patch's Blend
        EXPECT_EQ(json["modules"][2]["editor"]["Name"], "song.x16") << saved;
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
