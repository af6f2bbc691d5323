// The shared tables as the host stores them: values at their sample points, one set per
// sample rate, filled once, and limited only far from 44.1/48 kHz.
#include <gtest/gtest.h>

#include <cmath>

#include "filtrix_patch.h"

using namespace filtrix_test;

namespace {

// Listed in the order the host requests them, which SharedByRateAndFilledOnce checks.
const char* const kNames[14] = {
    "CS-ok0-pitch", "CS-ok0_2-pitch",  "CS-os0-pitch", "CS-oslo0-pitch",  "CS-oslo1-pitch",
    "CS-ohp-pitch", "CS-osloo1-pitch", "CS-o_Tanh",    "CS-ZEMO-SV-volt", "CS-ZEMO-SV-res",
    "CS-ok0_18_b",  "CS-or0_18_b",     "CS-ok0_18_bo", "CS-or0_18_bo"};

// Throws rather than returning null, so a missing table fails the test with its name.
const std::vector<float>& table(const host::SharedStore& store, const char* name, float sr) {
    const std::vector<float>* t = store.findTable(name, sr);
    if (!t) throw std::runtime_error(std::string("no table ") + name);
    return *t;
}

// Opening one instance at a rate and running a block makes the host create that rate's tables.
void openAt(host::SharedStore& store, double sr) {
    Patch p(store, sr);
    p.run(256);
}

// The pitch group's frequency of entry i, and its working values, in the written order.
float pitchHz(int i) {
    return 440.0f *
           static_cast<float>(std::exp2(static_cast<double>((i * 0.001f - 0.152999f) - 5.0f)));
}
// w is twice the frequency divided by the rate, or by twice the rate for the oversampled tables;
// the pole is a quadratic in w minus 1.
float pole(float f, float rateScale /* 1 / SR or 1 / (2 SR) */) {
    float w = rateScale * (2.0f * f);
    return (3.516399f * w - (0.52505f * w) * w) - 1.0f;
}
// exp runs in double and is rounded once to float; the checks compare exactly, so this rounding is
// part of what they test.
float fexp(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
}

// Every table check is EXPECT_EQ on floats, so each expression repeats the stored formula's order
// of operations. Only the pitch checks use a tolerance.
TEST(FiltrixTables, ValuesAtTheirSamplePoints) {
    host::SharedStore store;
    openAt(store, 44100.0);
    const float sr = 44100.0f;
    EXPECT_NEAR(pitchHz(5000), 395.7f, 0.1f);
    EXPECT_NEAR(pitchHz(0), 12.35f, 0.05f);
    EXPECT_NEAR(pitchHz(10000), 12663.0f, 1.0f);
    for (int i : {0, 5000, 10000}) {
        SCOPED_TRACE(i);
        const float f = pitchHz(i);
        // ok2 is the same pole at twice the rate, the table that modes 5, 6, 30 and 31 read.
        const float ok0 = pole(f, 1.0f / sr), ok2 = pole(f, 1.0f / (2.0f * sr));
        const float h = (ok0 + 1.0f) * 0.5f, h2 = (ok2 + 1.0f) * 0.5f;
        // v is the distance from the frequency to half the rate, as a fraction of half the rate: 1
        // at 0 Hz, 0 at half the rate.
        const float v = ((sr * 0.5f - f) * 2.0f) * (1.0f / sr);
        EXPECT_EQ(table(store, "CS-ok0-pitch", sr)[i], ok0);
        EXPECT_EQ(table(store, "CS-ok0_2-pitch", sr)[i], ok2);
        EXPECT_EQ(table(store, "CS-os0-pitch", sr)[i],
                  fexp((1.449986f - h) * 1.229991f) - 0.930001f);
        EXPECT_EQ(table(store, "CS-osloo1-pitch", sr)[i], fexp(3.15f - h * 1.75f));
        EXPECT_EQ(table(store, "CS-ohp-pitch", sr)[i], (3.6f * v - (1.5999f * v) * v) - 1.0f);
        EXPECT_EQ(table(store, "CS-oslo0-pitch", sr)[i], fexp((h2 * 0.5f - 0.78f) * -2.2f) - 1.3f);
        EXPECT_EQ(table(store, "CS-oslo1-pitch", sr)[i], fexp(3.15f - h2 * 1.75f));

        // The state-variable table uses the same scale without the −0.152999 offset, so its entry
        // 0 is 13.75 Hz.
        const float f2 =
            440.0f * static_cast<float>(std::exp2(static_cast<double>(i * 0.001f - 5.0f)));
        EXPECT_EQ(table(store, "CS-ZEMO-SV-volt", sr)[i],
                  2.0f * static_cast<float>(
                             std::sin(static_cast<double>((f2 * 3.1415927f) * (1.0f / sr)))));
    }
    // Three-stage group at 5 V: t = 4.6, e = 4.6 + (4.6 − 9.1)·0.093.
    {
        // Traced: t = 4.6, e ≈ 4.1815, and g = (20.8 − 1.4)·0.102 ≈ 1.979.
        const float t = 5000 * 0.001f - 0.4f, e = (t - 9.1f) * 0.093f + t;
        const float f = 440.0f * static_cast<float>(std::exp2(static_cast<double>(e - 5.0f)));
        const float g = (20.8f - (t * 2.0f - 7.8f)) * 0.102f;
        const float w = (1.0f / sr) * (2.0f * f), u = (1.0f / (2.0f * sr)) * (2.0f * f);
        const float k = (3.2f * w - (0.71f * w) * w) - 0.9987f;
        const float k2 = (3.2f * u - (0.71f * u) * u) - 0.9987f;
        EXPECT_EQ(table(store, "CS-ok0_18_b", sr)[5000], k);
        EXPECT_EQ(table(store, "CS-or0_18_b", sr)[5000],
                  fexp(3.15f - ((k + 1.0f) * 0.5f) * 1.75f) * g);
        EXPECT_EQ(table(store, "CS-ok0_18_bo", sr)[5000], k2);
        EXPECT_EQ(table(store, "CS-or0_18_bo", sr)[5000],
                  fexp(3.15f - ((k2 + 1.0f) * 0.5f) * 1.75f) * g);
        // Entry 0: the exponent is held at 0 V, 13.75 Hz.
        const float w0 = (1.0f / sr) * (2.0f * 13.75f);
        EXPECT_EQ(table(store, "CS-ok0_18_b", sr)[0], (3.2f * w0 - (0.71f * w0) * w0) - 0.9987f);
    }
    // These three points fit index i ↦ tanh((i − 10000)/10000), the layout that sat4 and the
    // Synthi* path rely on when they index with v + 1.
    const auto& th = table(store, "CS-o_Tanh", sr);
    EXPECT_EQ(th[10000], 0.0f);
    EXPECT_EQ(th[20000], static_cast<float>(std::tanh(1.0)));
    EXPECT_EQ(th[0], -th[20000]);
    EXPECT_NEAR(th[20000], 0.7616f, 1e-4f);
    const auto& svRes = table(store, "CS-ZEMO-SV-res", sr);
    // 7.8·0.1 is written out so the expected value rounds the same way as the stored one.
    EXPECT_EQ(svRes[0], 7.8f * 0.1f);
    EXPECT_NEAR(svRes[10000], 1.896f, 1e-3f);
    // Sizes: filled entries plus one guard element that stays as the host created it.
    const int lasts[14] = {10550, 10550, 10550, 10550, 10550, 10550, 10550,
                           20000, 10000, 10000, 10400, 10400, 10400, 10400};
    for (int n = 0; n < 14; ++n) {
        const auto& t = table(store, kNames[n], sr);
        EXPECT_EQ(t.size(), static_cast<size_t>(lasts[n] + 2)) << kNames[n];
        EXPECT_EQ(t.back(), 0.0f) << kNames[n];
    }
}

// One set per sample rate, filled by the first instance only.
TEST(FiltrixTables, SharedByRateAndFilledOnce) {
    host::SharedStore store;
    openAt(store, 44100.0);
    // Fourteen tables for one rate.
    EXPECT_EQ(store.tableCount(), 14u);
    // Mark an entry: a second instance at the same rate must leave it alone.
    auto& ok0 = const_cast<std::vector<float>&>(table(store, "CS-ok0-pitch", 44100.0f));
    const float kept = ok0[5000];
    ok0[5000] = 42.0f;
    {
        Patch p(store, 44100.0);
        p.run(256);
        int created = 0, asked = 0;
        for (const auto& c : p.instance().calls())
            if (c.opcode == HOST_SHARED_TABLE) ++asked, created += c.result != 0;
        EXPECT_EQ(asked, 14);
        EXPECT_EQ(created, 0);
    }
    EXPECT_EQ(ok0[5000], 42.0f);
    ok0[5000] = kept;
    EXPECT_EQ(store.tableCount(), 14u);

    Patch p48(store, 48000.0);
    p48.run(256);
    // A new rate adds a second full set of fourteen.
    EXPECT_EQ(store.tableCount(), 28u);
    std::vector<std::string> order;
    for (const auto& c : p48.instance().calls())
        if (c.opcode == HOST_SHARED_TABLE) {
            order.push_back(c.text);
            EXPECT_EQ(c.floatValue, 48000.0f) << c.text;
            EXPECT_NE(c.result, 0) << c.text;
        }
    EXPECT_EQ(order, std::vector<std::string>(kNames, kNames + 14));
    // The tanh table holds the same values at both rates, yet it is stored once per rate.
    EXPECT_EQ(table(store, "CS-o_Tanh", 48000.0f), table(store, "CS-o_Tanh", 44100.0f));
    // The pitch tables depend on the rate: the 48 kHz entry differs from the 44.1 kHz one.
    EXPECT_NE(table(store, "CS-ok0-pitch", 48000.0f)[5000], kept);
}

// The high-pass pole and the state-variable coefficient are held inside their stable range far
// from 44.1/48 kHz; at those two rates every entry is the plain formula.
TEST(FiltrixTables, LimitedOnlyFarFromTheUsualRates) {
    host::SharedStore store;
    for (float sr : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(sr);
        openAt(store, sr);
        const bool usual = sr == 44100.0f || sr == 48000.0f;
        const auto& ohp = table(store, "CS-ohp-pitch", sr);
        // Every filled high-pass pole entry must lie strictly inside (−1, 1) at every rate; at
        // 44.1 and 48 kHz it must also equal the plain formula exactly.
        for (int i = 0; i <= 10550; ++i) {
            ASSERT_LT(ohp[i], 1.0f) << i;
            ASSERT_GT(ohp[i], -1.0f) << i;
            if (usual) {
                const float f = pitchHz(i), v = ((sr * 0.5f - f) * 2.0f) * (1.0f / sr);
                ASSERT_EQ(ohp[i], (3.6f * v - (1.5999f * v) * v) - 1.0f) << i;
            }
        }
        const auto& sv = table(store, "CS-ZEMO-SV-volt", sr);
        for (int i = 1; i <= 10000; ++i) {
            // The state-variable coefficient must never fall as the entry rises and never exceed
            // 2.
            ASSERT_GE(sv[i], sv[i - 1]) << i;
            ASSERT_LE(sv[i], 2.0f) << i;
        }
        if (sr == 192000.0f) {
            const float f = pitchHz(0), v = ((sr * 0.5f - f) * 2.0f) * (1.0f / sr);
            // At 192 kHz the formula gives more than 1 at entry 0, so the stored value, which the
            // loop above keeps below 1, cannot be the plain formula there.
            EXPECT_GT((3.6f * v - (1.5999f * v) * v) - 1.0f, 1.0f); // what the plain formula gives
        }
    }
}

} // namespace
