// Wave loaders read their files themselves and only say "not loaded" on a status output; the
// command line says which file and why, and goes on.
#include "wave_check.h"

#include "host/gen2.h"
#include "wavegen/wavegen.h"

namespace {

constexpr const char* kLoaderId = "INIT Osc ZEMOPM";
constexpr int32_t kPath = 0;
constexpr const char* kSlots[3] = {"sine", "saw", "tri"};
constexpr int32_t kTypePin[3] = {2, 4, 6};
constexpr int32_t kStatusPin[3] = {8, 9, 10};

host::Gen2Instance* loader(host::Patch& patch, int32_t node) {
    auto* instance = dynamic_cast<host::Gen2Instance*>(&patch.engine().node(node));
    return instance && instance->description().id == kLoaderId ? instance : nullptr;
}

} // namespace

std::vector<std::string> WaveCheck::before(host::Patch& patch) {
    std::vector<std::string> warnings;
    for (const auto& [id, node] : patch.nodes) {
        host::Gen2Instance* waves = loader(patch, node);
        if (!waves) continue;
        const host::Value path = waves->pinValue(kPath);
        const auto* reference = std::get_if<std::string>(&path);
        for (int slot = 0; slot < 3; ++slot) {
            int type = static_cast<int>(host::numberOf(waves->pinValue(kTypePin[slot])));
            int number = static_cast<int>(host::numberOf(waves->pinValue(kTypePin[slot] + 1)));
            std::string where = "module \"" + id + "\", " + kSlots[slot] + " slot";
            std::string file = reference ? wavegen::loaderFileName(*reference, type, number) : "";
            if (file.empty()) {
                warnings.push_back((reference ? *reference : std::string("(no path)")) +
                                   ": no wave file name can be made from it (" + where + ")");
                warned_.insert({node, slot});
                continue;
            }
            files_.push_back(file);
            wavegen::FileVerdict verdict = wavegen::checkWaveFile(file);
            if (verdict.reason.empty()) continue;
            warnings.push_back(file + ": " + verdict.reason + " (" + where +
                               (verdict.accepted ? ")" : ", not loaded)"));
            if (!verdict.accepted) warned_.insert({node, slot});
        }
    }
    return warnings;
}

std::vector<std::string> WaveCheck::after(host::Patch& patch) {
    std::vector<std::string> warnings;
    for (const auto& [id, node] : patch.nodes) {
        host::Gen2Instance* waves = loader(patch, node);
        if (!waves) continue;
        for (int slot = 0; slot < 3; ++slot) {
            if (warned_.count({node, slot})) continue;
            if (host::numberOf(waves->pinValue(kStatusPin[slot])) < 0.5)
                warnings.push_back("module \"" + id + "\": the " + kSlots[slot] +
                                   " slot's wave file was not loaded");
        }
    }
    return warnings;
}
