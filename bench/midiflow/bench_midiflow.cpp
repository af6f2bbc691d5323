// Midiflow's handleMidi per message, through processBlock of the loaded library.
//
// The messages come from a long seeded stream that plays like a keyboard part (note ons and
// offs of both forms over four channels, held notes released later, now and then a controller,
// pitch bend or All Notes Off), read sequentially so that no block repeats. A minimal host
// takes what the module sends, so that only the module and its framework are timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cycles.h"
#include "host/catalog.h"
#include "host/gen3.h"
#include "midiflow/pins.h"

namespace {

using namespace midiflow;

// Benchmarks one Midiflow instance by timing processBlock over a seeded keyboard-like MIDI stream
// of 2^20 messages. Module loads the library, creates the instance with BenchHost as its host, and
// sends pin values and a start event before any timing. HandleMidi cuts the stream into groups of
// perBlock messages, spreads each group over one 64-sample block, and links it into a list. Each
// timed iteration hands the next group to processBlock, wrapping back to the first group after the
// last.
constexpr int32_t kBlock = 64;
constexpr size_t kMessages = size_t{1} << 20;

// Answers the block size and sample rate and swallows what the outputs send.
class BenchHost final : public mp::ProcessorHost {
  public:
    // Only the IUnknown and ProcessorHost ids resolve; any other id gets a null object and
    // RESULT_UNSUPPORTED.
    int32_t queryInterface(const mp::MpGuid* iid, void** object) override {
        const bool known = *iid == mp::IID_IUNKNOWN || *iid == mp::IID_PROCESSORHOST;
        *object = known ? this : nullptr;
        return known ? mp::RESULT_OK : mp::RESULT_UNSUPPORTED;
    }
    // The count stays at 1 and nothing is freed, because the host lives inside Module and its
    // lifetime is tied to that object.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // Only the byte count is kept; HandleMidi passes it to DoNotOptimize, so the output path stays
    // observable.
    int32_t hostSetPin(int32_t, int32_t, int32_t size, const void*) override {
        bytesSent += size;
        return mp::RESULT_OK;
    }
    int32_t hostSetStreaming(int32_t, int32_t, bool) override { return mp::RESULT_OK; }
    int32_t hostSleep() override { return mp::RESULT_OK; }
    int32_t reserved6() override { return mp::RESULT_UNSUPPORTED; }
    int32_t hostBlockSize(int32_t* size) override {
        *size = kBlock;
        return mp::RESULT_OK;
    }
    int32_t hostSampleRate(float* rate) override {
        *rate = 48000.0f;
        return mp::RESULT_OK;
    }
    int32_t reserved9() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved10() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved11() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved12() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved13() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved14() override { return mp::RESULT_UNSUPPORTED; }
    int32_t reserved15() override { return mp::RESULT_UNSUPPORTED; }
    int32_t hostSharedMemory(const char16_t*, void**, float, int32_t, int32_t*) override {
        return mp::RESULT_UNSUPPORTED;
    }
    int32_t hostResolveFile(const char16_t*, int32_t, char16_t*) override {
        return mp::RESULT_UNSUPPORTED;
    }

    int64_t bytesSent = 0;
};

// Fields not set here keep the zeroes from value-initialisation, so next starts null. A size of
// zero copies nothing, which lets the start event pass null bytes.
mp::BlockEvent event(int32_t time, int32_t kind, int32_t pin, const void* bytes, int32_t size) {
    mp::BlockEvent e{};
    e.time = time;
    e.kind = kind;
    e.pin = pin;
    e.size = size;
    if (size > 0) std::memcpy(e.data, bytes, static_cast<size_t>(size));
    return e;
}

// A keyboard-like stream: notes are held and released later, in both note-off forms.
std::vector<mp::BlockEvent> playedStream(size_t count) {
    std::mt19937 rng(1234);
    std::vector<mp::BlockEvent> events;
    events.reserve(count);
    std::vector<uint8_t> held;
    while (events.size() < count) {
        // dice picks the message kind out of 1000. 0–1 sends All Notes Off (CC 123) and forgets
        // held notes. 2–29 sends pitch bend, and 30–39 sends CC 1. Otherwise a note is played or
        // released. For example, with 5 notes held, dice 400 plays a note and dice 700 releases
        // one.
        const uint32_t dice = rng() % 1000;
        const auto channel = static_cast<uint8_t>(rng() % 4);
        uint8_t m[3] = {0, 0, 0};
        int32_t size = 3;
        if (dice < 2) {
            m[0] = static_cast<uint8_t>(0xB0 | channel), m[1] = 123;
            held.clear();
        } else if (dice < 30) {
            m[0] = static_cast<uint8_t>(0xE0 | channel), m[1] = 0, m[2] = rng() % 128;
        } else if (dice < 40) {
            m[0] = static_cast<uint8_t>(0xB0 | channel), m[1] = 1, m[2] = rng() % 128;
        } else if (held.size() < 12 && (held.empty() || dice < 520)) {
            const auto note = static_cast<uint8_t>(36 + rng() % 60);
            m[0] = static_cast<uint8_t>(0x90 | channel), m[1] = note;
            // Velocity runs from 1 to 127, never 0, so a note-on is never read as a note-off.
            m[2] = static_cast<uint8_t>(1 + rng() % 127);
            held.push_back(note);
        } else {
            const size_t k = rng() % held.size();
            m[1] = held[k];
            held.erase(held.begin() + static_cast<long>(k));
            // Half of the releases use 0x80 with a random velocity, and half use 0x90 with
            // velocity 0.
            const bool form80 = rng() % 2;
            m[0] = static_cast<uint8_t>((form80 ? 0x80 : 0x90) | channel);
            m[2] = form80 ? static_cast<uint8_t>(rng() % 128) : 0;
        }
        events.push_back(event(0, mp::EV_MIDI, MIDI_IN, m, size));
    }
    return events;
}

struct Module {
    Module(int32_t mode, int32_t steal, int32_t rotate) {
        library =
            host::Catalog::shared().gen3(std::filesystem::path(ZEMO_PLUGIN_DIR) / "Midiflow.so");
        void* object = nullptr;
        library->factory()->makeInstance(u"Midiflow", mp::INSTANCE_PROCESSOR, &host, &object);
        plugin = static_cast<mp::IMpPlugin*>(object);
        plugin->openModule();
        // The array is indexed by pin constant, so each position must match its pin's number.
        const int32_t values[PIN_COUNT] = {0, 0,  mode, 8, rotate, steal, 0,  0,
                                           1, -1, 0,    0, 127,    0,     127};
        std::vector<mp::BlockEvent> start;
        for (int32_t pin :
             {MODE, VOICES, ROTATE, STEAL, NOTES_OFF_EXCEPTION, NOTES_OFF_MODE, ENABLE, CHANNEL,
              VOICE_LOW_NOTE, VOICE_HIGH_NOTE, SPLIT_LOW_NOTE, SPLIT_HIGH_NOTE})
            start.push_back(event(0, mp::EV_VALUE, pin, &values[pin], 4));
        start.push_back(event(0, mp::EV_START, -1, nullptr, 0));
        // This chains the value events in order and ends with the start event, whose next stays
        // null.
        for (size_t i = 0; i + 1 < start.size(); ++i)
            start[i].next = &start[i + 1];
        plugin->processBlock(kBlock, start.data());
    }
    // The destructor body runs before the members are destroyed, so the plugin is released while
    // the library and the host still exist.
    ~Module() { plugin->release(); }

    BenchHost host;
    std::shared_ptr<host::gen3::Library> library;
    mp::IMpPlugin* plugin = nullptr;
};

// Args: mode (0 voices, 1 layers), steal, messages per 64-sample block (one event group each).
void HandleMidi(benchmark::State& state) {
    const auto perBlock = static_cast<int32_t>(state.range(2));
    Module module(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 1);
    std::vector<mp::BlockEvent> events = playedStream(kMessages);
    // For example, 16 per block gives 65536 groups and 64 gives 16384, with no messages left over.
    const size_t blocks = events.size() / static_cast<size_t>(perBlock);
    for (size_t b = 0; b < blocks; ++b)
        for (int32_t k = 0; k < perBlock; ++k) {
            mp::BlockEvent& e = events[b * static_cast<size_t>(perBlock) + static_cast<size_t>(k)];
            // With 16 messages per block the times are 0, 4, …, 60. With 64 there is one message
            // on every sample from 0 to 63.
            e.time = k * kBlock / perBlock;
            // The last event of a group ends the list, so one call never runs into the next group.
            e.next = k + 1 < perBlock ? &e + 1 : nullptr;
        }
    size_t block = 0;
    for (auto _ : state) {
        module.plugin->processBlock(kBlock, &events[block * static_cast<size_t>(perBlock)]);
        // The module keeps its state across the wrap, so held notes from the end of the stream
        // carry into its start.
        if (++block == blocks) block = 0;
    }
    benchmark::DoNotOptimize(module.host.bytesSent);
    state.SetLabel(state.range(0) == 1 ? "layers"
                                       : "voices, steal " + std::to_string(state.range(1)));
    bench::reportPer(state, perBlock, "message");
}
// Voice mode runs with steal values 0, 1 and 2 at both densities; layer mode runs only with steal
// 0.
BENCHMARK(HandleMidi)
    ->ArgNames({"mode", "steal", "per block"})
    ->ArgsProduct({{0}, {0, 1, 2}, {16, 64}})
    ->Args({1, 0, 16})
    ->Args({1, 0, 64});

} // namespace
