// The checks. Each runs in a child process of its own; a fault ends it with a Failure, a crash
// or a hang is caught by the parent.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "../pattern_file.h"
#include "session.h"

namespace validate {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed from a to b.
double millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// fixed(3.14159) gives "3.14"; digits sets the number of decimals.
std::string fixed(double v, int digits = 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// A folder the fuzzed file names resolve into: a tiny file, and pattern files a sequencer
// loads (complete in either form) and refuses (short, foreign).
std::filesystem::path scratchFolder() {
    // The folder is named by process id, so validators running at the same time each get their
    // own.
    auto dir =
        std::filesystem::temp_directory_path() / ("modhost-validate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tiny.bin") << "zemo";
    patternfile::Patterns patterns;
    // Fills six lanes for steps 1 to 256, leaving step 0 as constructed, with repeating values in
    // lanes 0, 1, 4 and 5. For lane 0 at step 1, (1*7+0)%24 = 7 gives 0.37.
    for (int p = 0; p < 6; ++p)
        for (int s = 1; s <= 256; ++s) {
            auto& lane = patterns.lanes[static_cast<size_t>(p)];
            lane[0][static_cast<size_t>(s)] = 0.3f + 0.01f * static_cast<float>((s * 7 + p) % 24);
            lane[1][static_cast<size_t>(s)] = static_cast<float>((s + p) % 3);
            lane[4][static_cast<size_t>(s)] = 0.25f * static_cast<float>(s % 6);
            lane[5][static_cast<size_t>(s)] = 0.125f * static_cast<float>(s % 9);
        }
    patternfile::write(dir / "pattern.x16", patterns);
    // Raw floats written directly: 520 of them (2080 bytes), the first 260 from 0.40 to 0.51, then
    // alternating 0 and 1. short.x16 keeps only the first 300.
    std::vector<float> earlier(520);
    for (size_t i = 0; i < earlier.size(); ++i)
        earlier[i] =
            i < 260 ? 0.4f + 0.01f * static_cast<float>(i % 12) : static_cast<float>(i % 2);
    std::ofstream(dir / "earlier.x16", std::ios::binary)
        .write(reinterpret_cast<const char*>(earlier.data()), 520 * 4);
    std::ofstream(dir / "short.x16", std::ios::binary)
        .write(reinterpret_cast<const char*>(earlier.data()), 300 * 4);
    return dir;
}

// Creates the folder on construction and removes it on destruction, passing an error_code so the
// destructor cannot throw. Each check declares it before its sessions, so the folder outlives
// them.
struct Scratch {
    std::filesystem::path dir = scratchFolder();
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Depends on the run's seed, the target's name and the check, so the checks differ from one
// another yet repeat for the same seed.
uint64_t seedOf(const Target& t, const Params& p, const char* check) {
    return mixSeed(p.seed, t.name, check);
}

// Host callback that answers 0 to every request. It is handed to the makeModule calls that are
// expected to create nothing.
intptr_t silentHost(SEModuleRecord*, int32_t, intptr_t, int32_t, void*, float) {
    return 0;
}

Result checkLoad(const Target& target, const Params&) {
    auto exports = host::Catalog::inspect(target.library).exports;
    std::vector<std::string> expected =
        target.generation == 2 ? std::vector<std::string>{"getModuleProperties", "makeModule"}
                               : std::vector<std::string>{"MP_GetFactory"};
    // Vector equality also requires this exact order. On a mismatch, names outside the expected
    // set are listed; when there are none, the message reports the entry point as missing.
    if (exports != expected) {
        std::string list;
        for (const auto& name : exports)
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                list += " " + name;
        throw Failure("exports more than its entry points:" +
                      (list.empty() ? " (entry point missing)" : list));
    }
    Result result;
    // t0 to t1 covers loading, t1 to t2 the probing and description, and t2 to t3 the end of the
    // branch, where the library handle goes out of scope.
    auto t0 = Clock::now();
    Clock::time_point t1, t2;
    if (target.generation == 2) {
        auto library = host::Catalog::shared().gen2(target.library);
        t1 = Clock::now();
        SEModuleInfo info{};
        // A marker written before the call: the call must fill in the description and leave this
        // word as it was.
        info.reserved1 = 0x5A5A;
        if (library->getModuleProperties()(0, &info) != 1 || !info.name || !info.id)
            throw Failure("getModuleProperties(0) gave no description");
        if (info.interfaceVersion != 2240 || info.reserved1 != 0x5A5A)
            throw Failure("getModuleProperties(0) wrote interface version " +
                          std::to_string(info.interfaceVersion) + " or touched a reserved word");
        SEModuleInfo other{};
        // Index 1 must answer 0, because the library describes a single module at index 0.
        if (library->getModuleProperties()(1, &other) != 0)
            throw Failure("getModuleProperties(1) answered");
        // Index and kind pairs that must not yield an instance. If one does, it is closed before
        // the failure is thrown.
        for (auto [index, kind] : {std::pair{1, 1}, std::pair{0, 2}, std::pair{-1, 1}}) {
            SEModuleRecord* record = library->makeModule()(index, kind, &silentHost, nullptr);
            if (record) {
                record->dispatcher(record, REQ_CLOSE, 0, 0, nullptr, 0.0f);
                throw Failure("makeModule(" + std::to_string(index) + ", " + std::to_string(kind) +
                              ") created an instance");
            }
        }
        auto description = library->describe();
        if (description.pins.empty()) throw Failure("describes no pins");
        t2 = Clock::now();
    } else {
        auto library = host::Catalog::shared().gen3(target.library);
        t1 = Clock::now();
        int32_t version = 0;
        std::u16string sdk;
        if (library->describeSdk(&version, &sdk) != mp::RESULT_OK)
            throw Failure("describeSdk failed");
        // A sentinel: a failing makeInstance must return RESULT_UNSUPPORTED and leave this pointer
        // exactly as it was.
        void* object = &version; // must stay as it is
        if (library->factory()->makeInstance(u"ZEMO no such class", mp::INSTANCE_PROCESSOR, nullptr,
                                             &object) != mp::RESULT_UNSUPPORTED ||
            object != &version)
            throw Failure("an unknown class id did not fail with RESULT_UNSUPPORTED");
        for (const auto& id : target.allClassIds) {
            auto wide = host::gen3::toUtf16(id);
            // Each listed class id, asked for instance kind 7, must fail in the same way and leave
            // the pointer untouched.
            if (library->factory()->makeInstance(wide.c_str(), 7, nullptr, &object) !=
                    mp::RESULT_UNSUPPORTED ||
                object != &version)
                throw Failure("class '" + id +
                              "': instance kind 7 did not fail with RESULT_UNSUPPORTED");
        }
        void* other = &version;
        // Unlike makeInstance, this failed query must also set the pointer to null.
        if (library->factory()->queryInterface(&mp::IID_IMPPLUGIN, &other) !=
                mp::RESULT_UNSUPPORTED ||
            other)
            throw Failure("the factory answered a query for the processor interface");
        // Every described class creates and opens with the pins its description gives.
        const auto& classes = host::Catalog::shared().open(target.library).classes();
        // Each class gets its own SharedStore and settings. A gen3::Error raised while
        // constructing or opening an instance is reported as a Failure carrying its message.
        for (const auto& cls : classes) {
            const std::vector<host::gen3::PinSpec> pins = host::pinSpecsOf(cls.description);
            host::SharedStore memory;
            host::gen3::Settings settings;
            settings.sharedMemory = memory.gen3Provider();
            try {
                host::gen3::Instance instance(library, host::gen3::toUtf16(cls.classId), pins,
                                              settings);
                instance.open();
            } catch (const host::gen3::Error& e) {
                throw Failure(e.what());
            }
        }
        t2 = Clock::now();
    }
    auto t3 = Clock::now();
    result.figure = "load " + fixed(millis(t0, t1)) + " ms, describe " + fixed(millis(t1, t2)) +
                    " ms, unload " + fixed(millis(t2, t3)) + " ms";
    return result;
}

Result checkLifecycle(const Target& target, const Params& params) {
    uint64_t seed = seedOf(target, params, "lifecycle");
    Scratch scratch;
    host::SharedStore store;
    SessionSetup setup;
    setup.maxFrames = 256;
    setup.scratch = scratch.dir;
    // Each round builds a fresh session with its own seed, runs 2, 3 or 4 blocks (2 + i % 3) and
    // destroys the session at the end of the iteration.
    int rounds = params.full ? 200 : 25;
    for (int i = 0; i < rounds; ++i) {
        Session s(target, store, setup, seed + static_cast<uint64_t>(i));
        s.blocks(2 + i % 3, true);
    }
    {
        std::vector<std::unique_ptr<Session>> many;
        for (int i = 0; i < 8; ++i)
            many.push_back(std::make_unique<Session>(target, store, setup,
                                                     seed + 100 + static_cast<uint64_t>(i)));
        // Blocks are interleaved across all eight instances, so they run side by side.
        for (int b = 0; b < 6; ++b)
            for (auto& s : many)
                s->block(256);
        // Resets instances 0, 2, 4 and 6; the odd-numbered ones are destroyed after them, at the
        // end of the block.
        for (int i = 0; i < 8; i += 2)
            many[static_cast<size_t>(i)].reset(); // out of creation order
    }
    {
        std::vector<std::unique_ptr<Session>> rates;
        // 45678.9 is not a standard rate. Its seed offset is truncated to 45678.
        for (double rate : {8000.0, 44100.0, 96000.0, 192000.0, 45678.9}) {
            SessionSetup r = setup;
            r.sampleRate = rate;
            rates.push_back(
                std::make_unique<Session>(target, store, r, seed + static_cast<uint64_t>(rate)));
        }
        for (int b = 0; b < 6; ++b)
            for (auto& s : rates)
                s->block(256);
    }
    Result result;
    if (target.generation == 3) {
        // Reference counts: the object starts owned once; release to zero frees it.
        const std::vector<host::gen3::PinSpec> pins = host::pinSpecsOf(target.description);
        host::SharedStore memory;
        host::gen3::Settings settings;
        settings.sharedMemory = memory.gen3Provider();
        auto instance = std::make_unique<host::gen3::Instance>(
            gen3Library(target), host::gen3::toUtf16(target.classId), pins, settings);
        instance->open();
        // A freshly opened instance must report a count of 2 after addRef and 1 after release.
        int32_t up = instance->plugin()->addRef();
        int32_t down = instance->plugin()->release();
        if (up != 2 || down != 1)
            throw Failure("addRef/release on a new object gave " + std::to_string(up) + "/" +
                          std::to_string(down) + ", expected 2/1");
        // Clears earlier counts, so only the frees caused by destroying the instance are counted.
        // Counting is armed only around the reset.
        alloc::take();
        alloc::arm(true);
        instance.reset();
        alloc::arm(false);
        alloc::Counts counts = alloc::take();
        // Under the sanitizer its own allocator takes the plug-ins' calls: nothing to count.
        if (counts.frees == 0 && alloc::countsMalloc())
            throw Failure("releasing the last reference freed nothing");
    }
    result.figure = std::to_string(rounds) + " create/run/close, 8 at once, 5 sample rates at once";
    return result;
}

Result checkGrid(const Target& target, const Params& params) {
    uint64_t seed = seedOf(target, params, "grid");
    Scratch scratch;
    // Quick runs use 4 rates and 4 sizes, full runs 8 and 7. Adding one random-size session per
    // rate, configurations ends at 20 or 64.
    std::vector<double> rates =
        params.full ? std::vector<double>{8000, 22050, 44100, 48000, 88200, 96000, 192000, 45678.9}
                    : std::vector<double>{8000, 44100, 192000, 45678.9};
    std::vector<int32_t> sizes = params.full
                                     ? std::vector<int32_t>{1, 17, 64, 256, 1024, 2027, 4096}
                                     : std::vector<int32_t>{1, 17, 256, 2027};
    long configurations = 0;
    for (double rate : rates) {
        for (int32_t size : sizes) {
            host::SharedStore store;
            SessionSetup setup;
            setup.sampleRate = rate;
            setup.maxFrames = size;
            setup.scratch = scratch.dir;
            Session s(target, store, setup, seed + configurations);
            // A quarter second per configuration in full mode, 3000 samples otherwise, and never
            // fewer than 3 blocks. In quick mode size 17 runs 3000/17 = 176 blocks and size 2027
            // runs 3.
            int64_t samples = params.full ? static_cast<int64_t>(rate / 4) : 3000;
            s.blocks(static_cast<int32_t>(std::max<int64_t>(3, samples / size)), false);
            ++configurations;
        }
        // Random sizes, many of one sample, and process calls split further by the host.
        host::SharedStore store;
        SessionSetup setup;
        setup.sampleRate = rate;
        setup.maxFrames = 1024;
        // maxRun falls between 1 and 33. It comes from the seed and the count so far, so it
        // changes from rate to rate yet repeats for the same seed.
        setup.maxRun = static_cast<int32_t>(1 + (seed + configurations) % 33);
        setup.scratch = scratch.dir;
        Session s(target, store, setup, seed + configurations);
        s.blocks(params.full ? 3000 : 300, true);
        ++configurations;
    }
    Result result;
    result.figure = std::to_string(configurations) + " rate/size configurations";
    return result;
}

Result checkFuzzInRange(const Target& target, const Params& params) {
    Scratch scratch;
    host::SharedStore store;
    SessionSetup setup;
    setup.maxFrames = 512;
    setup.scratch = scratch.dir;
    Session s(target, store, setup, seedOf(target, params, "fuzz-range"));
    s.blocks(params.full ? 5000 : 500, true);
    Result result;
    // Subnormal output only raises a warning; the check does not fail on it.
    if (s.stats().subnormals > 0) {
        result.outcome = Outcome::Warn;
        result.detail = std::to_string(s.stats().subnormals) + " subnormal output samples";
    }
    result.figure = std::to_string(s.stats().samples) + " samples";
    return result;
}

Result checkFuzzWild(const Target& target, const Params& params) {
    uint64_t seed = seedOf(target, params, "fuzz-wild");
    Scratch scratch;
    host::SharedStore store;
    SessionSetup setup;
    setup.maxFrames = 512;
    setup.stimulus = Stimulus::Wild;
    // Non-finite output is tolerated while the inputs are wild.
    setup.checkFinite = false;
    setup.scratch = scratch.dir;
    {
        Session s(target, store, setup, seed);
        s.blocks(params.full ? 3000 : 300, true);
    }
    // Back in range, a fresh instance (sharing the host's tables with the wild one) is finite.
    setup.stimulus = Stimulus::InRange;
    setup.checkFinite = true;
    // Uses the same store as the wild session, with finiteness checked again. Any Failure from it
    // is rethrown with the context added in front.
    Session calm(target, store, setup, seed + 1);
    try {
        calm.blocks(100, true);
    } catch (const Failure& f) {
        throw Failure(std::string("after out-of-range input, a fresh instance: ") + f.what());
    }
    return {};
}

Result checkDeterminism(const Target& target, const Params& params) {
    uint64_t seed = seedOf(target, params, "determinism");
    Scratch scratch;
    host::SharedStore store;
    SessionSetup setup;
    setup.maxFrames = 300;
    setup.scratch = scratch.dir;
    int32_t count = params.full ? 2000 : 200;
    Session first(target, store, setup, seed);
    first.blocks(count, true);
    Result result;
    // The first digest is reported even when no second instance is compared.
    result.digest = first.stats().digest;
    if (keepsSharedState(target.classId)) {
        result.figure = "second instance not compared: keeps shared state on purpose";
        return result;
    }
    // Same target, store, setup and seed as the first instance, so the digests must match exactly
    // unless one instance affects the other.
    Session second(target, store, setup, seed);
    second.blocks(count, true);
    if (second.stats().digest != first.stats().digest)
        throw Failure("a second fresh instance in the same process produced different output");
    return result;
}

Result checkDenormals(const Target& target, const Params& params) {
    Scratch scratch;
    double seconds = params.full ? 3.0 : 0.5;
    // Builds a fresh session on each call and returns process time per output sample in
    // nanoseconds. The divisor is at least 1, so it is never zero. Quick mode runs 0.5 * 44100 /
    // 256 = 86 blocks.
    auto timeOf = [&](Stimulus stimulus) {
        host::SharedStore store;
        SessionSetup setup;
        setup.maxFrames = 256;
        setup.stimulus = stimulus;
        setup.scratch = scratch.dir;
        Session s(target, store, setup, seedOf(target, params, "denormal"));
        s.blocks(static_cast<int32_t>(seconds * 44100 / 256), false);
        return s.stats().processSeconds /
               static_cast<double>(std::max<int64_t>(1, s.stats().samples)) * 1e9;
    };
    timeOf(Stimulus::Noise); // warm caches and tables
    // The faster of two noise runs serves as the baseline.
    double noise = std::min(timeOf(Stimulus::Noise), timeOf(Stimulus::Noise));
    double subnormal = timeOf(Stimulus::Subnormal);
    Result result;
    result.figure =
        "noise " + fixed(noise) + " ns/sample, subnormal " + fixed(subnormal) + " ns/sample";
    // Below a few nanoseconds per sample the module sleeps or does nearly nothing.
    if (subnormal > 2.0 * noise && subnormal > 5.0) {
        result.outcome = Outcome::Warn;
        result.detail = "subnormal input is " + fixed(subnormal / noise, 1) + "x slower than noise";
    }
    return result;
}

Result checkRealtime(const Target& target, const Params& params) {
    Scratch scratch;
    host::SharedStore store;
    SessionSetup setup;
    setup.maxFrames = 512;
    setup.stimulus = Stimulus::Numeric;
    setup.countAllocations = true;
    setup.scratch = scratch.dir;
    uint64_t seed = seedOf(target, params, "realtime");
    long reported = 0;
    {
        Session s(target, store, setup, seed);
        s.blocks(params.full ? 3000 : 300, true);
        // Allocations reported by both sessions are added up. They go only into the figure; the
        // check does not fail because of them.
        reported += s.stats().reportedAllocations;
    }
    {
        setup.stimulus = Stimulus::InRange; // texts, blobs and MIDI too: reported, not failed
        Session s(target, store, setup, seed + 1);
        s.blocks(params.full ? 1000 : 100, true);
        reported += s.stats().reportedAllocations;
    }
    Result result;
    result.figure =
        std::to_string(reported) +
        " allocations/frees in calls that changed a text, blob or MIDI value or could load a file";
    // When malloc calls are not counted, the figure says so.
    if (!alloc::countsMalloc()) result.figure += " (not counted under the sanitizer)";
    return result;
}

// The order here is the order allChecks returns. Only load sets the first flag and only
// determinism sets the second.
const std::vector<Check> checks = {
    {"load", &checkLoad, true, false},           {"lifecycle", &checkLifecycle, false, false},
    {"grid", &checkGrid, false, false},          {"fuzz-range", &checkFuzzInRange, false, false},
    {"fuzz-wild", &checkFuzzWild, false, false}, {"determinism", &checkDeterminism, false, true},
    {"denormal", &checkDenormals, false, false}, {"realtime", &checkRealtime, false, false},
};

} // namespace

const std::vector<Check>& allChecks() {
    return checks;
}

// Linear search by exact name, returning nullptr when there is no match. The returned pointer
// refers into the static table and stays valid.
const Check* findCheck(const std::string& name) {
    for (const auto& c : checks)
        if (name == c.name) return &c;
    return nullptr;
}

// Only exact matches count. checkDeterminism uses this to skip comparing a second instance.
bool keepsSharedState(const std::string& classId) {
    // The step follower reads and writes the sequencer's lanes too.
    return classId == "ZEMO16-ZIZAZEV" || classId == "ZEMO16-ZIZAZEV-DSP" ||
           classId == "ZEMOLAB VOICE ID";
}

// "?" covers values outside the three named enumerators.
const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Pass:
        return "pass";
    case Outcome::Warn:
        return "warn";
    case Outcome::Fail:
        return "FAIL";
    }
    return "?";
}

} // namespace validate
