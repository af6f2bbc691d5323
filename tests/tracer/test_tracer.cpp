// Tracer through the loaded library: capture lengths, byte conversion, the trigger cycle and
// Run on the processor; the panel's drawing calls and pixels on the editor. Expectations come
// from the oscilloscope's rules evaluated here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <unistd.h>
#include <vector>

#include "drawing/png_reader.h"
#include "gen3_rig.h"
#include "host/catalog.h"
#include "host/drawing.h"
#include "host/editor.h"
#include "host/gen3.h"
#include "tracer/pins.h"

using namespace tracer;
using host::drawing::DrawCall;
using host::gen3::Editor;
using host::gen3::encodeInt;
using host::gen3::Instance;
using host::gen3::Library;

namespace {

constexpr int32_t kFull = 4800;

std::shared_ptr<Library> library() {
    return gen3rig::library("Tracer");
}

// The capture length for a Time value: truncated samples, 11..4800.
int32_t lengthFor(float time, float rate) {
    const float samples = time * (rate * 0.001f) * 10.0f;
    if (std::isnan(samples) || samples < 12.0f) return 11;
    if (samples >= 4800.0f) return 4800;
    return static_cast<int32_t>(samples);
}

// A sample as a capture byte: x * 127 held to +-127, truncated; NaN is 0.
int8_t byteFor(float x) {
    float v = x * 127.0f;
    if (std::isnan(v)) return 0;
    if (v > 127.0f) v = 127.0f;
    if (v < -127.0f) v = -127.0f;
    return static_cast<int8_t>(std::trunc(v));
}

struct Publication {
    int64_t at = 0; // sample clock
    std::vector<uint8_t> capture;
    std::vector<uint8_t> info;
};

// Drives one processor block by block over a signal and a Time stream (one value per sample).
struct Rig {
    Rig(float rate, int32_t block, int32_t run) : block(block) {
        const auto pins = host::Catalog::shared().open(pluginPath("Tracer")).pinSpecs();
        host::gen3::Settings settings;
        settings.sampleRate = rate;
        settings.blockSize = block;
        instance = std::make_unique<Instance>(library(), u"Tracer", pins, settings);
        instance->setInitialValue(kRun, encodeInt(run));
        instance->setInitialStreaming(kSignal, true);
    }

    // Runs whole blocks over the samples; Run changes are queued at their sample clock.
    void run(const std::vector<float>& signal, const std::vector<float>& time,
             const std::vector<std::pair<int64_t, int32_t>>& runChanges = {}) {
        for (size_t from = 0; from + static_cast<size_t>(block) <= signal.size(); from += block) {
            const auto start = static_cast<int64_t>(from);
            for (const auto& [at, value] : runChanges)
                if (at >= start && at < start + block)
                    instance->queueValue(static_cast<int32_t>(at - start), kRun, encodeInt(value));
            std::copy_n(signal.begin() + start, block, instance->audioBuffer(kSignal).begin());
            std::copy_n(time.begin() + start, block, instance->audioBuffer(kTime).begin());
            asleep.push_back(!instance->runBlock(block));
            for (const auto& out : instance->outputEvents()) {
                if (out.kind != host::gen3::RecordedOutput::Kind::Value) continue;
                if (out.pin == kCapture) {
                    published.push_back({start + out.time, out.data.copy(), {}});
                } else if (out.pin == kCaptureInfo && !published.empty() &&
                           published.back().at == start + out.time) {
                    published.back().info = out.data.copy();
                }
            }
        }
    }

    // The non-empty captures.
    std::vector<Publication> captures() const {
        std::vector<Publication> out;
        for (const auto& p : published)
            if (!p.capture.empty()) out.push_back(p);
        return out;
    }

    int32_t block;
    std::unique_ptr<Instance> instance;
    std::vector<Publication> published; // every value sent on Capture, the empty ones too
    std::vector<bool> asleep;           // per block: no processBlock call
};

std::vector<int32_t> infoOf(const Publication& p) {
    std::vector<int32_t> out(p.info.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), p.info.data(), out.size() * 4);
    return out;
}

void expectBytes(const std::vector<uint8_t>& capture, const std::vector<float>& signal,
                 int64_t from, int32_t length, const char* what) {
    ASSERT_EQ(capture.size(), static_cast<size_t>(kFull)) << what;
    for (int32_t k = 0; k < length; ++k)
        ASSERT_EQ(static_cast<int8_t>(capture[static_cast<size_t>(k)]),
                  byteFor(signal[static_cast<size_t>(from + k)]))
            << what << ", byte " << k;
}

std::vector<float> sine(size_t samples, double hertz, double rate, double amplitude = 0.8) {
    std::vector<float> out(samples);
    for (size_t n = 0; n < samples; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hertz * n / rate));
    return out;
}

} // namespace

// Switching Run to 1 (here: at start) captures at once; the length follows Time, 1 ms per volt.
TEST(TracerCapture, LengthFollowsTime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float time, rate;
    };
    const Case cases[] = {{0.0f, 48000},    {10.0f, 48000}, {0.1f, 48000},  {1.0f, 44100},
                          {-1.0f, 48000},   {nan, 48000},   {1e30f, 48000}, {0.025f, 48000},
                          {0.0229f, 48000}, {0.5f, 96000},  {0.0011f, 8000}};
    for (const Case& c : cases) {
        const int32_t length = lengthFor(c.time, c.rate);
        Rig rig(c.rate, 64, 1);
        const size_t samples = 64 * 80;
        const auto signal = sine(samples, 97.0, c.rate);
        rig.run(signal, std::vector<float>(samples, c.time));
        const auto captures = rig.captures();
        ASSERT_FALSE(captures.empty()) << c.time;
        // Completed in the call holding its last sample, stamped with that call's start.
        EXPECT_EQ(captures[0].at, (length - 1) / 64 * 64) << c.time;
        EXPECT_EQ(infoOf(captures[0]), (std::vector<int32_t>{length, static_cast<int32_t>(c.rate)}))
            << c.time;
        expectBytes(captures[0].capture, signal, 0, length, "first capture");
    }
    EXPECT_EQ(lengthFor(0.0f, 48000), 11);
    EXPECT_EQ(lengthFor(10.0f, 48000), 4800);
}

// Every value, in a short capture and among the sixteen-at-a-time and leftover samples of a
// long one.
TEST(TracerCapture, SamplesBecomeClampedBytes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.0f, 0.5f, -0.5f, 1.0f,   2.0f,       -2.0f,   1e-9f,
                                       inf,  -inf, nan,   0.999f, 1.0f / 127, -0.004f, -1e30f};
    for (const int32_t block : {64, 70}) {
        const size_t samples = static_cast<size_t>(block) * 80;
        std::vector<float> signal(samples);
        for (size_t n = 0; n < samples; ++n)
            signal[n] = values[(n * 7) % values.size()];
        for (const float time : {0.0f, 10.0f}) {
            Rig rig(48000, block, 1);
            rig.run(signal, std::vector<float>(samples, time));
            const auto captures = rig.captures();
            ASSERT_FALSE(captures.empty());
            const int32_t length = lengthFor(time, 48000);
            expectBytes(captures[0].capture, signal, 0, length, "bytes");
            for (size_t k = static_cast<size_t>(length); k < kFull; ++k)
                ASSERT_EQ(captures[0].capture[k], 0) << "beyond the capture: nothing written yet";
        }
    }
    EXPECT_EQ(byteFor(2.0f), 127);
    EXPECT_EQ(byteFor(-2.0f), -127);
    EXPECT_EQ(byteFor(nan), 0);
}

// After a capture the trigger waits out the holdoff (at least a fifteenth of a second, counted
// in whole calls), then arms on a negative sample and fires on the next positive one.
TEST(TracerCapture, HoldoffThenRisingTrigger) {
    struct Case {
        float rate;
        int32_t block;
        float time;
    };
    // The second case runs the holdoff down to exactly 0 (64 samples ending a call, 3200 =
    // 50 calls): not yet armed.
    const Case cases[] = {{48000, 64, 0.1f},
                          {48000, 64, 0.1334f},
                          {48000, 1000, 0.1f},
                          {44100, 128, 10.0f},
                          {8000, 32, 0.3f}};
    for (const Case& c : cases) {
        const int32_t length = lengthFor(c.time, c.rate);
        const int32_t holdoff =
            std::max(length, static_cast<int32_t>(c.rate * 0.06666667f)); // trunc
        const size_t samples = static_cast<size_t>(c.block) * (size_t(c.rate) * 2 / c.block);
        const auto signal = sine(samples, 997.0, c.rate);
        Rig rig(c.rate, c.block, 1);
        rig.run(signal, std::vector<float>(samples, c.time));

        // The expected starts, from the rules.
        std::vector<int64_t> starts = {0};
        const int64_t B = c.block;
        for (;;) {
            const int64_t start = starts.back();
            const int64_t end = start + length; // one past the last captured sample
            const int64_t callEnd = (end + B - 1) / B * B;
            int64_t h = holdoff - (callEnd - end);
            int64_t arm = callEnd;
            while (h >= 0) {
                h -= B;
                arm += B;
            }
            int64_t i = arm;
            while (i < static_cast<int64_t>(samples) && !(signal[size_t(i)] < 0.0f))
                ++i;
            int64_t j = i + 1;
            while (j < static_cast<int64_t>(samples) && !(signal[size_t(j)] > 0.0f))
                ++j;
            if (j + length > static_cast<int64_t>(samples)) break;
            starts.push_back(j);
        }
        const auto captures = rig.captures();
        ASSERT_EQ(captures.size(), starts.size()) << c.rate << " / " << c.block;
        for (size_t k = 0; k < starts.size(); ++k) {
            const int64_t last = starts[k] + length - 1;
            const int64_t callStart = std::max(last / B * B, starts[k]);
            EXPECT_EQ(captures[k].at, callStart) << "capture " << k;
            expectBytes(captures[k].capture, signal, starts[k], length, "capture");
        }
        // At most fifteen captures a second.
        EXPECT_LE(captures.size(), 31u);
    }
}

TEST(TracerCapture, NoNewCaptureWithoutANegativeSample) {
    Rig rig(48000, 64, 1);
    const size_t samples = 64 * 2000;
    rig.run(std::vector<float>(samples, 0.5f), std::vector<float>(samples, 0.1f));
    EXPECT_EQ(rig.captures().size(), 1u); // the one Run started
}

// Time falling below what is already written completes the capture at once, with the new
// length, stamped with the call's start.
TEST(TracerCapture, TimeDroppingEndsTheCapture) {
    const size_t samples = 64 * 10;
    const auto signal = sine(samples, 50.0, 48000);
    std::vector<float> time(samples, 10.0f);
    std::fill(time.begin() + 3 * 64, time.end(), 0.0f);
    Rig rig(48000, 64, 1);
    rig.run(signal, time);
    const auto captures = rig.captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 3 * 64);
    EXPECT_EQ(infoOf(captures[0]), (std::vector<int32_t>{11, 48000}));
    expectBytes(captures[0].capture, signal, 0, 3 * 64, "the part written");
}

// Any Run value other than 1 empties Capture and lets the module sleep; 1 captures at once from
// the sample it arrives at.
TEST(TracerRun, StopsEmptiesAndRestarts) {
    const size_t samples = 64 * 40;
    const auto signal = sine(samples, 440.0, 48000);
    Rig rig(48000, 64, 0);
    rig.run(signal, std::vector<float>(samples, 0.0f), {{5 * 64 + 10, 1}, {20 * 64 + 3, 2}});
    const auto captures = rig.captures();
    ASSERT_EQ(captures.size(), 1u); // the holdoff outlasts the run
    EXPECT_EQ(captures[0].at, 5 * 64 + 10);
    expectBytes(captures[0].capture, signal, 5 * 64 + 10, 11, "started by Run");
    // Sent empty: at open, at graph start (the initial value), at Run 0 and at Run 2.
    std::vector<int64_t> empties;
    for (const auto& p : rig.published)
        if (p.capture.empty()) empties.push_back(p.at);
    EXPECT_EQ(empties, (std::vector<int64_t>{0, 0, 0, 20 * 64 + 3}));
    EXPECT_TRUE(rig.asleep[2]);
    EXPECT_FALSE(rig.asleep[10]);
    EXPECT_TRUE(rig.asleep[22]);
}

// ---------------------------------------------------------------------------------------------
// The editor's panel

namespace {

constexpr uint32_t kLine = 0x8D877A;
constexpr uint32_t kTrace = 0xD2C8BA;

std::vector<uint8_t> infoBytes(int32_t length, int32_t rate) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &length, 4);
    std::memcpy(out.data() + 4, &rate, 4);
    return out;
}

DrawCall call(DrawCall::Kind kind, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0,
              uint32_t colour = 0, int32_t object = 0, int32_t result = 1) {
    DrawCall out;
    out.kind = kind;
    out.a = a, out.b = b, out.c = c, out.d = d;
    out.colour = colour;
    out.object = object;
    out.result = result;
    return out;
}

// The calls a paint makes, from the panel's rules: background, centre line, and with a capture
// the bars and the trace, each pen replacing the previous one.
std::vector<DrawCall> expectedPaint(int32_t w, int32_t h, const std::vector<int8_t>* bytes,
                                    int32_t drawCount) {
    using K = DrawCall::Kind;
    const auto background = static_cast<uint32_t>(host::gen3::drawingStyle(u"tty").background);
    const int32_t y0 = h / 2;
    const float scale = static_cast<float>(y0) * 0.007874016f;
    std::vector<DrawCall> out = {
        call(K::CreateSolidBrush, 0, 0, 0, 0, background, 0, 1),
        call(K::FillRect, 0, 0, w + 1, h + 1, 0, 1, 1),
        call(K::DeleteObject, 0, 0, 0, 0, 0, 1, 1),
        call(K::CreatePen, 0, 1, 0, 0, kLine, 0, 2),
        call(K::SelectObject, 0, 0, 0, 0, 0, 2, -1),
        call(K::MoveTo, 0, y0),
        call(K::LineTo, w, y0, 0, 0, 0, 2),
    };
    int32_t pen = 2;
    if (bytes) {
        auto x = [&](int32_t i) { return static_cast<int32_t>((int64_t(i) * w) / drawCount); };
        auto y = [&](int32_t i) {
            return y0 - static_cast<int32_t>(std::trunc(float((*bytes)[size_t(i)]) * scale));
        };
        out.push_back(call(K::CreatePen, 0, 1, 0, 0, kLine, 0, 3));
        out.push_back(call(K::SelectObject, 0, 0, 0, 0, 0, 3, 2));
        out.push_back(call(K::DeleteObject, 0, 0, 0, 0, 0, 2, 1));
        for (int32_t i = 0; i + 1 < drawCount; ++i) {
            out.push_back(call(K::MoveTo, x(i), y(i)));
            out.push_back(call(K::LineTo, x(i), y0, 0, 0, 0, 3));
        }
        out.push_back(call(K::CreatePen, 0, 1, 0, 0, kTrace, 0, 4));
        out.push_back(call(K::SelectObject, 0, 0, 0, 0, 0, 4, 3));
        out.push_back(call(K::DeleteObject, 0, 0, 0, 0, 0, 3, 1));
        out.push_back(call(K::MoveTo, x(0), y(0)));
        for (int32_t i = 1; i < drawCount; ++i)
            out.push_back(call(K::LineTo, x(i), y(i), 0, 0, 0, 4));
        pen = 4;
    }
    out.push_back(call(K::SelectObject, 0, 0, 0, 0, 0, -1, pen));
    out.push_back(call(K::DeleteObject, 0, 0, 0, 0, 0, pen, 1));
    return out;
}

std::vector<int8_t> rampBytes() {
    std::vector<int8_t> bytes(kFull);
    for (int32_t i = 0; i < kFull; ++i)
        bytes[size_t(i)] = static_cast<int8_t>((i * 37) % 255 - 127);
    return bytes;
}

std::vector<uint8_t> raw(const std::vector<int8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(TracerPanel, PaintDrawsBackgroundCentreBarsAndTrace) {
    const auto bytes = rampBytes();
    struct Case {
        const char* what;
        int32_t w, h;
        std::vector<uint8_t> capture, info;
        bool drawn;
        int32_t drawCount;
    };
    const Case cases[] = {
        {"empty capture: background and centre line", 100, 80, {}, {}, false, 4800},
        {"eleven samples over 200 pixels", 200, 100, raw(bytes), infoBytes(11, 48000), true, 11},
        {"full capture", 100, 100, raw(bytes), infoBytes(4800, 48000), true, 4800},
        {"info of 7 bytes: all 4800", 90, 40, raw(bytes), std::vector<uint8_t>(7, 0), true, 4800},
        {"length 10 is too short", 90, 41, raw(bytes), infoBytes(10, 48000), true, 4800},
        {"length 4801 is too long", 90, 41, raw(bytes), infoBytes(4801, 48000), true, 4800},
        {"a capture of 100 bytes is not drawn", 64, 64, std::vector<uint8_t>(100, 5),
         infoBytes(50, 48000), false, 50},
        {"odd height, centre rounds down", 33, 15, raw(bytes), infoBytes(2000, 48000), true, 2000},
    };
    for (const Case& c : cases) {
        Editor editor(library(), u"Tracer");
        editor.open();
        editor.arrange(c.w, c.h);
        editor.deliver(kEditorCapture, c.capture);
        editor.deliver(kEditorCaptureInfo, c.info);
        host::drawing::RecordingContext dc;
        EXPECT_EQ(editor.paint(dc), mp::RESULT_OK);
        EXPECT_EQ(dc.calls(), expectedPaint(c.w, c.h, c.drawn ? &bytes : nullptr, c.drawCount))
            << c.what;
        EXPECT_EQ(dc.liveObjects(), 0) << c.what;
    }
}

// With 11 samples on a 200-pixel panel the ten segments end at x = (10 * 200) / 11 = 181.
TEST(TracerPanel, ElevenSamplesEndAt181) {
    Editor editor(library(), u"Tracer");
    editor.arrange(200, 100);
    editor.deliver(kEditorCapture, raw(rampBytes()));
    editor.deliver(kEditorCaptureInfo, infoBytes(11, 48000));
    host::drawing::RecordingContext dc;
    editor.paint(dc);
    int32_t lastX = -1, segments = 0;
    for (const auto& c : dc.calls())
        if (c.kind == DrawCall::Kind::LineTo && c.object == 4) lastX = c.a, ++segments;
    EXPECT_EQ(segments, 10);
    EXPECT_EQ(lastX, 181);
}

// A new capture asks for a paint; the base's measure sizes the panel 15..100.
TEST(TracerPanel, NewCaptureInvalidatesThePanel) {
    Editor editor(library(), u"Tracer");
    EXPECT_FALSE(editor.paintPending());
    editor.deliver(kEditorCaptureInfo, infoBytes(11, 48000));
    EXPECT_FALSE(editor.paintPending());
    editor.deliver(kEditorCapture, raw(rampBytes()));
    EXPECT_TRUE(editor.paintPending());
    host::drawing::RecordingContext dc;
    editor.paint(dc);
    EXPECT_FALSE(editor.paintPending());
    EXPECT_EQ(editor.measure(400, 300).width, 100);
    EXPECT_EQ(editor.measure(10, 30).width, 15);
}

// From the processor to pixels: a capture of a constant 0.5 relayed to the editor, painted on
// a 100 x 100 surface and saved; the picture holds the colours at the places the rules put
// them.
TEST(TracerPanel, RenderedPixels) {
    Rig rig(48000, 64, 1);
    const size_t samples = 64 * 80;
    rig.run(std::vector<float>(samples, 0.5f), std::vector<float>(samples, 10.0f));
    ASSERT_EQ(rig.captures().size(), 1u);
    Editor editor(library(), u"Tracer");
    editor.open();
    const mp::MpSize size = editor.measure(100, 100);
    editor.arrange(size.width, size.height);
    editor.deliver(kEditorCapture, *rig.instance->outputValue(kCapture));
    editor.deliver(kEditorCaptureInfo, *rig.instance->outputValue(kCaptureInfo));
    host::drawing::Surface surface(size.width, size.height, 0xFFFFFF);
    host::drawing::Context dc(&surface);
    editor.paint(dc);
    const auto file = std::filesystem::temp_directory_path() /
                      ("zemo-tracer-" + std::to_string(getpid()) + ".png");
    surface.savePng(file, 2);
    const auto picture = png_test::readPng(file);
    std::filesystem::remove(file);

    const uint32_t background = host::gen3::drawingStyle(u"tty").background;
    const int32_t y0 = 50;
    const int32_t top =
        y0 - static_cast<int32_t>(std::trunc(float(byteFor(0.5f)) * (float(y0) * 0.007874016f)));
    EXPECT_EQ(top, 26);
    auto at = [&](int32_t x, int32_t y) { return picture.at(2 * x + 1, 2 * y + 1); };
    EXPECT_EQ(at(10, top), kTrace);
    EXPECT_EQ(at(98, top), kTrace);
    EXPECT_EQ(at(99, top), kLine); // the trace's last point is left out; the bar shows
    EXPECT_EQ(at(10, top + 1), kLine);
    EXPECT_EQ(at(10, y0 - 1), kLine);
    EXPECT_EQ(at(10, y0), kLine); // centre line
    EXPECT_EQ(at(10, top - 1), background);
    EXPECT_EQ(at(10, y0 + 1), background);
    EXPECT_EQ(at(0, 99), background);
}
