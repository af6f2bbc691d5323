// Once a patch is built and has run its first block, the host's own code allocates nothing and
// takes no lock while it runs blocks: every allocation and lock is traced to the code that made
// it, across thousands of blocks of the demo and of a patch that moves every control, with MIDI
// of every length, texts, blobs and value changes from another thread. Modules may allocate
// (loading files, taking texts and blobs): those are theirs. So may the host where it answers
// a module asking for shared memory or a file name, which modules do when they load.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "alloc_count.h"
#include "host/patch.h"
#include "host/sources.h"
#include "patch_folder.h"
#include "plugin_paths.h"
#include "probe.h"

using namespace host;

namespace {

// ---- Tracing: who allocates, who locks ----

constexpr int kFrames = 40;
constexpr int kKept = 24;

struct Range {
    uintptr_t low = 0, high = 0;
};
Range program;     // this test with the host layer linked in
Range modules[32]; // every plug-in loaded
std::atomic<int> moduleCount{0};
std::atomic<bool> armed{false};
std::atomic<long> moduleAllocations{0};
std::atomic<long> hostEvents{0};
struct Stack {
    bool lock;
    int depth;
    void* frames[kFrames];
};
Stack stacks[kKept];
std::atomic<int> kept{0};

bool within(const Range& r, uintptr_t a) {
    return a >= r.low && a < r.high;
}

int findCode(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    bool self = name[0] == '\0';
    bool plugin = std::strstr(name, "/plugins/") || std::strstr(name, "/test-plugins/");
    if (!self && !plugin) return 0;
    Range r;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        uintptr_t low = info->dlpi_addr + ph.p_vaddr;
        if (!r.low || low < r.low) r.low = low;
        r.high = std::max<uintptr_t>(r.high, low + ph.p_memsz);
    }
    if (self)
        program = r;
    else if (moduleCount < 32)
        modules[moduleCount++] = r;
    return 0;
}

// Frame `first` of a backtrace taken here is the caller of whatever was traced. The first frame in
// a plug-in makes it the module's, the first in this program the host's; the runtimes' frames are
// passed over.
thread_local bool tracing = false; // the unwinder may lock, and is not traced itself

[[gnu::noinline]] void attribute(bool lock, int first) {
    if (tracing) return;
    tracing = true;
    void* frames[kFrames];
    int n = backtrace(frames, kFrames);
    tracing = false;
    for (int i = first; i < n; ++i) {
        auto a = reinterpret_cast<uintptr_t>(frames[i]);
        for (int m = 0; m < moduleCount; ++m)
            if (within(modules[m], a)) {
                if (!lock) ++moduleAllocations;
                return;
            }
        if (within(program, a)) break;
    }
    ++hostEvents;
    int slot = kept++;
    if (slot < kKept) {
        stacks[slot].lock = lock;
        stacks[slot].depth = n;
        std::memcpy(stacks[slot].frames, frames, sizeof(void*) * static_cast<size_t>(n));
    }
}

[[gnu::noinline]] void onAllocation(bool allocation) {
    if (allocation) attribute(false, alloccount::kCallerFrame + 1); // one frame deeper
}

void arm(bool on) {
    if (on) {
        moduleCount = 0;
        dl_iterate_phdr(findCode, nullptr);
        void* warm[4];
        backtrace(warm, 4); // the first backtrace loads the unwinder
        moduleAllocations = 0;
        hostEvents = 0;
        kept = 0;
    }
    armed = on;
    alloccount::setHook(on ? onAllocation : nullptr);
}

// Host frames answering a module's request for shared memory or a file name: what modules
// ask for when they load, not part of running a block.
bool answersModuleLoad(const Stack& s) {
    for (int i = 0; i < s.depth; ++i) {
        Dl_info info{};
        if (!dladdr(s.frames[i], &info) || !info.dli_sname) continue;
        const char* name = info.dli_sname;
        if (std::strstr(name, "SharedStore") || std::strstr(name, "sharedMemory") ||
            std::strstr(name, "resolveFile"))
            return true;
    }
    return false;
}

std::string describe(const Stack& s) {
    std::string text = s.lock ? "lock taken at:\n" : "allocation at:\n";
    for (int i = 2; i < s.depth && i < 18; ++i) {
        Dl_info info{};
        text += "    ";
        text += dladdr(s.frames[i], &info) && info.dli_sname ? info.dli_sname : "?";
        text += "\n";
    }
    return text;
}

// The host's own allocations and locks since arming, with the stacks of those that count.
std::vector<std::string> hostFaults() {
    arm(false);
    std::vector<std::string> faults;
    int n = std::min<int>(kept, kKept);
    for (int i = 0; i < n; ++i)
        if (!answersModuleLoad(stacks[i])) faults.push_back(describe(stacks[i]));
    if (hostEvents > kKept && faults.size() == static_cast<size_t>(n))
        faults.push_back(std::to_string(hostEvents - kKept) + " more");
    return faults;
}

PatchOptions options() {
    PatchOptions o;
    o.pluginDir = ZEMO_PLUGIN_DIR;
    return o;
}

const bool sanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

} // namespace

// Locks through the C library's mutexes (std::mutex among them): traced like allocations.
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> realLock{nullptr};

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    LockFunction lock = realLock.load(std::memory_order_relaxed);
    if (!lock) {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store(lock, std::memory_order_relaxed);
    }
    if (armed.load(std::memory_order_relaxed)) attribute(true, 2);
    return lock(mutex);
}

namespace {

// A project patch, from a folder holding what it reads, at the given block size.
std::unique_ptr<Patch> loadAt(const PatchFolder& folder, const char* patch, int32_t block) {
    PatchOptions o = options();
    o.blockSize = block;
    return loadPatch(folder.place(sourcePath(patch)), o);
}

void runBlocks(Engine& engine, int64_t blocks) {
    for (int64_t b = 0; b < blocks; ++b)
        engine.runBlock();
}

TEST(Realtime, TheDemoRunsWithoutHostAllocationsOrLocks) {
    if (sanitized) GTEST_SKIP() << "the sanitizer owns the allocator";
    PatchFolder folder;
    auto patch = loadAt(folder, "patches/demo.json", 64);
    Engine& engine = patch->engine();
    engine.runBlock(); // opens every module, loads the wave tables
    arm(true);
    const auto blocks = static_cast<int64_t>(patch->seconds * patch->sampleRate) / 64;
    ASSERT_GT(blocks, 5000);
    runBlocks(engine, blocks);
    auto faults = hostFaults();
    EXPECT_TRUE(faults.empty()) << faults.size() << " host allocations or locks, the first:\n"
                                << (faults.empty() ? "" : faults[0]);
    EXPECT_EQ(engine.context().droppedEvents, 0);
}

TEST(Realtime, ThePolyphonicMidiDemoRunsWithoutHostAllocationsOrLocks) {
    if (sanitized) GTEST_SKIP() << "the sanitizer owns the allocator";
    PatchFolder folder;
    folder.place(sourcePath("patches/poly-demo.mid"));
    auto patch = loadAt(folder, "patches/poly-demo.json", 64);
    Engine& engine = patch->engine();
    engine.runBlock();
    arm(true);
    runBlocks(engine, static_cast<int64_t>(patch->seconds * patch->sampleRate) / 64);
    auto faults = hostFaults();
    EXPECT_TRUE(faults.empty()) << faults.size() << " host allocations or locks, the first:\n"
                                << (faults.empty() ? "" : faults[0]);
    EXPECT_EQ(engine.context().droppedEvents, 0);
}

// The probe fixture, a generation 3 module with text, blob and MIDI inputs that reports every
// event it hears on its outputs.
std::unique_ptr<Node> probeNode(EngineContext& context) {
    Gen3Class cls;
    cls.classId = gen3::toUtf8(probe::CLASS_ID);
    cls.description.generation = 3;
    using T = PinType;
    const std::pair<Direction, T> layout[] = {
        {Direction::In, T::Audio}, {Direction::In, T::Audio}, {Direction::Out, T::Audio},
        {Direction::In, T::Int},   {Direction::In, T::Float}, {Direction::In, T::Bool},
        {Direction::In, T::Text},  {Direction::In, T::Blob},  {Direction::In, T::Midi},
        {Direction::Out, T::Text}, {Direction::Out, T::Blob}, {Direction::Out, T::Midi},
        {Direction::Out, T::Int}};
    const int32_t raw[] = {mp::DT_AUDIO, mp::DT_AUDIO, mp::DT_AUDIO, mp::DT_INT,  mp::DT_FLOAT,
                           mp::DT_BOOL,  mp::DT_TEXT,  mp::DT_BLOB,  mp::DT_MIDI, mp::DT_TEXT,
                           mp::DT_BLOB,  mp::DT_MIDI,  mp::DT_INT};
    for (size_t i = 0; i < std::size(layout); ++i) {
        PinDescription p;
        p.name = "pin " + std::to_string(i);
        p.direction = layout[i].first;
        p.type = layout[i].second;
        p.rawType = raw[i];
        cls.description.pins.push_back(p);
    }
    return std::make_unique<Gen3Node>(Catalog::shared().gen3(testPluginPath("Gen3Fixture")), cls,
                                      context);
}

TEST(Realtime, AutomationOnEveryControlMidiTextsAndLiveValuesWithoutHostAllocations) {
    if (sanitized) GTEST_SKIP() << "the sanitizer owns the allocator";
    PatchFolder folder;
    auto patch = loadAt(folder, "tests/host/patches/busy.json", 32);
    Engine& engine = patch->engine();
    const int32_t probe = engine.add(probeNode(engine.context()));
    const auto total = static_cast<int64_t>(patch->seconds * patch->sampleRate);

    // MIDI of every length from 1 to 300 bytes (a payload over 8 bytes travels beside its
    // event), texts and blobs, all through the engine's automation.
    int64_t at = 0;
    for (int k = 0; at < total; ++k, at += 7 + k % 23) {
        std::vector<uint8_t> message(static_cast<size_t>(1 + k % 300), static_cast<uint8_t>(k));
        message[0] = static_cast<uint8_t>(k % 4 == 0 ? 0xF0 : 0x90 | (k % 16));
        engine.schedule(probe, probe::PIN_MIDI_IN, message, at);
        if (k % 5 == 0)
            engine.schedule(probe, probe::PIN_TEXT,
                            std::string(static_cast<size_t>(k % 97), 'a' + k % 26), at);
        if (k % 7 == 0)
            engine.schedule(probe, probe::PIN_BLOB,
                            std::vector<uint8_t>(static_cast<size_t>(k % 400), 0x5A), at + 3);
        if (k % 3 == 0) engine.schedule(probe, probe::PIN_FLOAT, k * 0.25, at + 1);
    }
    // Value changes and ramps from another thread, through its own queue.
    ValueQueue& live = engine.addProducer(256);
    const int32_t osc = patch->node("osc");
    const int32_t test1 = engine.node(osc).description().findPin("Test1");
    const int32_t pwMod = engine.node(osc).description().findPin("PW Mod");
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};

    engine.runBlock(); // opens every module, loads the wave tables
    std::thread producer([&] {
        for (int k = 0; !stop; ++k) {
            bool ok = k % 3 == 0   ? live.pushText(probe, probe::PIN_TEXT, "live text")
                      : k % 6 == 2 ? live.pushRamp(osc, pwMod, k % 20 - 10.0, 1 + k % 300)
                                   : live.push(osc, test1 + k % 3, 1.0 + (k % 10) * 0.1);
            if (ok) ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    arm(true);
    const int64_t blocks = total / 32 - 1;
    ASSERT_GT(blocks, 4000);
    runBlocks(engine, blocks);
    auto faults = hostFaults();
    stop = true;
    producer.join();

    EXPECT_TRUE(faults.empty()) << faults.size() << " host allocations or locks, the first:\n"
                                << (faults.empty() ? "" : faults[0]);
    EXPECT_GT(sent, 100);
    EXPECT_EQ(engine.context().droppedEvents, 0);
    // The modules had work: the probe heard the traffic, the patch sounds.
    EXPECT_EQ(numberOf(engine.node(probe).inputValue(probe::PIN_FLOAT)) > 0.0, true);
}

// What does not fit a block's storage is dropped and counted, never allocated.
TEST(Realtime, WhatDoesNotFitIsDroppedAndCounted) {
    // More events for one block than a node has places for.
    SharedStore store;
    Engine engine(store, 48000.0, 64);
    engine.context().eventCapacity = 16;
    const int32_t blend = engine.add(
        Catalog::shared().makeNode(Catalog::shared().open(pluginPath("Blend")), engine.context()));
    const int32_t mix = engine.node(blend).description().findPin("Mix");
    engine.runBlock();
    for (int k = 0; k < 30; ++k)
        engine.schedule(blend, mix, k * 0.25, 64 + k);
    engine.runBlock();
    EXPECT_EQ(engine.context().droppedEvents, 14);
    EXPECT_EQ(numberOf(engine.node(blend).inputValue(mix)), 15 * 0.25); // the last that fitted

    // A MIDI message longer than the bytes a block holds.
    int64_t dropped = 0;
    gen3::Settings settings;
    settings.byteCapacity = 1000;
    settings.dropped = &dropped;
    const std::vector<gen3::PinSpec> pins = pinSpecsOf(probeNode(engine.context())->description());
    gen3::Instance instance(Catalog::shared().gen3(testPluginPath("Gen3Fixture")), probe::CLASS_ID,
                            pins, settings);
    EXPECT_TRUE(instance.queueMidi(3, probe::PIN_MIDI_IN, std::vector<uint8_t>(900, 0xF0)));
    EXPECT_FALSE(instance.queueMidi(4, probe::PIN_MIDI_IN, std::vector<uint8_t>(1001, 0xF0)));
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(instance.queuedEvents(), 1u);
}

// Inputs read back, for both generations, as the patch set them.
TEST(Realtime, InputValuesReadBackForBothGenerations) {
    PatchFolder folder;
    auto patch = loadPatch(folder.place(sourcePath("patches/demo.json")), options());
    Engine& engine = patch->engine();
    engine.runBlock();
    const int32_t env = patch->node("env"), osc = patch->node("lead");
    EXPECT_EQ(
        numberOf(engine.node(env).inputValue(engine.node(env).description().findPin("Decay"))),
        4.0);
    EXPECT_EQ(numberOf(engine.node(env).inputValue(
                  engine.node(env).description().findPin("Release Shape"))),
              1.0);
    EXPECT_EQ(
        numberOf(engine.node(osc).inputValue(engine.node(osc).description().findPin("Level"))),
        8.0);
    EXPECT_EQ(
        numberOf(engine.node(osc).inputValue(engine.node(osc).description().findPin("Waveform"))),
        2.0);
    const int32_t waves = patch->node("waves");
    EXPECT_EQ(std::get<std::string>(engine.node(waves).inputValue(0)),
              (folder.dir() / "waves/00.zemow").lexically_normal().string());
}

} // namespace
