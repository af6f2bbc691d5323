// The catalog of module libraries: opens each library file once, decides its generation from
// the entry points it exports, knows its classes and their descriptions, and makes nodes of
// either generation. Everything that loads a module library goes through it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/gen2.h"
#include "host/gen3_node.h"
#include "host/library.h"
#include "host/node.h"

namespace host {

// What a library file says of itself, read without running any of its code.
struct LibraryFile {
    std::filesystem::path path;
    int generation = 0;               // 2 or 3
    std::vector<std::string> exports; // names of its exported functions and data, sorted
};

// Where a library name from a patch or the command line is found: absolute paths as given,
// anything else in the plug-in folder, ".so" added when missing.
std::filesystem::path resolveLibrary(const std::string& name,
                                     const std::filesystem::path& pluginDir);

struct NodeOptions {
    std::string classId;      // generation 3: the class (empty: the library's only class)
    int32_t extraPins = 0;    // generation 2: pins beyond the descriptions
    int32_t maxRun = 0;       // generation 2: split process calls to at most this many samples
    bool recordCalls = false; // keep every host call (tests and the validator)
};

// One opened library.
class CatalogEntry {
  public:
    const std::filesystem::path& path() const { return file_.path; }
    int generation() const { return file_.generation; }
    const std::vector<std::string>& exports() const { return file_.exports; }

    // Its classes: a generation 2 library describes its one class through a fresh instance, a
    // generation 3 library through the description file beside it. Read once; throws
    // HostError naming the file and the fault.
    const std::vector<Gen3Class>& classes();
    // The class of that id (the only class when `classId` is empty); throws HostError naming
    // the classes there are.
    const Gen3Class& findClass(const std::string& classId);
    // The pin layout a generation 3 processor of that class is made with.
    std::vector<gen3::PinSpec> pinSpecs(const std::string& classId = {}) {
        return pinSpecsOf(findClass(classId).description);
    }

    // The loaded library of its generation; null for the other one.
    const std::shared_ptr<Gen2Library>& gen2() const { return gen2_; }
    const std::shared_ptr<gen3::Library>& gen3() const { return gen3_; }

  private:
    friend class Catalog;
    LibraryFile file_;
    std::shared_ptr<Gen2Library> gen2_;
    std::shared_ptr<gen3::Library> gen3_;
    std::vector<Gen3Class> classes_;
    bool described_ = false;
};

class Catalog {
  public:
    explicit Catalog(std::filesystem::path pluginDir = {});
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // One catalog for a whole program (tools and tests), looking in no plug-in folder.
    static Catalog& shared();

    // Refuses, with a HostError naming the file and the reason, a file that is empty,
    // truncated, not a library, built for another machine, or exports neither generation's
    // entry points; reads only the file.
    static LibraryFile inspect(const std::filesystem::path& path);

    const std::filesystem::path& pluginDir() const { return pluginDir_; }
    std::filesystem::path resolve(const std::string& name) const {
        return resolveLibrary(name, pluginDir_);
    }

    // Opens the library once (later calls give the same entry). Throws HostError naming the
    // file and the reason it cannot be used.
    CatalogEntry& open(const std::filesystem::path& path);
    // The loaded library of the named generation; throws HostError when it is the other one.
    std::shared_ptr<Gen2Library> gen2(const std::filesystem::path& path);
    std::shared_ptr<gen3::Library> gen3(const std::filesystem::path& path);

    // A node of the library's class. Throws HostError when it cannot be created.
    std::unique_ptr<Node> makeNode(CatalogEntry& library, EngineContext& context,
                                   const NodeOptions& options = {});

  private:
    std::filesystem::path pluginDir_;
    std::map<std::filesystem::path, std::unique_ptr<CatalogEntry>> entries_;
};

} // namespace host
