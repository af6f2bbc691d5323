// The patch's transport: its values reach a clock at the start and at automation points only,
// so the clock's edges are the same at every block size; a locate realigns the clock, a stop
// stops it; faulty transport fields are located.
#include <gtest/gtest.h>

#include "host/patch.h"
#include "host/render.h"
#include "host/transport.h"

using namespace host;

namespace {

std::unique_ptr<Patch> patchOf(const std::string& text, int32_t block) {
    PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    options.blockSize = block;
    return parsePatch(text, "transport.json", options);
}

// The first sample of each rising edge.
std::vector<int64_t> risingEdges(const std::vector<float>& trace) {
    std::vector<int64_t> edges;
    float level = 0.0f;
    for (size_t k = 0; k < trace.size(); ++k) {
        if (trace[k] > 0.5f && level <= 0.5f) edges.push_back(static_cast<int64_t>(k));
        level = trace[k];
    }
    return edges;
}

const char* kPatch = R"({
  "sampleRate": 48000,
  "seconds": 3,
  "sources": [{"id": "transport", "type": "transport", "tempo": 120, "position": 0}],
  "modules": [{"id": "clock", "library": "Pulseclock", "class": "Pulseclock",
               "pins": {"Division": 1}}],
  "connections": ["transport.Tempo -> clock.Tempo",
                  "transport.Song Position -> clock.Song Position",
                  "transport.Playing -> clock.Run"],
  "automation": [
    {"pin": "transport.Set Song Position", "points": [[{"sample": 30000}, 10.5]]},
    {"pin": "transport.Set Playing", "points": [[{"sample": 70000}, false],
                                                [{"sample": 90001}, true]]},
    {"pin": "transport.Set Tempo", "points": [[{"sample": 100000}, 90]]}
  ],
  "output": ["clock.Clock Out"]
})";

} // namespace

// Beats at 120 per minute are 24000 samples; the locate to beat 10.5 at 30000 puts the next
// beat half a beat later (42000); the stop at 70000 holds the clock low until it starts again
// with a beat; 90 beats per minute from 100000 on. The same samples at block sizes 1, 64 and
// 4096.
TEST(Transport, ClockEdgesFollowItAtEveryBlockSize) {
    std::vector<float> first;
    for (int32_t block : {1, 64, 4096}) {
        auto patch = patchOf(kPatch, block);
        Rendering r = render(*patch, 144000);
        const std::vector<float>& out = r.channels[0];
        const std::vector<int64_t> edges = risingEdges(out);
        ASSERT_GE(edges.size(), 6u) << "block " << block;
        EXPECT_EQ(edges[0], 0);
        EXPECT_EQ(edges[1], 24000);
        EXPECT_NEAR(static_cast<double>(edges[2]), 42000.0, 1.0) << "block " << block;
        EXPECT_NEAR(static_cast<double>(edges[3]), 66000.0, 1.0) << "block " << block;
        for (int64_t k = 70000; k < 90001; ++k)
            ASSERT_EQ(out[static_cast<size_t>(k)], 0.0f) << "sample " << k;
        EXPECT_EQ(edges[4], 90001);
        // At 100000 the beat is 9999/24000 through; the rest of it at 32000 samples per beat.
        EXPECT_NEAR(static_cast<double>(edges[5]), 100000.0 + (1.0 - 9999.0 / 24000.0) * 32000.0,
                    1.0);
        if (block == 1)
            first = out;
        else
            EXPECT_EQ(out, first) << "block " << block;
    }
}

// Its values go out in the first block and at automation points, never again per block.
TEST(Transport, SendsValuesOnlyWhenTheyAreSet) {
    EngineContext context;
    TransportSource transport(context, 120.0, 4.0, true);
    transport.runBlock(64);
    ASSERT_EQ(transport.outputEvents().size(), 3u);
    EXPECT_EQ(numberOf(transport.outputEvents()[1].value), 4.0);
    transport.runBlock(64);
    EXPECT_TRUE(transport.outputEvents().empty());
    transport.queue({InputEvent::Kind::Value, 17, 1, false, 0.0});
    transport.runBlock(64);
    ASSERT_EQ(transport.outputEvents().size(), 1u);
    EXPECT_EQ(transport.outputEvents()[0].time, 17);
    EXPECT_EQ(transport.outputEvents()[0].pin, 4);
}

TEST(Transport, FaultyFieldsAreLocated) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {R"({"id": "t", "type": "transport", "playing": "yes"})",
         "/sources/0/playing: expected true or false"},
        {R"({"id": "t", "type": "transport", "tempo": "fast"})",
         "/sources/0/tempo: expected a number"},
        {R"({"id": "t", "type": "transport", "speed": 2})", "/sources/0/speed: unknown field"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(R"({"sources": [)") + c.source +
                                 R"(], "modules": [], "output": ["t.Tempo"]})";
        try {
            patchOf(text, 64);
            ADD_FAILURE() << c.source;
        } catch (const PatchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
