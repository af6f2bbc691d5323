// Pulseclock and ZEMO BPM Tempo through the loaded library: edges on the beat grid at exact
// samples at any block size, resynchronisation to the song position, a stop that stops, and a
// clock that always returns whatever its tempo.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gen3_driver.h"
#include "host/catalog.h"
#include "host/gen3.h"
#include "pulseclock/pins.h"

using namespace pulseclock;
using host::gen3::encodeBool;
using host::gen3::encodeFloat;
using host::gen3::encodeInt;
using host::gen3::Instance;

namespace {

constexpr float kRate = 48000.0f;
constexpr int64_t kBeat = 24000; // samples per beat at 120 beats per minute

std::shared_ptr<host::gen3::Library> library() {
    static auto lib = host::Catalog::shared().gen3(std::string(ZEMO_PLUGIN_DIR) + "/Pulseclock.so");
    return lib;
}

struct Edge {
    int64_t sample;
    float level;
    bool operator==(const Edge&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Edge& e) {
    return out << "{" << e.sample << ", " << e.level << "}";
}

// One instance of either class, run block by block; control values at absolute samples.
struct Rig {
    Rig(const char16_t* classId, int32_t block) {
        const auto pins = host::Catalog::shared()
                              .open(std::string(ZEMO_PLUGIN_DIR) + "/Pulseclock.so")
                              .pinSpecs(host::gen3::toUtf8(classId));
        host::gen3::Settings settings;
        settings.sampleRate = kRate;
        settings.blockSize = block;
        settings.recordCalls = true;
        instance = std::make_unique<Instance>(library(), classId, pins, settings);
        driver = std::make_unique<gen3drive::Driver>(*instance);
    }

    void at(int64_t sample, int32_t pin, std::vector<uint8_t> bytes) {
        driver->at(sample, pin, std::move(bytes));
    }

    // The output as a listener downstream hears it: the buffer, also while the module sleeps.
    std::vector<float> run(int64_t samples, int32_t out = CLOCK_OUT) {
        std::vector<float> trace;
        driver->run(samples, [&](int32_t frames, bool) {
            auto buffer = instance->audioBuffer(out);
            trace.insert(trace.end(), buffer.begin(), buffer.begin() + frames);
            for (const auto& call : instance->calls())
                if (call.kind == host::gen3::HostCall::Kind::SetStreaming && call.pin == out)
                    statics.push_back(driver->clock + call.time);
            instance->clearCalls();
        });
        return trace;
    }
    int64_t clock() const { return driver->clock; }

    std::unique_ptr<Instance> instance;
    std::unique_ptr<gen3drive::Driver> driver;
    std::vector<int64_t> statics; // where the output declared itself static (or streaming)
};

std::vector<Edge> edgesOf(const std::vector<float>& trace) {
    std::vector<Edge> edges;
    float level = 0.0f;
    for (size_t k = 0; k < trace.size(); ++k)
        if (trace[k] != level) {
            level = trace[k];
            edges.push_back({static_cast<int64_t>(k), level});
        }
    return edges;
}

Rig clockRig(int32_t block, float tempo, int32_t division) {
    Rig rig(u"Pulseclock", block);
    rig.at(0, TEMPO, encodeFloat(tempo));
    rig.at(0, DIVISION, encodeInt(division));
    rig.at(0, RUN, encodeInt(1));
    return rig;
}

// Cycles per sample as the clock computes it: in single precision, kept as double.
double stepOf(float tempo, float beatsPerCycle) {
    return static_cast<double>(tempo / (kRate * beatsPerCycle * 60.0f));
}

void expectNear(const std::vector<Edge>& got, const std::vector<Edge>& want,
                const std::string& what) {
    ASSERT_GE(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].level, want[i].level) << what << ", edge " << i;
        EXPECT_NEAR(static_cast<double>(got[i].sample), static_cast<double>(want[i].sample), 1.0)
            << what << ", edge " << i;
    }
}

} // namespace

// 120 beats per minute in quarter beats at 48 kHz: 1/6000 cycle per sample, an edge every 3000
// samples from the start, the same samples at block sizes 1, 64 and 4096, each announced as a
// static output from its own sample. Song position steps at fixed samples move the edges the
// same way at every block size.
TEST(PulseclockEdges, ExactAtEveryBlockSize) {
    EXPECT_EQ(stepOf(120.0f, 0.25f), static_cast<double>(1.0f / 6000.0f));
    std::vector<Edge> want;
    for (int64_t k = 0; k < 40; ++k)
        want.push_back({k * 3000, k % 2 == 0 ? 1.0f : 0.0f});
    std::vector<float> first, firstMoved;
    for (int32_t block : {1, 64, 4096}) {
        Rig rig = clockRig(block, 120.0f, 4);
        const std::vector<float> trace = rig.run(120000);
        const std::string what = "block " + std::to_string(block);
        EXPECT_EQ(edgesOf(trace), want) << what;
        std::vector<int64_t> edgeSamples;
        for (const Edge& e : want)
            edgeSamples.push_back(e.sample);
        // After the start (streaming, then static until the first edge), one report per edge.
        std::vector<int64_t> statics(rig.statics.begin() + 2, rig.statics.end());
        EXPECT_EQ(statics, edgeSamples) << what;

        Rig moved = clockRig(block, 120.0f, 4);
        moved.at(7777, SONG_POSITION, encodeFloat(3.3f));
        moved.at(20001, SONG_POSITION, encodeFloat(3.302f));
        moved.at(50000, TEMPO, encodeFloat(97.5f));
        const std::vector<float> movedTrace = moved.run(120000);
        if (block == 1) {
            first = trace;
            firstMoved = movedTrace;
        } else {
            EXPECT_EQ(trace, first) << what;
            EXPECT_EQ(movedTrace, firstMoved) << what;
        }
    }
}

// A song position more than 0.01 cycles off turns the output low at once and restarts the cycle
// in phase with the position; a smaller error is absorbed without a restart.
TEST(PulseclockSync, SongPositionRealignsTheCycle) {
    const double step = stepOf(120.0f, 1.0f); // one beat per cycle
    {
        Rig rig = clockRig(64, 120.0f, 1);
        rig.at(5000, SONG_POSITION, encodeFloat(10.5f)); // half way through a beat
        const auto edges = edgesOf(rig.run(60000));
        // Low at 5000, then rising where the grid's next beat falls: half a cycle on.
        const auto rise = 5000 + static_cast<int64_t>(0.5 / step);
        expectNear(
            edges,
            {{0, 1.0f}, {5000, 0.0f}, {rise, 1.0f}, {rise + kBeat / 2, 0.0f}, {rise + kBeat, 1.0f}},
            "jump to half a beat");
    }
    {
        Rig rig = clockRig(64, 120.0f, 1);
        // At 5000 the clock is 5000/24000 of a cycle on; a position 0.005 cycles ahead of it.
        const float position = static_cast<float>(5000.0 / kBeat + 0.005);
        rig.at(5000, SONG_POSITION, encodeFloat(position));
        const auto edges = edgesOf(rig.run(60000));
        const auto shift = static_cast<int64_t>(0.005 * kBeat);
        expectNear(edges, {{0, 1.0f}, {kBeat / 2 - shift, 0.0f}, {kBeat - shift, 1.0f}},
                   "small error");
    }
}

// A sync pulse restarts the cycle on the grid with at most four beats per cycle until the next
// rising edge, then the division's own length again; division 0 (eight beats) is not limited;
// Sync turning false does nothing.
TEST(PulseclockSync, SyncLimitsLongCyclesUntilTheNextBeat) {
    struct Event {
        int64_t at;
        int32_t pin;
        std::vector<uint8_t> value;
    };
    struct Case {
        const char* what;
        int32_t division;
        std::vector<Event> events;
        std::vector<Edge> want;
    };
    // At 1000 the position is 1 beat: a quarter of a four-beat cycle (division -8 while the sync
    // is pending), an eighth of an eight-beat one (division 0).
    const auto four = static_cast<int64_t>(0.75 / stepOf(120.0f, 4.0f));
    const auto eight = static_cast<int64_t>(0.875 / stepOf(120.0f, 8.0f));
    const Case cases[] = {
        {"division -8",
         -8,
         {{1000, SONG_POSITION, encodeFloat(1.0f)}, {1000, SYNC, encodeBool(true)}},
         {{0, 1.0f},
          {1000, 0.0f},
          {1000 + four, 1.0f},
          {1000 + four + 4 * kBeat, 0.0f},
          {1000 + four + 8 * kBeat, 1.0f}}},
        {"division 0",
         0,
         {{1000, SONG_POSITION, encodeFloat(1.0f)}, {1000, SYNC, encodeBool(true)}},
         {{0, 1.0f}, {1000, 0.0f}, {1000 + eight, 1.0f}, {1000 + eight + 4 * kBeat, 0.0f}}},
        // On the grid already: low at once, the next rising edge two samples later; the sync
        // turning false changes nothing.
        {"sync on the beat, then false",
         -8,
         {{1, SYNC, encodeBool(true)}, {1000, SYNC, encodeBool(false)}},
         {{0, 1.0f}, {1, 0.0f}, {3, 1.0f}, {3 + 4 * kBeat, 0.0f}, {3 + 8 * kBeat, 1.0f}}},
    };
    for (const Case& c : cases) {
        Rig rig = clockRig(256, 120.0f, c.division);
        for (const Event& e : c.events)
            rig.at(e.at, e.pin, e.value);
        expectNear(edgesOf(rig.run(12 * kBeat)), c.want, c.what);
    }
}

// Run 0 brings the output low at once, keeps it low and lets the module sleep, with blocks of
// any size (also half a cycle and more); Run 1 starts again with a rising edge.
TEST(PulseclockRun, StopStopsAndStartRises) {
    for (int32_t block : {64, 3000, 4096}) {
        Rig rig = clockRig(block, 120.0f, 4);
        rig.at(1500, RUN, encodeInt(0));
        rig.at(40000, RUN, encodeInt(1));
        const std::vector<float> trace = rig.run(50000);
        const std::string what = "block " + std::to_string(block);
        const std::vector<Edge> want = {{0, 1.0f},     {1500, 0.0f},  {40000, 1.0f},
                                        {43000, 0.0f}, {46000, 1.0f}, {49000, 0.0f}};
        EXPECT_EQ(edgesOf(trace), want) << what;
        Rig stopped = clockRig(block, 120.0f, 4);
        stopped.at(1500, RUN, encodeInt(0));
        stopped.run(30000);
        EXPECT_TRUE(stopped.instance->sleeping()) << what;
        const auto processed = stopped.instance->blocksProcessed();
        stopped.run(30000);
        EXPECT_EQ(stopped.instance->blocksProcessed(), processed) << what;
    }
}

// A tempo of 0 or below, or not finite, holds the clock where it is; any tempo, position and
// division leaves a finite output and returns; a tempo beyond an edge per sample toggles every
// sample.
TEST(PulseclockBounds, AnyTempoReturnsWithAFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float tempo : {0.0f, -120.0f, nan, inf, -inf, 1e-30f, 1e-45f}) {
        Rig rig = clockRig(64, tempo, 4);
        rig.at(0, RUN, encodeInt(1));
        const auto edges = edgesOf(rig.run(10000));
        EXPECT_TRUE(edges.size() <= 1) << "tempo " << tempo;
    }
    // Half a cycle or less per sample: the clock alternates every sample.
    for (float tempo : {1e30f, 3e38f}) {
        Rig rig = clockRig(64, tempo, 4);
        const std::vector<float> trace = rig.run(64);
        for (size_t k = 0; k < trace.size(); ++k)
            ASSERT_EQ(trace[k], k % 2 == 0 ? 1.0f : 0.0f) << "tempo " << tempo << " sample " << k;
    }
    const int32_t divisions[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1,
                                 std::numeric_limits<int32_t>::max()};
    const float positions[] = {nan, inf, -inf, 3e38f, -3e38f, 1e-42f, 12345.678f};
    for (int32_t division : divisions) {
        Rig rig = clockRig(64, 120.0f, division);
        int64_t t = 100;
        for (float position : positions) {
            rig.at(t, SONG_POSITION, encodeFloat(position));
            rig.at(t + 50, SYNC, encodeBool(true));
            rig.at(t + 60, SYNC, encodeBool(false));
            rig.at(t + 70, TEMPO, encodeFloat(position));
            t += 200;
        }
        for (float v : rig.run(t + 1000))
            ASSERT_TRUE(v == 0.0f || v == 1.0f) << "division " << division;
    }
}

// The tempo converter: tempo / 10 and 1.0 while playing, static after each change, asleep after
// one more block.
TEST(PulseclockTempo, TempoAndPlayingAsLevels) {
    Rig rig(u"ZEMO BPM Tempo", 64);
    rig.at(0, TEMPO_IN, encodeFloat(120.0f));
    rig.at(0, PLAYING, encodeBool(true));
    auto tempo = rig.run(256, TEMPO_OUT);
    EXPECT_EQ(tempo.front(), 12.0f);
    EXPECT_EQ(tempo.back(), 12.0f);
    EXPECT_EQ(rig.instance->audioBuffer(PLAYING_OUT)[0], 1.0f);
    EXPECT_TRUE(rig.instance->sleeping());
    rig.at(rig.clock() + 10, TEMPO_IN, encodeFloat(97.0f));
    rig.at(rig.clock() + 20, PLAYING, encodeBool(false));
    tempo = rig.run(64, TEMPO_OUT);
    EXPECT_EQ(tempo[9], 12.0f);
    EXPECT_EQ(tempo[10], 97.0f * 0.1f);
    EXPECT_EQ(rig.instance->audioBuffer(PLAYING_OUT)[19], 1.0f);
    EXPECT_EQ(rig.instance->audioBuffer(PLAYING_OUT)[20], 0.0f);
    rig.at(rig.clock() + 5, TEMPO_IN, encodeFloat(std::numeric_limits<float>::quiet_NaN()));
    tempo = rig.run(64, TEMPO_OUT);
    EXPECT_EQ(tempo[63], 0.0f);
}
