// Wave loaders read their files themselves and only say "not loaded" on a status output; the
// command line says which file and why, and goes on.
#include "wave_check.h"

#include <filesystem>

#include "host/gen2.h"
#include "wavegen/wavegen.h"

namespace {

// The classes that meet in the shared wave tables: the one that fills them and those that
// read them every sample.
struct WaveTableClass {
    // Compared exactly with the module description's id.
    const char* id;
    // True only for the class that writes the tables. The others read them.
    bool fills;
};
// The filling class must stay first: before() names kWaveTableClasses[0] in its "no wave loader"
// warning.
constexpr WaveTableClass kWaveTableClasses[] = {{"INIT Osc ZEMOPM", true},
                                                {"Osc ZEMOPM", false},
                                                {"Osc ZEMOPM Sync", false},
                                                {"ZEMO Osc SINE", false}};

const WaveTableClass* waveTableClass(const host::ModuleDescription& description) {
    for (const auto& c : kWaveTableClasses)
        if (description.id == c.id) return &c;
    return nullptr;
}

// Pin indices on the loader. Slot i reads its type from kTypePin[i] and its number from the next
// pin, so the saw slot uses pins 4 and 5, and it reports through kStatusPin[i].
constexpr int32_t kPath = 0;
constexpr const char* kSlots[3] = {"sine", "saw", "tri"};
constexpr int32_t kTypePin[3] = {2, 4, 6};
constexpr int32_t kStatusPin[3] = {8, 9, 10};

// Non-null only for a generation 2 instance whose class fills the tables. Every reader class and
// any other module gives nullptr.
host::Gen2Instance* loader(host::Patch& patch, int32_t node) {
    auto* instance = dynamic_cast<host::Gen2Instance*>(&patch.engine().node(node));
    if (!instance) return nullptr;
    const WaveTableClass* role = waveTableClass(instance->description());
    return role && role->fills ? instance : nullptr;
}

// The loader puts each wave file's name in place of the last nine characters of its path
// ("00.zemow" and the like): a folder there loses its own name's end.
bool namesFolder(const std::string& reference, const std::filesystem::path& baseDir) {
    // An empty path is no folder. A trailing '/' counts as a folder even when nothing exists
    // there. A relative path is taken from the patch's base folder, and an is_directory error
    // counts as no folder.
    if (reference.empty()) return false;
    if (reference.back() == '/') return true;
    std::filesystem::path path = reference;
    if (path.is_relative()) path = baseDir / path;
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

// Three passes over the patch: find whether any loader exists, warn the readers if none does, then
// check each loader's files. Every slot already warned about goes into warned_, so after() does
// not report it again. files_ and warned_ grow with each call.
std::vector<std::string> WaveCheck::before(host::Patch& patch) {
    std::vector<std::string> warnings;
    bool filled = false;
    for (const auto& [id, node] : patch.nodes)
        filled |= loader(patch, node) != nullptr;
    for (const auto& [id, node] : patch.nodes) {
        const host::ModuleDescription& d = patch.engine().node(node).description();
        const WaveTableClass* role = waveTableClass(d);
        if (!filled && role && !role->fills)
            warnings.push_back("module \"" + id + "\" (" + d.name +
                               ") reads the wave tables, but no wave loader (" +
                               kWaveTableClasses[0].id +
                               ", library Waveload) in the patch fills them: it plays silence");
    }
    for (const auto& [id, node] : patch.nodes) {
        host::Gen2Instance* waves = loader(patch, node);
        if (!waves) continue;
        const host::Value path = waves->pinValue(kPath);
        // A path pin holding no string leaves reference null, and every slot then gets a "(no
        // path)" warning.
        const auto* reference = std::get_if<std::string>(&path);
        if (reference && namesFolder(*reference, patch.engine().context().baseDir)) {
            std::string folder = *reference;
            if (folder.back() != '/') folder += '/';
            warnings.push_back(*reference + ": \"Datas Path\" names a folder; the loader cuts " +
                               "the last nine characters of the path and puts each wave file's " +
                               "name there, so name the reference file in it, like \"" + folder +
                               "00.zemow\" (module \"" + id + "\")");
            // A folder path spoils all three slots at once, so all are marked and the per-slot
            // checks are skipped.
            for (int slot = 0; slot < 3; ++slot)
                warned_.insert({node, slot});
            continue;
        }
        for (int slot = 0; slot < 3; ++slot) {
            // Pin values are read as numbers and truncated to int before the file name is built.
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
            // Recorded before checking, so files() also lists missing or rejected files.
            files_.push_back(file);
            wavegen::FileVerdict verdict = wavegen::checkWaveFile(file);
            if (verdict.reason.empty()) continue;
            warnings.push_back(file + ": " + verdict.reason + " (" + where +
                               (verdict.accepted ? ")" : ", not loaded)"));
            // An accepted but short file warns without being marked, so after() still checks that
            // slot's status.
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
            // A status below 0.5 counts as not loaded. This catches failures that the file checks
            // in before() did not predict.
            if (host::numberOf(waves->pinValue(kStatusPin[slot])) < 0.5)
                warnings.push_back("module \"" + id + "\": the " + kSlots[slot] +
                                   " slot's wave file was not loaded");
        }
    }
    return warnings;
}
