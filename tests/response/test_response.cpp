// modhost response, end to end: the built tool measures Filtrix and the figures are checked
// against what the filter types must do, read from the CSV it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    int status = -1;
    std::string output; // stdout and stderr
};

Result modhost(const std::string& args) {
    Result r;
    FILE* pipe = popen((std::string(MODHOST) + " " + args + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        r.output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A folder of its own per test: CTest runs the tests in parallel.
std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("zemo-response-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Frequencies and one dB column per curve.
struct Table {
    std::vector<std::string> labels;
    std::vector<double> hz;
    std::vector<std::vector<double>> db; // [curve][row]

    // Gain of `curve` at `f`, interpolated on the log-frequency axis.
    double at(size_t curve, double f) const {
        for (size_t i = 1; i < hz.size(); ++i)
            if (hz[i] >= f) {
                const double t = std::log(f / hz[i - 1]) / std::log(hz[i] / hz[i - 1]);
                return db[curve][i - 1] + t * (db[curve][i] - db[curve][i - 1]);
            }
        return db[curve].back();
    }
    // First frequency, going up, where the gain falls 3 dB below its value at the bottom.
    double lowPassEdge(size_t curve) const {
        const double level = db[curve][0] - 3.0;
        for (size_t i = 1; i < hz.size(); ++i)
            if (db[curve][i] < level) {
                const double t = (level - db[curve][i - 1]) / (db[curve][i] - db[curve][i - 1]);
                return hz[i - 1] * std::pow(hz[i] / hz[i - 1], t);
            }
        return NAN;
    }
};

Table readCsv(const std::filesystem::path& file) {
    Table t;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::stringstream header(line);
    std::string cell;
    std::getline(header, cell, ','); // frequency column
    while (std::getline(header, cell, ','))
        t.labels.push_back(cell);
    t.db.resize(t.labels.size());
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::getline(row, cell, ',');
        t.hz.push_back(std::stod(cell));
        for (auto& column : t.db) {
            std::getline(row, cell, ',');
            column.push_back(std::stod(cell));
        }
    }
    return t;
}

TEST(Response, LowPassPassesBelowFallsAboveAndFollowsTheCutoff) {
    const auto dir = scratch("lowpass");
    const Result r =
        modhost("response Filtrix --mode LoM --cutoff 4 7 --res 0 -o " + (dir / "lp").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("LoM  cutoff 4 V  res 0 V: peak"), std::string::npos) << r.output;
    const Table t = readCsv(dir / "lp.csv");
    ASSERT_EQ(t.labels.size(), 2u);
    ASSERT_GT(t.hz.size(), 400u);
    EXPECT_NEAR(t.hz.front(), 20.0, 0.01);
    EXPECT_NEAR(t.hz.back(), 20000.0, 0.01);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(t.db[c][0], 0.0, 1.0) << t.labels[c]; // unity gain well below cutoff
        const double edge = t.lowPassEdge(c);
        ASSERT_TRUE(std::isfinite(edge)) << t.labels[c];
        // Four poles: close to 24 dB per octave once well above the cutoff.
        const double slope = t.at(c, 4.0 * edge) - t.at(c, 8.0 * edge);
        EXPECT_GT(slope, 18.0) << t.labels[c];
        EXPECT_LT(slope, 30.0) << t.labels[c];
    }
    // One octave per volt: three volts more, eight times the frequency.
    const double ratio = t.lowPassEdge(1) / t.lowPassEdge(0);
    EXPECT_GT(ratio, 6.0);
    EXPECT_LT(ratio, 11.0);

    // The plot: a PNG of the default size.
    std::ifstream png(dir / "lp.png", std::ios::binary);
    unsigned char head[24] = {};
    png.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head) + 1, 3), "PNG");
    EXPECT_EQ((head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]), 1000);
    EXPECT_EQ((head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]), 600);
    std::filesystem::remove_all(dir);
}

TEST(Response, HighPassIsTheReverseAndBypassIsFlat) {
    const auto dir = scratch("highpass");
    const Result r = modhost("response Filtrix --mode HP 0 --cutoff 6 -o " + (dir / "hp").string());
    ASSERT_EQ(r.status, 0) << r.output;
    const Table t = readCsv(dir / "hp.csv");
    ASSERT_EQ(t.labels.size(), 2u);
    EXPECT_NEAR(t.db[0].back(), 0.0, 1.0);
    EXPECT_LT(t.db[0].front(), -40.0);
    // Four high-pass stages: close to 24 dB per octave well below the cutoff.
    const double slope = t.at(0, 80.0) - t.at(0, 40.0);
    EXPECT_GT(slope, 18.0);
    EXPECT_LT(slope, 30.0);
    // Mode 0 copies In to Out: 0 dB everywhere, which checks the scaling of the method itself.
    for (double db : t.db[1])
        ASSERT_NEAR(db, 0.0, 0.01);
    std::filesystem::remove_all(dir);
}

TEST(Response, ACascadeInAPatchDoublesTheDecibels) {
    const auto dir = scratch("patch");
    std::ofstream(dir / "two.json") << R"({"modules": [
        {"id": "a", "library": "Filtrix", "pins": {"Mode": "LP6", "Cutoff": 6}},
        {"id": "b", "library": "Filtrix", "pins": {"Mode": "LP6", "Cutoff": 6}}],
        "connections": ["a.Out -> b.In"], "output": ["b.Out"]})";
    Result r = modhost("response " + (dir / "two.json").string() + " --in a.In --out b.Out -o " +
                       (dir / "two").string());
    ASSERT_EQ(r.status, 0) << r.output;
    r = modhost("response Filtrix --mode LP6 --cutoff 6 -o " + (dir / "one").string());
    ASSERT_EQ(r.status, 0) << r.output;
    const Table two = readCsv(dir / "two.csv"), one = readCsv(dir / "one.csv");
    ASSERT_EQ(two.hz.size(), one.hz.size());
    for (size_t i = 0; i < one.hz.size(); ++i) {
        if (one.db[0][i] > -30.0) {
            ASSERT_NEAR(two.db[0][i], 2.0 * one.db[0][i], 0.05) << one.hz[i] << " Hz";
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(Response, RefusesUnknownModesAndBadLibraries) {
    const auto dir = scratch("errors");
    const std::string out = " -o " + (dir / "x").string();
    Result r = modhost("response Filtrix --mode LoM Wobble" + out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("modhost: unknown mode \"Wobble\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SvBr"), std::string::npos) << r.output; // the list to choose from

    r = modhost("response NoSuchFilter" + out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("NoSuchFilter.so: no such file"), std::string::npos) << r.output;

    std::ofstream(dir / "junk.so") << "not a library";
    r = modhost("response " + (dir / "junk.so").string() + out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("junk.so: not a library"), std::string::npos) << r.output;

    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
    std::filesystem::remove_all(dir);
}

} // namespace
