/*
 * Loads module libraries and hands out their classes and nodes. Catalog::open resolves a path to a
 * canonical key, checks the file's exported symbols to decide whether it is generation 2 or
 * generation 3, and loads it. It caches one CatalogEntry per key, so later opens of the same file
 * reuse the loaded library. A CatalogEntry reads its class descriptions on first use. makeNode
 * then builds a generation 2 instance or a generation 3 node for the class named in the options.
 */
#include "host/catalog.h"

#include <algorithm>

#include "host/types.h"

namespace host {

namespace {

bool exports(const std::vector<std::string>& names, const char* name) {
    // Binary search, so the export list must be sorted.
    return std::binary_search(names.begin(), names.end(), std::string(name));
}

// Quoted and comma-separated, such as "a", "b", for error messages.
std::string classList(const std::vector<Gen3Class>& classes) {
    std::string list;
    for (const Gen3Class& c : classes)
        list += (list.empty() ? "\"" : ", \"") + c.classId + "\"";
    return list;
}

} // namespace

const std::vector<Gen3Class>& CatalogEntry::classes() {
    // Described once and cached. If reading throws, described_ stays false and the next call tries
    // again.
    if (!described_) {
        if (gen2_) {
            Gen3Class only;
            only.description = gen2_->describe();
            // A generation 2 library holds exactly one class, identified by its description's id.
            only.classId = only.description.id;
            classes_.push_back(std::move(only));
        } else {
            classes_ = readGen3Descriptions(descriptionFileOf(path()));
        }
        described_ = true;
    }
    return classes_;
}

const Gen3Class& CatalogEntry::findClass(const std::string& classId) {
    const auto& all = classes();
    // An empty id is accepted only when the library holds exactly one class.
    if (classId.empty()) {
        if (all.size() == 1) return all.front();
        throw HostError(path().filename().string() +
                        ": the library holds several classes; name one (" + classList(all) + ")");
    }
    for (const Gen3Class& c : all)
        if (c.classId == classId) return c;
    throw HostError("no class \"" + classId + "\" in " + path().filename().string() + " (" +
                    classList(all) + ")");
}

Catalog::Catalog(std::filesystem::path pluginDir) : pluginDir_(std::move(pluginDir)) {}

Catalog& Catalog::shared() {
    // Never destroyed: its libraries' own statics are gone by the time this one's would run.
    static Catalog* catalog = new Catalog;
    return *catalog;
}

LibraryFile Catalog::inspect(const std::filesystem::path& path) {
    if (std::string problem = libraryFileProblem(path); !problem.empty())
        throw HostError(printableName(path.string()) + ": " + problem);
    LibraryFile file;
    file.path = path;
    file.exports = exportedSymbols(path);
    // Generation 2 needs both entry points. A file exporting both sets is treated as generation 2.
    if (exports(file.exports, "getModuleProperties") && exports(file.exports, "makeModule"))
        file.generation = 2;
    else if (exports(file.exports, "MP_GetFactory"))
        file.generation = 3;
    else
        throw HostError(printableName(path.string()) +
                        ": not a module library: exports neither getModuleProperties and "
                        "makeModule nor MP_GetFactory");
    return file;
}

std::filesystem::path resolveLibrary(const std::string& name,
                                     const std::filesystem::path& pluginDir) {
    if (name.find('\0') != std::string::npos)
        throw HostError("\"" + printableName(name) + "\": no file name holds a NUL byte");
    std::filesystem::path path = name;
    if (path.is_absolute()) return path;
    path = pluginDir / path;
    // A relative name is joined to pluginDir and gets ".so" unless it already has it. "filters/lp"
    // becomes pluginDir/filters/lp.so.
    if (path.extension() != ".so") path += ".so";
    return path;
}

CatalogEntry& Catalog::open(const std::filesystem::path& path) {
    std::error_code error;
    // Different spellings of one path share an entry. If canonicalising fails, the absolute path
    // serves as the key.
    std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
    if (error) key = std::filesystem::absolute(path);
    // operator[] inserts an empty slot. If anything below throws, the slot stays null and the next
    // open retries.
    auto& slot = entries_[key];
    if (slot) return *slot;
    auto entry = std::make_unique<CatalogEntry>();
    entry->file_ = inspect(path);
    auto library = std::make_shared<DynamicLibrary>(path);
    auto require = [&](const char* symbol) {
        void* address = library->find(symbol);
        // The export list said the symbol exists, but the loaded library does not resolve it.
        if (!address)
            throw HostError(printableName(path.string()) + ": the entry point '" + symbol +
                            "' the file exports cannot be found once loaded");
        return address;
    };
    if (entry->file_.generation == 2) {
        entry->gen2_ = std::make_shared<Gen2Library>(
            library, reinterpret_cast<SEGetModuleProperties>(require("getModuleProperties")),
            reinterpret_cast<SEMakeModule>(require("makeModule")));
    } else {
        try {
            entry->gen3_ = gen3::Library::attach(
                path, reinterpret_cast<MpGetFactoryFunction>(require("MP_GetFactory")), library);
        } catch (const gen3::Error& e) {
            // Converted so that callers catch HostError alone.
            throw HostError(e.what());
        }
    }
    slot = std::move(entry);
    return *slot;
}

std::shared_ptr<Gen2Library> Catalog::gen2(const std::filesystem::path& path) {
    CatalogEntry& entry = open(path);
    if (!entry.gen2())
        throw HostError(printableName(path.string()) +
                        ": a generation 3 library, not a generation 2 one");
    return entry.gen2();
}

std::shared_ptr<gen3::Library> Catalog::gen3(const std::filesystem::path& path) {
    CatalogEntry& entry = open(path);
    if (!entry.gen3())
        throw HostError(printableName(path.string()) +
                        ": a generation 2 library, not a generation 3 one");
    return entry.gen3();
}

std::unique_ptr<Node> Catalog::makeNode(CatalogEntry& library, EngineContext& context,
                                        const NodeOptions& options) {
    if (library.gen2()) {
        Gen2Options gen2;
        gen2.extraPins = options.extraPins;
        gen2.maxRun = options.maxRun;
        gen2.recordCalls = options.recordCalls;
        return std::make_unique<Gen2Instance>(library.gen2(), context, gen2);
    }
    // The class is looked up by options.classId. An empty id works only for a single-class
    // library.
    return std::make_unique<Gen3Node>(library.gen3(), library.findClass(options.classId), context,
                                      options.recordCalls);
}

} // namespace host
