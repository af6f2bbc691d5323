// The host layer's own promises: loading errors, shared tables, graph order and feedback.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "host/catalog.h"
#include "host/engine.h"
#include "host/gen2.h"
#include "host/render.h"
#include "host/sources.h"
#include "plugin_paths.h"

using namespace host;

namespace {

// Loads the path through the shared catalog and returns the HostError text, or an empty string if
// the load succeeds, so each check can search the message for the path and the fault.
std::string loadError(const std::filesystem::path& path) {
    try {
        Catalog::shared().gen2(path);
    } catch (const HostError& e) {
        return e.what();
    }
    return {};
}

TEST(HostLibrary, LoadErrorsNameTheFileAndTheFault) {
    EXPECT_NE(loadError("/nonexistent/Nothing.so").find("/nonexistent/Nothing.so: no such file"),
              std::string::npos);

    // A text file with a library's suffix, so the loader finds a file that exists but does not
    // load as a library.
    auto text = std::filesystem::temp_directory_path() / "zemo-not-a-library.so";
    std::ofstream(text) << "not a library";
    std::string e = loadError(text);
    EXPECT_NE(e.find(text.string() + ": not a library"), std::string::npos) << e;

    // A real library that is not a module: the missing entry point is named.
    e = loadError("libm.so.6");
    // A bare library name is expected to fail as "no such file", so the checks below use full
    // paths where libm commonly lives.
    EXPECT_NE(e.find("no such file"), std::string::npos) << e;
    for (const char* candidate :
         {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"}) {
        // Only candidates present on this machine are checked; each must yield both the
        // missing-entry-point message and its own path.
        if (!std::filesystem::exists(candidate)) continue;
        e = loadError(candidate);
        EXPECT_NE(e.find("exports neither getModuleProperties and makeModule nor MP_GetFactory"),
                  std::string::npos)
            << e;
        EXPECT_NE(e.find(candidate), std::string::npos) << e;
    }
}

TEST(HostLibrary, DescribeReadsNamesAndPins) {
    ModuleDescription d = Catalog::shared().gen2(pluginPath("Blend"))->describe();
    EXPECT_EQ(d.name, "ZEMO ZovU");
    ASSERT_EQ(d.pins.size(), 5u);
    EXPECT_EQ(d.pins[1].name, "Mix");
    // The list text is kept exactly as the library writes it, not parsed; pin 4's enumeration is
    // parsed into items whose second entry is caption "on" with value 1.
    EXPECT_EQ(d.pins[1].listText, "5,-5,5,-5");
    EXPECT_EQ(d.pins[2].defaultNumber(), 10.0);
    EXPECT_EQ(d.pins[3].direction, Direction::Out);
    auto items = d.pins[4].enumItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].caption, "on");
    EXPECT_EQ(items[1].value, 1);
}

TEST(HostSharedStore, TablesByNameAndKey) {
    SharedStore store;
    // Tables are keyed by name and sample rate. The same key and size hands back the same memory
    // with created false, while a new rate gets its own zeroed table.
    auto a = store.table("T", 44100.0f, 10);
    EXPECT_TRUE(a.created);
    a.data[3] = 7.0f;
    auto b = store.table("T", 44100.0f, 10);
    EXPECT_FALSE(b.created);
    EXPECT_EQ(b.data, a.data);
    auto c = store.table("T", 48000.0f, 10);
    EXPECT_TRUE(c.created);
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(c.data[3], 0.0f);
    // Asking for more than exists never hands out a table too short to read.
    auto d = store.table("T", 44100.0f, 20);
    EXPECT_TRUE(d.created);
    EXPECT_NE(d.data, a.data);
    EXPECT_EQ(a.data[3], 7.0f); // the old one stays alive for its holders

    // A block is keyed by name alone: a request for the same or fewer bytes returns the existing
    // memory, and one for more returns null.
    auto m = store.block("SEQ", 8);
    EXPECT_TRUE(m.created);
    EXPECT_FALSE(store.block("SEQ", 8).created);
    EXPECT_EQ(store.block("SEQ", 4).data, m.data);
    EXPECT_EQ(store.block("SEQ", 9).data, nullptr);
}

struct Chain : ::testing::Test {
    SharedStore store;
    // An engine at 44100 Hz with 64-frame blocks; every node shares the store and the one loaded
    // Blend library.
    Engine engine{store, 44100.0, 64};
    std::shared_ptr<Gen2Library> blend = Catalog::shared().gen2(pluginPath("Blend"));

    int32_t addBlend() {
        return engine.add(std::make_unique<Gen2Instance>(blend, engine.context()));
    }
    // Wraps a function of the absolute sample clock into a source that fills each block, so a
    // sample's value depends only on its clock.
    int32_t addSource(float (*f)(int64_t)) {
        return engine.add(std::make_unique<FunctionSource>(
            engine.context(),
            [f](int64_t clock, float* out, int32_t n) {
                for (int32_t i = 0; i < n; ++i)
                    out[i] = f(clock + i);
            },
            true));
    }
    // Pin 3 is Blend's Out.
    const float* out(int32_t id) { return engine.node(id).outputBuffer(3); }
};

// Repeats 0.00 to 0.99 every 100 samples, for example ramp(130) = 0.30, so a node that read a
// block late or early would show different values.
float ramp(int64_t n) {
    return static_cast<float>(n % 100) / 100.0f;
}
float half(int64_t) {
    return 0.5f;
}

TEST_F(Chain, NodesRunInGraphOrderWhateverOrderTheyWereAdded) {
    // The nodes are added in reverse of the signal path. If the engine ran them in add order,
    // "last" would read the previous block of "middle" and fail the exact comparison.
    int32_t last = addBlend();
    int32_t middle = addBlend();
    int32_t first = addBlend();
    int32_t source = addSource(ramp);
    engine.connect(source, 0, first, 0);
    engine.connect(first, 3, middle, 0);
    engine.connect(middle, 3, last, 0);
    for (int block = 0; block < 3; ++block) {
        engine.runBlock();
        for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(out(last)[i], ramp(block * 64 + i));
    }
    EXPECT_EQ(engine.order().back(), last);
    EXPECT_EQ(engine.nodeAs<Gen2Instance>(last).outputStatus(3), STATUS_STREAMING);
}

TEST_F(Chain, FeedbackArrivesOneBlockLate) {
    int32_t b = addBlend();
    int32_t source = addSource(half);
    engine.connect(source, 0, b, 0);
    engine.connect(b, 3, b, 2); // Out -> Mul to in
    engine.setValue(b, 1, 0.0); // Mix 0 V: out = 0.5·in·(mul + 1)
    float mul = 0.0f;           // the loop's buffer before anything ran
    // Traced: block 0 reads mul 0, giving (0·0.5 − 0.5)·0.5 + 0.5 = 0.25. Block 1 reads 0.25,
    // giving 0.3125. Each block sees only the output of the block before.
    for (int block = 0; block < 4; ++block) {
        engine.runBlock();
        float expected = (mul * 0.5f - 0.5f) * (0.0f + 0.5f) + 0.5f;
        for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(out(b)[i], expected) << block;
        mul = expected;
    }
}

TEST_F(Chain, ConnectionsAreChecked) {
    int32_t a = addBlend();
    int32_t b = addBlend();
    // Connect rejects a wrong direction at either end, a pin index past Blend's five (9), an
    // unknown node id (7), and a second feed into one input.
    EXPECT_THROW(engine.connect(a, 0, b, 0), HostError); // In is not an output
    EXPECT_THROW(engine.connect(a, 3, b, 3), HostError); // Out is not an input
    EXPECT_THROW(engine.connect(a, 3, b, 9), HostError);
    EXPECT_THROW(engine.connect(a, 3, 7, 0), HostError);
    engine.connect(a, 3, b, 0);
    EXPECT_THROW(engine.connect(a, 3, b, 0), HostError); // already fed
}

} // namespace

namespace {

// A render's statistics over blocks of any length: NaN and infinities counted, the first one
// located, and left out of the peak and the mean square (taken over every frame).
TEST(RenderStats, NonFiniteSamplesAreCountedAndLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // None of the block lengths divides 300 except 1, so the last block is short. Each add passes
    // its starting frame, so the first non-finite index is absolute, not block-relative.
    for (int32_t block : {1, 7, 8, 37, 64}) {
        SCOPED_TRACE(block);
        std::vector<float> samples(300);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i))) * 0.5f;
        samples[77] = 0.9f;
        samples[123] = nan;
        samples[200] = -inf;
        samples[201] = inf;
        // The expected mean square sums only the finite samples but divides by all 300 frames. The
        // peak is 0.9 because the sine stays within 0.5 and the infinities are left out.
        double squares = 0.0;
        for (float v : samples)
            if (std::isfinite(v)) squares += static_cast<double>(v) * v;
        ChannelStats stats;
        for (int32_t at = 0; at < 300; at += block)
            stats.add(samples.data() + at, std::min(block, 300 - at), at);
        stats.close(300);
        EXPECT_EQ(stats.nonFinite, 3);
        EXPECT_EQ(stats.firstNonFinite, 123);
        EXPECT_TRUE(std::isnan(stats.firstNonFiniteValue));
        EXPECT_EQ(stats.peak, 0.9f);
        EXPECT_NEAR(stats.rms, std::sqrt(squares / 300.0), 1e-12);
    }
}

} // namespace
