// Every generation 3 library's description file against the pins its processors attach: a
// hand-edited description cannot drift from the code. Covers whatever is in the plug-in folder.
#include <gtest/gtest.h>

#include "host/catalog.h"
#include "mp/pins.h"

using namespace host;

namespace {

std::vector<std::filesystem::path> descriptionFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ZEMO_PLUGIN_DIR))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every processor of these libraries derives from the framework's base class first, whose
// layout the test shares; the class's type information stays inside its library, so the
// sanitizer's check of the dynamic type cannot follow.
[[gnu::no_sanitize("vptr")]] const std::map<int32_t, mp::MpPinBase*>&
attachedPins(mp::IMpPlugin* plugin) {
    return reinterpret_cast<const mp::MpBase*>(plugin)->attachedPins();
}

const char* directionName(int32_t direction) {
    return direction == mp::DIR_IN ? "in" : "out";
}

TEST(Descriptions, MatchThePinsEveryProcessorAttaches) {
    auto files = descriptionFiles();
    ASSERT_FALSE(files.empty());
    Catalog catalog;
    for (const auto& file : files) {
        std::filesystem::path library = file;
        library.replace_extension(".so");
        SCOPED_TRACE(file.string());
        CatalogEntry& entry = catalog.open(library);
        ASSERT_EQ(entry.generation(), 3);
        for (const Gen3Class& cls : entry.classes()) {
            SCOPED_TRACE(cls.classId);
            const auto& described = cls.description.pins;
            const std::vector<gen3::PinSpec> specs = entry.pinSpecs(cls.classId);
            SharedStore store;
            gen3::Settings settings;
            settings.sharedMemory = store.gen3Provider();
            gen3::Instance instance(entry.gen3(), gen3::toUtf16(cls.classId), specs, settings);
            const auto& attached = attachedPins(instance.plugin());
            ASSERT_EQ(attached.size(), described.size()) << "pin count";
            int32_t index = 0;
            for (const auto& [pin, object] : attached) {
                ASSERT_EQ(pin, index) << "pins are not numbered 0, 1, 2, ...";
                const auto& d = described[static_cast<size_t>(index)];
                EXPECT_EQ(directionName(object->direction()),
                          std::string(directionName(specs[index].direction)))
                    << "pin " << index << " \"" << d.name << "\" direction";
                EXPECT_EQ(object->dataType(), d.rawType)
                    << "pin " << index << " \"" << d.name << "\" type " << pinTypeName(d.type);
                ++index;
            }
        }
    }
}

} // namespace
