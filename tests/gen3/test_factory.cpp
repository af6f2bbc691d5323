// Plug-in entry and class factory, through the raw interfaces of a loaded fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "gen3_test_util.h"

using namespace gen3test;

namespace {

// A ProcessorHost that only counts its references, for objects made without an Instance.
class CountingHost final : public mp::ProcessorHost {
  public:
    // Counts both successful queries and addRef calls, less release calls. It is back to 0 once
    // every reference handed out has been released.
    int32_t refs = 0;
    int32_t queryInterface(const mp::MpGuid* iid, void** object) override {
        if (*iid == mp::IID_PROCESSORHOST || *iid == mp::IID_IUNKNOWN) {
            *object = static_cast<mp::ProcessorHost*>(this);
            ++refs;
            return mp::RESULT_OK;
        }
        *object = nullptr;
        return mp::RESULT_UNSUPPORTED;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t hostSetPin(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t hostSetStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t hostSleep() override { return 0; }
    int32_t reserved6() override { return -2; }
    // Block size 64 and sample rate 44100 are fixed answers for a plug-in that asks.
    int32_t hostBlockSize(int32_t* size) override {
        *size = 64;
        return 0;
    }
    int32_t hostSampleRate(float* rate) override {
        *rate = 44100.0f;
        return 0;
    }
    int32_t reserved9() override { return -2; }
    int32_t reserved10() override { return -2; }
    int32_t reserved11() override { return -2; }
    int32_t reserved12() override { return -2; }
    int32_t reserved13() override { return -2; }
    int32_t reserved14() override { return -2; }
    int32_t reserved15() override { return -2; }
    int32_t hostSharedMemory(const char16_t*, void**, float, int32_t, int32_t*) override {
        return -1;
    }
    int32_t hostResolveFile(const char16_t*, int32_t, char16_t*) override { return -1; }
};

// A non-null marker that shows whether a call wrote to its out pointer.
void* const SENTINEL = reinterpret_cast<void*>(0x1234);

} // namespace

TEST(Gen3Factory, EntryPointHandsOutTheFactory) {
    auto library = fixture();
    mp::IMpFactory* factory = library->factory();
    ASSERT_NE(factory, nullptr);

    void* object = nullptr;
    EXPECT_EQ(factory->queryInterface(&mp::IID_IUNKNOWN, &object), mp::RESULT_OK);
    EXPECT_EQ(object, factory);
    EXPECT_EQ(factory->queryInterface(&mp::IID_IMPFACTORY, &object), mp::RESULT_OK);
    EXPECT_EQ(object, factory);
    object = SENTINEL;
    // The factory answers IUnknown and IMpFactory with itself, and nulls the pointer for any other
    // interface.
    EXPECT_EQ(factory->queryInterface(&mp::IID_IMPPLUGIN, &object), mp::RESULT_UNSUPPORTED);
    EXPECT_EQ(object, nullptr);
}

TEST(Gen3Factory, ReferenceCountsAreFixed) {
    auto library = fixture();
    mp::IMpFactory* factory = library->factory();
    // Five rounds show that addRef always returns 16 and release always returns 1, so no count
    // ever moves and the factory stays usable.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(factory->addRef(), 16);
        EXPECT_EQ(factory->release(), 1);
        EXPECT_EQ(factory->release(), 1);
    }
    // Still alive after all the releases.
    int32_t version = 0;
    EXPECT_EQ(factory->describeSdk(&version, 0, nullptr), mp::RESULT_OK);
    EXPECT_EQ(version, 30400);
}

TEST(Gen3Factory, DescribeSdk) {
    auto library = fixture();
    int32_t version = 0;
    std::u16string text;
    EXPECT_EQ(library->describeSdk(&version, &text, 64), mp::RESULT_OK);
    EXPECT_EQ(version, 30400);
    // The text must start with "MS Compiler V" and be longer than those 13 units.
    EXPECT_EQ(text.rfind(u"MS Compiler V", 0), 0u);
    EXPECT_GT(text.size(), 13u);
}

TEST(Gen3Factory, DescribeSdkTruncatesWithTerminator) {
    auto library = fixture();
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    int32_t version = 0;
    // The length of 5 counts the terminator: four characters, "MS C", then a zero at index 4,
    // while index 5 keeps its '#'.
    EXPECT_EQ(library->factory()->describeSdk(&version, 5, buffer), mp::RESULT_OK);
    EXPECT_EQ(version, 30400);
    EXPECT_EQ(std::u16string(buffer), u"MS C");
    EXPECT_EQ(buffer[5], u'#'); // nothing beyond the given length

    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // A length of 1 leaves room only for the terminator.
    EXPECT_EQ(library->factory()->describeSdk(&version, 1, buffer), mp::RESULT_OK);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], u'#');
}

TEST(Gen3Factory, LegacyBuildReports30000) {
    auto library = legacyFixture();
    int32_t version = 0;
    std::u16string text;
    EXPECT_EQ(library->describeSdk(&version, &text), mp::RESULT_OK);
    EXPECT_EQ(version, 30000);
}

TEST(Gen3Factory, ClassIdsMatchExactly) {
    auto library = fixture();
    CountingHost host;
    // Each near miss fails and leaves both the out pointer and the host's count untouched: lower
    // case, a trailing or leading space, one letter short, all capitals, and empty.
    for (const char16_t* id : {u"fixture probe", u"Fixture Probe ", u" Fixture Probe",
                               u"Fixture Prob", u"FIXTURE PROBE", u""}) {
        void* object = SENTINEL;
        EXPECT_EQ(library->factory()->makeInstance(id, mp::INSTANCE_PROCESSOR, &host, &object),
                  mp::RESULT_UNSUPPORTED);
        EXPECT_EQ(object, SENTINEL); // untouched
    }
    EXPECT_EQ(host.refs, 0);

    void* object = nullptr;
    ASSERT_EQ(
        library->factory()->makeInstance(probe::CLASS_ID, mp::INSTANCE_PROCESSOR, &host, &object),
        mp::RESULT_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host.refs, 1); // the processor asked for ProcessorHost
    static_cast<mp::IMpUnknown*>(object)->release();
    EXPECT_EQ(host.refs, 0); // the destructor released it
}

TEST(Gen3Factory, InstanceKinds) {
    auto library = fixture();
    mp::IMpFactory* factory = library->factory();
    CountingHost host;
    void* object = SENTINEL;
    // No editor registered for the probe.
    EXPECT_EQ(factory->makeInstance(probe::CLASS_ID, mp::INSTANCE_EDITOR, &host, &object),
              mp::RESULT_UNSUPPORTED);
    // The raw kinds 2 and -1 are refused as well.
    EXPECT_EQ(factory->makeInstance(probe::CLASS_ID, 2, &host, &object), mp::RESULT_UNSUPPORTED);
    EXPECT_EQ(factory->makeInstance(probe::CLASS_ID, -1, &host, &object), mp::RESULT_UNSUPPORTED);
    // Only an editor registered.
    EXPECT_EQ(factory->makeInstance(probe::EDITOR_ONLY_ID, mp::INSTANCE_PROCESSOR, &host, &object),
              mp::RESULT_UNSUPPORTED);
    // Every refusal so far has left the out pointer unwritten.
    EXPECT_EQ(object, SENTINEL);
    ASSERT_EQ(factory->makeInstance(probe::EDITOR_ONLY_ID, mp::INSTANCE_EDITOR, &host, &object),
              mp::RESULT_OK);
    auto* editor = static_cast<mp::IMpUserInterface*>(object);
    EXPECT_EQ(editor->addRef(), 2); // the factory's addRef made it 1
    EXPECT_EQ(editor->release(), 1);
    EXPECT_EQ(editor->release(), 0);
}

TEST(Gen3Factory, EditorRegisteredBeforeProcessorGivesOneEntryWithBoth) {
    auto library = fixture();
    CountingHost host;
    void* processor = nullptr;
    void* editor = nullptr;
    ASSERT_EQ(
        library->factory()->makeInstance(probe::BOTH_ID, mp::INSTANCE_PROCESSOR, &host, &processor),
        mp::RESULT_OK);
    ASSERT_EQ(library->factory()->makeInstance(probe::BOTH_ID, mp::INSTANCE_EDITOR, &host, &editor),
              mp::RESULT_OK);
    void* check = nullptr;
    // Each successful query adds a reference held in `check`, which is why each object is released
    // twice.
    EXPECT_EQ(static_cast<mp::IMpUnknown*>(processor)->queryInterface(&mp::IID_IMPPLUGIN, &check),
              mp::RESULT_OK);
    static_cast<mp::IMpUnknown*>(processor)->release();
    EXPECT_EQ(
        static_cast<mp::IMpUnknown*>(editor)->queryInterface(&mp::IID_IMPUSERINTERFACE, &check),
        mp::RESULT_OK);
    static_cast<mp::IMpUnknown*>(editor)->release();
    EXPECT_EQ(static_cast<mp::IMpUnknown*>(processor)->release(), 0);
    EXPECT_EQ(static_cast<mp::IMpUnknown*>(editor)->release(), 0);
    // The processor released its host reference when it was destroyed.
    EXPECT_EQ(host.refs, 0);
}

TEST(Gen3Factory, ConstructorExceptionAndMissingObjectFail) {
    auto library = fixture();
    CountingHost host;
    void* object = SENTINEL;
    EXPECT_EQ(
        library->factory()->makeInstance(probe::THROWS_ID, mp::INSTANCE_PROCESSOR, &host, &object),
        mp::RESULT_FAILED);
    // The thrown constructor call fails with RESULT_FAILED.
    EXPECT_EQ(host.refs, 0); // the partly built base released the host again
    EXPECT_EQ(
        library->factory()->makeInstance(probe::NULL_ID, mp::INSTANCE_PROCESSOR, &host, &object),
        mp::RESULT_FAILED);
    // A class whose constructor yields no object also fails, and the out pointer is never written.
    EXPECT_EQ(object, SENTINEL);
}

TEST(Gen3Factory, ProcessorReferenceCounting) {
    auto library = fixture();
    CountingHost host;
    void* object = nullptr;
    ASSERT_EQ(
        library->factory()->makeInstance(probe::CLASS_ID, mp::INSTANCE_PROCESSOR, &host, &object),
        mp::RESULT_OK);
    // The processor starts with one reference, from the factory.
    auto* plugin = static_cast<mp::IMpPlugin*>(static_cast<mp::IMpUnknown*>(object));
    EXPECT_EQ(plugin->addRef(), 2);
    EXPECT_EQ(plugin->release(), 1);

    void* other = SENTINEL;
    EXPECT_EQ(plugin->queryInterface(&mp::IID_IMPFACTORY, &other), mp::RESULT_UNSUPPORTED);
    EXPECT_EQ(other, nullptr);
    // The IUnknown query adds a reference, taking the count to 2, and the release after it brings
    // it back to 1.
    EXPECT_EQ(plugin->queryInterface(&mp::IID_IUNKNOWN, &other), mp::RESULT_OK);
    EXPECT_EQ(other, plugin);
    EXPECT_EQ(plugin->release(), 1);

    // An unknown pin index fails, while the audio input and the command pin both accept a buffer.
    EXPECT_EQ(plugin->assignPinBuffer(99, nullptr), mp::RESULT_FAILED);
    float buffer[4] = {};
    EXPECT_EQ(plugin->assignPinBuffer(probe::PIN_AUDIO_IN, buffer), mp::RESULT_OK);
    EXPECT_EQ(plugin->assignPinBuffer(probe::PIN_COMMAND, buffer), mp::RESULT_OK);
    EXPECT_EQ(plugin->receiveFromEditor(1, 0, nullptr), mp::RESULT_OK);

    // The host is held by exactly one reference until the processor's last release.
    EXPECT_EQ(host.refs, 1);
    EXPECT_EQ(plugin->release(), 0);
    EXPECT_EQ(host.refs, 0);
}

TEST(Gen3Library, ErrorsNameTheFileAndTheEntryPoint) {
    try {
        host::Catalog::shared().gen3("/nonexistent/Nothing.so");
        FAIL();
    } catch (const host::HostError& e) {
        // Each load failure names the file it tried. For a library lacking the entry point, the
        // message also names MP_GetFactory.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/Nothing.so"), std::string::npos);
    }
    const std::string notAPlugin = fixturePath("Gen3NotAPlugin");
    try {
        host::Catalog::shared().gen3(notAPlugin);
        FAIL();
    } catch (const host::HostError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(notAPlugin), std::string::npos) << text;
        EXPECT_NE(text.find("MP_GetFactory"), std::string::npos) << text;
    }
    const std::string junk = testing::TempDir() + "gen3_junk.so";
    // A text file given a .so name in the temporary directory must fail to load, and it is removed
    // afterwards.
    std::ofstream(junk) << "not a library";
    try {
        host::Catalog::shared().gen3(junk);
        FAIL();
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find(junk), std::string::npos);
    }
    std::remove(junk.c_str());
}

TEST(Gen3Library, UnknownClassIdThrows) {
    auto library = fixture();
    try {
        Instance instance(library, u"No Such Class", probePins(), probeSettings());
        FAIL();
    } catch (const host::gen3::Error& e) {
        EXPECT_NE(std::string(e.what()).find("No Such Class"), std::string::npos);
        // The message carries both the class ID and -2.
        EXPECT_NE(std::string(e.what()).find("-2"), std::string::npos);
    }
}

// Only MP_GetFactory leaves a generation 3 plug-in.
TEST(Gen3Library, PluginsExportOnlyTheEntryPoint) {
    for (const char* name : {"Gen3Fixture", "Gen3LegacyFixture"}) {
        // Lists the fixture's defined dynamic symbols with nm.
        const std::string command = "nm -D --defined-only " + fixturePath(name);
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::string> symbols;
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            // Trailing newlines and spaces are trimmed first, so the text after the last remaining
            // space is the symbol's name.
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            const size_t space = text.rfind(' ');
            symbols.push_back(space == std::string::npos ? text : text.substr(space + 1));
        }
        // pclose returning 0 means nm itself succeeded. The list must then hold exactly one
        // symbol, MP_GetFactory.
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_EQ(symbols, std::vector<std::string>{"MP_GetFactory"}) << name;
    }
}
