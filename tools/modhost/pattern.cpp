// modhost pattern IN [-o OUT]: a readable pattern description (JSON) into a pattern file
// (".x16") that Gridstep loads, and a pattern file back into a description.
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "pattern/layout.h"
#include "pattern_file.h"

namespace {

namespace fs = std::filesystem;

// ".x16" in any case, or what the sequencer takes for the pattern extension.
bool isPatternFile(const std::string& name) {
    std::string extension = fs::path(name).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".x16" ||
           pattern::hasPatternExtension(name.c_str(), static_cast<int32_t>(name.size()));
}

// Steps that differ from the description's defaults, and the patterns they are in.
std::string summary(const nlohmann::ordered_json& description) {
    size_t steps = 0;
    for (const auto& [p, pat] : description["patterns"].items())
        for (const auto& [page, list] : pat["pages"].items())
            for (const auto& step : list)
                steps += step != "-";
    return std::to_string(description["patterns"].size()) + " patterns, " + std::to_string(steps) +
           " steps besides the defaults";
}

void run(const std::string& in, std::string out) {
    const std::vector<host::InputFile> inputs{{in, "the input"}};
    if (!out.empty()) host::refuseInputs(out, inputs);
    if (isPatternFile(in)) {
        const patternfile::Loaded loaded = patternfile::read(in);
        if (loaded.form == patternfile::Form::Earlier)
            std::cerr << "modhost: note: " << in
                      << ": the earlier form (one CV and one GATE pattern), shown as a full load "
                         "gives it: every pattern the same\n";
        const auto description = patternfile::toDescription(loaded.patterns);
        if (out.empty()) {
            std::cout << description.dump(2) << "\n";
            return;
        }
        host::writeOutputText(out, description.dump(2) + "\n", inputs);
        if (out == "-") return;
        std::cout << "wrote " << out << ": " << summary(description) << "\n";
        return;
    }
    std::ifstream file(in);
    if (!file) throw host::HostError(in + ": cannot open the pattern description");
    std::stringstream text;
    text << file.rdbuf();
    const patternfile::Patterns patterns = patternfile::fromDescription(text.str(), in);
    if (out.empty()) throw host::HostError("a description becomes a pattern file: name it with -o");
    // The sequencer saves and loads only names with the pattern extension.
    if (out != "-" && !isPatternFile(out)) out += ".x16";
    patternfile::write(out, patterns, inputs);
    if (out == "-") return;
    std::cout << "wrote " << out << ": " << summary(patternfile::toDescription(patterns)) << "\n";
}

} // namespace

void addPatternCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "pattern", "Convert a pattern description (JSON) to a pattern file (.x16) and back");
    static std::string in;
    static std::string out;
    cmd->add_option("in", in, "A description (.json) or a pattern file (.x16)")
        ->required()
        ->check(existingFile());
    cmd->add_option("-o,--out", out,
                    "Where to write: the pattern file (\".x16\" is added when missing), or the "
                    "description (standard output when not given)");
    cmd->callback([] { run(in, out); });
}
