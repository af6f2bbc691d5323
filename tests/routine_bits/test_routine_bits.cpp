// Every module's routines, in every mode, fed from the same recorded inputs, keep producing the
// outputs checksummed in checksums.h: a change made for speed changes no output bit.
//
// Each library runs once with its defaults, once for every value of each of its lists (the
// others at their defaults) and for every combination of the lists named in kCrossed, under four
// input sets:
//   held:   the signal input (the first audio input, or the one named below) streams noise, the
//           others hold their default, or 5 V where that is 0 V;
//   moving: the signal input streams noise, the others slow ramps (a new value every sample, so
//           every sample refreshes what depends on them);
//   noise:  every audio input streams full-range noise;
//   steps:  every audio input holds levels that step at random times (announced as changes,
//           as automation does), and the numeric inputs without a list or with a list of two
//           toggle between 0 and 1 or the two (gates, triggers, clocks, switches).
// MIDI inputs play random notes, controllers and bends in every set.
//
// ZEMO_RECORD_BITS=<file> writes the table of the current outputs there instead of checking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checksums.h"
#include "host/catalog.h"
#include "host/engine.h"
#include "host/sources.h"
#include "plugin_paths.h"

namespace {

// Pathkeep has no signal routine: its one output is a path resolved against the host's folder.
const char* const kLibraries[] = {
    "Blend",      "Crossmix",  "Crunch",     "Echoline",  "Envelo",     "Filtrix",
    "Gridstep",   "Midiflow",  "Noteswitch", "Phasewave", "Polyguard",  "Progsend",
    "Pulseclock", "Purewave",  "Ringer",     "Spreader",  "Stepfollow", "Syncwave",
    "Tracer",     "Varislope", "Voicetag",   "Waveload"};

// Libraries whose signal input is not their first audio input.
const std::map<std::string, std::string> kSignalPins = {{"Envelo", "Level"}};

// Lists whose values combine into different routines: every combination runs.
const std::multimap<std::string, std::vector<std::string>> kCrossed = {
    {"Phasewave", {"Waveform", "Gate On"}},
    {"Syncwave", {"Waveform", "Gate On"}},
    {"Syncwave", {"Waveform", "Sync On", "Sync BLT"}},
    {"Envelo", {"Attack Shape", "Time Law"}},
    {"Envelo", {"Decay Shape", "Time Law"}},
    {"Envelo", {"Release Shape", "Time Law"}}};

enum class Inputs { Held, Moving, Noise, Steps };
const char* const kInputNames[] = {"held", "moving", "noise", "steps"};

constexpr int64_t kSamples = 6144;
constexpr int32_t kBlock = 256;
// Calls of several lengths, so routines also start and end inside a block.
constexpr int32_t kFrames[] = {256, 97, 256, 13, 200, 1};

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    template <class T> void add(T v) { add(&v, sizeof v); }
};

float noise(std::mt19937& rng) {
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
}

// A recorded input: `kSamples` values from a seed.
std::vector<float> record(Inputs set, int32_t pin, bool first) {
    std::mt19937 rng(1000u + static_cast<uint32_t>(pin) * 7u + static_cast<uint32_t>(set));
    std::vector<float> s(static_cast<size_t>(kSamples));
    if (first || set == Inputs::Noise) {
        for (float& x : s)
            x = noise(rng);
    } else if (set == Inputs::Moving) {
        // 2 V to 8 V, rising on even pins and falling on odd ones.
        for (size_t i = 0; i < s.size(); ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kSamples);
            s[i] = pin % 2 == 0 ? 0.2f + 0.6f * t : 0.8f - 0.6f * t;
        }
    }
    return s;
}

// The three shared wave tables the oscillators read, filled with noise before they open.
void fillWaveTables(host::SharedStore& store) {
    std::mt19937 rng(11);
    for (const char* name :
         {"ZEMO-OSC-ZEMOPM-sine", "ZEMO-OSC-ZEMOPM-saw", "ZEMO-OSC-ZEMOPM-tri"}) {
        float* t = store.table(name, -1.0f, 127256).data;
        for (int32_t i = 0; i < 127256; ++i)
            t[i] = 0.5f * noise(rng);
    }
}

bool isList(const host::PinDescription& p) {
    return (p.type == host::PinType::Enum || p.type == host::PinType::Int) &&
           !p.enumItems().empty();
}

// The two values a switch-like input toggles between: those of a list of two, else 0 and 1;
// none for longer lists and other pins.
std::vector<double> toggles(const host::PinDescription& p) {
    const bool numeric = p.type == host::PinType::Int || p.type == host::PinType::Bool ||
                         p.type == host::PinType::Float || p.type == host::PinType::Enum;
    if (!numeric) return {};
    const auto items = p.enumItems();
    if (items.empty()) {
        if (p.type == host::PinType::Enum) return {};
        return {0.0, 1.0};
    }
    if (items.size() == 2) return {double(items[0].value), double(items[1].value)};
    return {};
}

// Runs one case and returns the checksum of every audio output sample and every output event.
// Values of list inputs, by pin.
using Settings = std::map<int32_t, int32_t>;

uint64_t runCase(const std::string& library, const std::string& classId, Inputs set,
                 const Settings& settings) {
    host::SharedStore store;
    fillWaveTables(store);
    host::Engine engine(store, 44100.0, kBlock);
    host::CatalogEntry& entry = host::Catalog::shared().open(pluginPath(library));
    host::NodeOptions options;
    options.classId = classId;
    const int32_t node =
        engine.add(host::Catalog::shared().makeNode(entry, engine.context(), options));
    const host::ModuleDescription& d = engine.node(node).description();
    std::vector<std::vector<float>> streams;
    std::mt19937 rng(77u + static_cast<uint32_t>(set));
    int32_t signalPin = -1;
    if (auto named = kSignalPins.find(library); named != kSignalPins.end())
        signalPin = d.findPin(named->second);
    for (int32_t p = 0; p < static_cast<int32_t>(d.pins.size()) && signalPin < 0; ++p)
        if (d.pins[static_cast<size_t>(p)].direction == host::Direction::In &&
            d.pins[static_cast<size_t>(p)].type == host::PinType::Audio)
            signalPin = p;
    for (int32_t p = 0; p < static_cast<int32_t>(d.pins.size()); ++p) {
        const host::PinDescription& pin = d.pins[static_cast<size_t>(p)];
        if (pin.direction != host::Direction::In) continue;
        const bool first = p == signalPin;
        if (pin.type == host::PinType::Audio) {
            if (set == Inputs::Held && !first) {
                const double v = pin.defaultNumber();
                engine.setValue(node, p, v != 0.0 ? v : 5.0);
            } else if (set == Inputs::Steps) {
                // -5 V to 10 V, so gates fall to 0 V and below as well as rise.
                for (int64_t at = 0; at < kSamples;
                     at += std::uniform_int_distribution<int64_t>(1, 600)(rng))
                    engine.schedule(node, p,
                                    std::uniform_real_distribution<double>(-5.0, 10.0)(rng), at);
            } else {
                auto s = std::make_shared<std::vector<float>>(record(set, p, first));
                int32_t src = engine.add(std::make_unique<host::FunctionSource>(
                    engine.context(),
                    [s](int64_t clock, float* o, int32_t n) {
                        for (int32_t i = 0; i < n; ++i)
                            o[i] = (*s)[static_cast<size_t>(clock + i)];
                    },
                    true));
                engine.connect(src, 0, node, p);
            }
        } else if (auto chosen = settings.find(p); chosen != settings.end()) {
            engine.setValue(node, p, static_cast<double>(chosen->second));
        } else if (pin.type == host::PinType::Midi) {
            for (int64_t at = 5; at < kSamples;
                 at += std::uniform_int_distribution<int64_t>(1, 300)(rng)) {
                const auto key = static_cast<uint8_t>(36 + rng() % 48);
                const auto kind = rng() % 8;
                const auto channel = static_cast<uint8_t>(rng() % 3);
                std::vector<uint8_t> m;
                if (kind < 4)
                    m = {static_cast<uint8_t>(0x90 | channel), key,
                         static_cast<uint8_t>(1 + rng() % 127)};
                else if (kind < 6)
                    m = {static_cast<uint8_t>(0x80 | channel), key, 64};
                else if (kind == 6)
                    m = {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(rng() % 128),
                         static_cast<uint8_t>(rng() % 128)};
                else
                    m = {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(rng() % 128),
                         static_cast<uint8_t>(rng() % 128)};
                engine.schedule(node, p, host::Value(m), at);
            }
        } else if (const auto two = toggles(pin); set == Inputs::Steps && !two.empty()) {
            size_t k = 0;
            for (int64_t at = 0; at < kSamples;
                 at += std::uniform_int_distribution<int64_t>(20, 900)(rng))
                engine.schedule(node, p, two[k++ % 2], at);
        }
    }
    Hash hash;
    int64_t done = 0;
    for (size_t k = 0; done < kSamples; ++k) {
        const int32_t frames = static_cast<int32_t>(
            std::min<int64_t>(kFrames[k % std::size(kFrames)], kSamples - done));
        engine.runBlock(frames);
        const host::Node& n = engine.node(node);
        for (int32_t p = 0; p < static_cast<int32_t>(d.pins.size()); ++p) {
            const auto& pin = d.pins[static_cast<size_t>(p)];
            if (pin.direction != host::Direction::Out || pin.type != host::PinType::Audio) continue;
            hash.add(n.outputBuffer(p), sizeof(float) * static_cast<size_t>(frames));
        }
        for (const host::OutputEvent& e : n.outputEvents()) {
            hash.add(done + e.time);
            hash.add(e.pin);
            hash.add(static_cast<int32_t>(e.kind));
            hash.add(e.streaming);
            if (e.kind != host::OutputEvent::Kind::Value) continue;
            hash.add(static_cast<int32_t>(e.value.kind));
            hash.add(e.value.number);
            if (e.value.size) hash.add(e.value.data, e.value.size);
        }
        done += frames;
    }
    return hash.h;
}

struct Case {
    std::string name;
    std::string library;
    std::string classId;
    Inputs set;
    Settings settings;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const char* library : kLibraries) {
        const auto& classes = host::Catalog::shared().open(pluginPath(library)).classes();
        for (const host::Gen3Class& cls : classes) {
            // A library of several classes names the class.
            const bool several = classes.size() > 1;
            const std::string module = several ? library + ("/" + cls.classId) : library;
            const std::string classId = several ? cls.classId : std::string();
            const auto& pins = cls.description.pins;
            for (int s = 0; s < 4; ++s) {
                const auto set = static_cast<Inputs>(s);
                cases.push_back(
                    {module + " defaults " + kInputNames[s], library, classId, set, {}});
                for (int32_t p = 0; p < static_cast<int32_t>(pins.size()); ++p) {
                    const auto& pin = pins[static_cast<size_t>(p)];
                    if (pin.direction != host::Direction::In || !isList(pin)) continue;
                    for (const host::EnumItem& item : pin.enumItems())
                        cases.push_back({module + " " + pin.name + "=" + item.caption + "(" +
                                             std::to_string(item.value) + ") " + kInputNames[s],
                                         library,
                                         classId,
                                         set,
                                         {{p, item.value}}});
                }
                // The crossed lists: every combination, named by its captions.
                const auto [from, to] = kCrossed.equal_range(library);
                for (auto group = from; group != to; ++group) {
                    std::vector<std::pair<std::string, Settings>> combos = {{"", {}}};
                    for (const std::string& name : group->second) {
                        const int32_t p = cls.description.findPin(name);
                        std::vector<std::pair<std::string, Settings>> next;
                        for (const auto& [label, values] : combos)
                            for (const host::EnumItem& item :
                                 pins[static_cast<size_t>(p)].enumItems()) {
                                Settings more = values;
                                more[p] = item.value;
                                next.push_back({label + " " + name + "=" + item.caption, more});
                            }
                        combos = std::move(next);
                    }
                    for (const auto& [label, values] : combos)
                        cases.push_back(
                            {module + label + " " + kInputNames[s], library, classId, set, values});
                }
            }
        }
    }
    return cases;
}

TEST(RoutineBits, EveryRoutineKeepsItsOutputs) {
    const std::vector<Case> cases = allCases();
    std::map<std::string, uint64_t> stored;
    for (const auto& [name, sum] : routine_bits::kChecksums)
        stored[name] = sum;
    const char* recordTo = std::getenv("ZEMO_RECORD_BITS");
    std::ofstream out;
    if (recordTo) {
        out.open(recordTo);
        out << "// Checksums of every routine's outputs on the recorded inputs "
               "(test_routine_bits.cpp writes\n// this file when ZEMO_RECORD_BITS names it).\n"
               "#pragma once\n\n#include <cstdint>\n#include <utility>\n\n"
               "namespace routine_bits {\n\ninline constexpr std::pair<const char*, uint64_t> "
               "kChecksums[] = {\n";
    }
    int64_t checked = 0;
    for (const Case& c : cases) {
        const uint64_t sum = runCase(c.library, c.classId, c.set, c.settings);
        if (recordTo) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016llxull", static_cast<unsigned long long>(sum));
            out << "    {\"" << c.name << "\", " << hex << "},\n";
            continue;
        }
        auto it = stored.find(c.name);
        if (it == stored.end()) {
            ADD_FAILURE() << c.name << ": no stored checksum";
            continue;
        }
        EXPECT_EQ(it->second, sum) << c.name << ": outputs changed";
        ++checked;
    }
    if (recordTo) {
        out << "};\n\n} // namespace routine_bits\n";
        GTEST_SKIP() << "recorded " << cases.size() << " checksums to " << recordTo;
    }
    EXPECT_EQ(checked, static_cast<int64_t>(stored.size())) << "stored cases no longer run";
}

} // namespace
