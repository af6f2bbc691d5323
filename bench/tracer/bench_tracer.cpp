// Tracer: the capture routine per sample, the processor's whole routine cycle per sample, and
// one paint of a full capture.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "cycles.h"
#include "host/catalog.h"
#include "host/drawing.h"
#include "host/editor.h"
#include "host/gen3.h"
#include "tracer/capture.h"
#include "tracer/pins.h"

using namespace tracer;

namespace {

constexpr size_t kStream = 1 << 20;

const std::vector<float>& noise() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kStream);
        std::minstd_rand rng(11);
        std::uniform_real_distribution<float> d(-1.2f, 1.2f);
        for (float& x : out)
            x = d(rng);
        return out;
    }();
    return samples;
}

std::shared_ptr<host::gen3::Library> library() {
    static auto loaded = host::Catalog::shared().gen3(std::string(ZEMO_PLUGIN_DIR) + "/Tracer.so");
    return loaded;
}

// The byte conversion the capture routine runs over its samples, walking a million samples of
// noise block by block into a capture buffer.
void CaptureBytes(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const auto& in = noise();
    std::vector<int8_t> buffer(kCaptureBytes);
    size_t at = 0;
    int32_t written = 0;
    for (auto _ : state) {
        if (at + static_cast<size_t>(block) > in.size()) at = 0;
        if (written + block > kCaptureBytes) written = 0;
        captureBytes(in.data() + at, buffer.data() + written, block);
        at += static_cast<size_t>(block);
        written += block;
        benchmark::ClobberMemory();
    }
    // Stateless: a multiply, three selects and a conversion per sample, vectorised.
    bench::reportAgainst(state, block, 0.5, 0.5);
}
BENCHMARK(CaptureBytes)->Arg(64)->Arg(1024)->ArgName("block");

// processBlock of the loaded module over streaming noise with the longest capture: captures,
// holdoffs and trigger scans in the proportions a running scope has.
void RoutineCycle(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    std::vector<host::gen3::PinSpec> pins(5);
    pins[kCapture] = {mp::DIR_OUT, mp::DT_BLOB};
    pins[kSignal] = {mp::DIR_IN, mp::DT_AUDIO};
    pins[kTime] = {mp::DIR_IN, mp::DT_AUDIO};
    pins[kCaptureInfo] = {mp::DIR_OUT, mp::DT_BLOB};
    pins[kRun] = {mp::DIR_IN, mp::DT_INT};
    host::gen3::Settings settings;
    settings.sampleRate = 48000.0f;
    settings.blockSize = block;
    host::gen3::Instance instance(library(), u"Tracer", pins, settings);
    instance.setInitialValue(kRun, host::gen3::encodeInt(1));
    for (float& x : instance.audioBuffer(kTime))
        x = 10.0f;
    instance.runBlock();
    mp::IMpPlugin* plugin = instance.plugin();
    // The Signal pin reads the noise where it lies: each block is handed its own stretch.
    const auto& in = noise();
    size_t at = 0;
    for (auto _ : state) {
        if (at + static_cast<size_t>(block) > in.size()) at = 0;
        plugin->assignPinBuffer(kSignal, const_cast<float*>(in.data()) + at);
        at += static_cast<size_t>(block);
        plugin->processBlock(block, nullptr);
        instance.clearOutputEvents(); // what the host keeps of each capture
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state, block);
}
BENCHMARK(RoutineCycle)->Arg(64)->Arg(1024)->ArgName("block");

// One paint of a full 4800-sample capture of noise on the largest panel the editor asks for.
void PaintFullCapture(benchmark::State& state) {
    const bool pixels = state.range(0) != 0;
    host::gen3::Editor editor(library(), u"Tracer");
    editor.open();
    const mp::MpSize size = editor.measure(100, 100);
    editor.arrange(size.width, size.height);
    std::vector<uint8_t> capture(kCaptureBytes);
    captureBytes(noise().data(), reinterpret_cast<int8_t*>(capture.data()), kCaptureBytes);
    const int32_t info[2] = {kCaptureBytes, 48000};
    editor.deliver(kEditorCapture, capture);
    editor.deliver(kEditorCaptureInfo,
                   std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(info),
                                        reinterpret_cast<const uint8_t*>(info) + 8));
    host::drawing::Surface surface(size.width, size.height);
    for (auto _ : state) {
        host::drawing::Context dc(pixels ? &surface : nullptr);
        editor.paint(dc);
        benchmark::ClobberMemory();
    }
    state.SetLabel(pixels ? "100 x 100 surface" : "calls only, no surface");
    state.counters["us/paint"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PaintFullCapture)->Arg(1)->Arg(0)->ArgName("pixels");

} // namespace
