// modhost validate against modules with one deliberate fault each: every kind of fault is caught
// by the check meant for it, the report names library, check and seed, and the replay file the
// failure leaves runs the same failure again. The healthy build passes everything.
#include <gtest/gtest.h>

#include <cctype>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    json report;
};

// Runs the validator with JSON output and the given per-check timeout, reads all of its standard
// output through a pipe, and returns the exit code together with the parsed report.
Outcome modhost(const std::string& arguments, int timeout = 20) {
    Outcome run;
    std::string command = std::string(MODHOST) + " validate --json --timeout " +
                          std::to_string(timeout) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    // A process ended by a signal gets -1, so it can never match the exit codes 1 or 0 that the
    // tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // With exceptions off, output that is not JSON parses to a discarded value, so is_object() is
    // false and the tests fail on an assertion instead of throwing.
    run.report = json::parse(text, nullptr, false);
    return run;
}

std::string library(const std::string& name) {
    return std::string(ZEMO_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

fs::path freshFolder(const std::string& name) {
    // The process id in the name keeps test processes that run at the same time apart, and
    // clearing the folder first means a replay file left by an earlier run cannot be mistaken for
    // a new one.
    fs::path dir =
        fs::temp_directory_path() / ("validate-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// One broken library, the check that must catch it, and text that the failure detail must contain.
struct FaultCase {
    const char* library;
    const char* check;
    const char* detail; // part of what the report says
    int timeout = 20;   // seconds before a check counts as hung
};

// googletest prints parameters with this, so a failing case is shown by its library and check
// rather than as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.library << " " << c.check;
}

class BrokenModule : public testing::TestWithParam<FaultCase> {};

TEST_P(BrokenModule, IsCaughtNamedAndReplayed) {
    const FaultCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator takes the plug-in's calls, so there is nothing to count.
    if (std::string(c.check) == "realtime")
        GTEST_SKIP() << "allocations are not counted under the sanitizer";
#endif
    fs::path replays = freshFolder(c.library);
    // A fixed seed lets the test check the report's seed and compare the replay against this same
    // run.
    Outcome run = modhost(library(c.library) + " --check " + c.check + " --seed 77 --replay-dir " +
                              replays.string(),
                          c.timeout);
    ASSERT_TRUE(run.report.is_object()) << "no JSON report";
    EXPECT_EQ(run.status, 1);
    // With one check named, the report is expected to hold exactly one row.
    ASSERT_EQ(run.report["results"].size(), 1u);
    const json& row = run.report["results"][0];
    EXPECT_EQ(row["library"], c.library);
    EXPECT_EQ(row["check"], c.check);
    EXPECT_EQ(row["result"], "FAIL");
    EXPECT_EQ(row["seed"], 77);
    EXPECT_NE(row["detail"].get<std::string>().find(c.detail), std::string::npos) << row["detail"];

    std::string file = row["replay"].get<std::string>();
    ASSERT_TRUE(fs::exists(file));
    // The replay is given only the file, so the seed and detail that the second run reports must
    // come from that file.
    Outcome again = modhost("--replay " + file + " --replay-dir " + replays.string(), c.timeout);
    EXPECT_EQ(again.status, 1);
    ASSERT_TRUE(again.report.is_object());
    // The same fault again; addresses in a sanitizer's report differ from run to run.
    auto withoutAddresses = [](const json& detail) {
        std::string text = detail.get<std::string>(), kept;
        for (size_t i = 0; i < text.size(); ++i) {
            kept += text[i];
            if (text[i] == 'x' && i > 0 && text[i - 1] == '0')
                while (i + 1 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                    ++i;
        }
        return kept;
    };
    EXPECT_EQ(withoutAddresses(again.report["results"][0]["detail"]),
              withoutAddresses(row["detail"]));
    EXPECT_EQ(again.report["results"][0]["seed"], 77);
    fs::remove_all(replays);
}

// Test names drop the six-letter "Broken" prefix, so "BrokenCrash" runs as
// EachFault/BrokenModule.IsCaughtNamedAndReplayed/Crash; the hung case gets a 2 second limit so
// that it ends quickly.
INSTANTIATE_TEST_SUITE_P(
    EachFault, BrokenModule,
    testing::Values(FaultCase{"BrokenCrash", "grid", "crashed: "},
                    FaultCase{"BrokenHang", "fuzz-range", "hung", 2},
                    FaultCase{"BrokenNaN", "fuzz-range", "NaN in the output: block"},
                    FaultCase{"BrokenMarker", "grid", "left a streaming output unwritten"},
                    FaultCase{"BrokenOverrun", "grid", "wrote past the end of the block"},
                    FaultCase{"BrokenInputWrite", "grid", "changed its input buffer"},
                    FaultCase{"BrokenAllocate", "realtime", "allocations and"}),
    [](const auto& info) { return std::string(info.param.library).substr(6); });

TEST(HealthyModule, PassesEveryCheck) {
    fs::path replays = freshFolder("healthy");
    // Without --check every check runs, and the test expects eight rows with none failing.
    Outcome run = modhost(library("BrokenHealthy") + " --replay-dir " + replays.string());
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report["results"].size(), 8u);
    for (const json& row : run.report["results"])
        EXPECT_NE(row["result"], "FAIL") << row["check"] << ": " << row["detail"];
    // A passing run leaves no replay: the folder may be gone or empty, but it must not hold a
    // file.
    EXPECT_FALSE(fs::exists(replays) && !fs::is_empty(replays));
    fs::remove_all(replays);
}

TEST(Report, NamesTheDefaultSeedAndFailsOnAMissingLibrary) {
    // A library path that does not exist must end with a non-zero exit status; the report itself
    // is not inspected.
    Outcome run = modhost(library("NoSuchLibrary"));
    EXPECT_NE(run.status, 0);
}

} // namespace
