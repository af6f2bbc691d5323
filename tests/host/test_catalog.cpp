// The catalog: one entry per library file, the generation decided from its exports, and files
// that cannot be loaded refused with the file and the reason before dlopen sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "host/catalog.h"
#include "plugin_paths.h"

using namespace host;

namespace {

// Fixed names under the test framework's temporary folder, so each run overwrites the files the
// last run left there.
std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(testing::TempDir()) / name;
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before anything reads it; an empty string gives a zero-byte file.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode and stream-buffer iterators keep every byte, newlines and zeros included; a file
    // that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output and exit status of a command.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    // Standard error is folded into the pipe so the refusal the tool prints lands in the output;
    // -1 on a failed popen is no real exit code.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pclose(pipe);
    // pclose gives a wait status: a normal exit yields its code, while death by a signal, such as
    // a crash, becomes -1 and so never passes as the expected 1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Refusal {
    const char* label;
    std::filesystem::path file;
    // A piece of text that must appear somewhere in the error, not the whole message.
    const char* reason;
};

std::vector<Refusal> refusals() {
    auto empty = scratch("catalog-empty.so");
    writeBytes(empty, "");
    auto text = scratch("catalog-text.so");
    writeBytes(text, "{\"classes\": []}\n");
    // Half a real library: its segments run past the end of the file, where a mapped page
    // faults when touched.
    auto truncated = scratch("catalog-truncated.so");
    std::string blend = readBytes(pluginPath("Blend"));
    // Keeps the first half of the bytes: a 10000-byte library becomes a 5000-byte file.
    writeBytes(truncated, blend.substr(0, blend.size() / 2));
    return {
        {"empty file", empty, "empty file"},
        {"truncated library", truncated, "truncated"},
        {"text file", text, "not a library (no ELF header)"},
        {"other architecture", testPluginPath("Foreign32"), "built for 32-bit code"},
        {"no entry points", testPluginPath("Gen3NotAPlugin"),
         "exports neither getModuleProperties and makeModule nor MP_GetFactory"},
    };
}

TEST(Catalog, RefusesWhatItCannotLoadNamingTheFileAndTheReason) {
    for (const Refusal& r : refusals()) {
        // A missing fixture stops the test here, before its refusal could be taken for the
        // expected one.
        ASSERT_TRUE(std::filesystem::exists(r.file)) << r.label;
        Catalog catalog;
        try {
            catalog.open(r.file);
            ADD_FAILURE() << r.label << ": opened";
        } catch (const HostError& e) {
            std::string message = e.what();
            // rfind from position 0 can only match at the start, so this holds only when the
            // message begins with the path and a colon.
            EXPECT_EQ(message.rfind(r.file.string() + ": ", 0), 0u) << r.label << ": " << message;
            EXPECT_NE(message.find(r.reason), std::string::npos) << r.label << ": " << message;
        }
        // The command line says the same and fails, without a crash.
        auto [output, status] = run(std::string(MODHOST) + " info " + r.file.string());
        EXPECT_EQ(status, 1) << r.label << ": " << output;
        EXPECT_NE(output.find(r.reason), std::string::npos) << r.label << ": " << output;
    }
}

TEST(Catalog, OpensEachLibraryOnceAndKnowsItsGeneration) {
    Catalog catalog(ZEMO_PLUGIN_DIR);
    CatalogEntry& blend = catalog.open(catalog.resolve("Blend"));
    // Opening by resolved name and by full path must give the very same entry, so the library is
    // loaded once.
    EXPECT_EQ(&blend, &catalog.open(pluginPath("Blend")));
    EXPECT_EQ(blend.generation(), 2);
    ASSERT_EQ(blend.classes().size(), 1u);
    EXPECT_EQ(blend.classes()[0].description.pins.size(), 5u);
    EXPECT_NE(blend.gen2(), nullptr);
    EXPECT_EQ(blend.gen3(), nullptr);

    CatalogEntry& envelo = catalog.open(catalog.resolve("Envelo.so"));
    EXPECT_EQ(envelo.generation(), 3);
    EXPECT_EQ(envelo.exports(), std::vector<std::string>{"MP_GetFactory"});
    EXPECT_EQ(envelo.findClass("").description.generation, 3);
    EXPECT_THROW(envelo.findClass("no such class"), HostError);
    // Asking a generation 3 library for its generation 2 interface is an error, not a null result.
    EXPECT_THROW(catalog.gen2(pluginPath("Envelo")), HostError);

    // Nodes of either generation, sharing the one loaded library.
    SharedStore store;
    EngineContext context;
    // store is declared first so it outlives context and both nodes, which are destroyed in
    // reverse order of declaration.
    context.store = &store;
    auto a = catalog.makeNode(blend, context);
    auto b = catalog.makeNode(envelo, context);
    EXPECT_EQ(a->description().generation, 2);
    EXPECT_EQ(b->description().generation, 3);
    EXPECT_EQ(b->description().pins.size(), envelo.classes()[0].description.pins.size());
}

TEST(Catalog, FilePathPinsAreMarkedForBothGenerations) {
    Catalog catalog(ZEMO_PLUGIN_DIR);
    const auto& waveload = catalog.open(catalog.resolve("Waveload")).classes()[0].description;
    EXPECT_TRUE(waveload.pins[waveload.findPin("Datas Path")].filePath);
    for (const auto& pin : catalog.open(catalog.resolve("Blend")).classes()[0].description.pins)
        EXPECT_FALSE(pin.filePath) << pin.name;
}

} // namespace
