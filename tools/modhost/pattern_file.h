// Pattern files (".x16") on the command line's side: reading and writing them, the reasons a
// sequencer would refuse one, and the readable description users write instead of floats.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/output_file.h"
#include "host/types.h"

namespace patternfile {

// Step values of every lane of every pattern as the lanes hold them: [pattern][lane][step],
// steps 1-256 (index 0 unused). Lanes in file order: CV, GATE, ACC1, ACC2, DUR, RND.
struct Patterns {
    std::array<std::array<std::array<float, 257>, 6>, 6> lanes{};
};

enum class Form { Current, Earlier };

struct Loaded {
    Patterns patterns; // an earlier-form file fills pattern 0 only, the other lanes defaulted
    Form form = Form::Current;
};

// Reads a complete pattern file of either form; throws host::HostError naming the file and why
// it is not one.
Loaded read(const std::filesystem::path& file);

// Writes the current form: the marker, then every lane of every pattern.
void write(const std::filesystem::path& file, const Patterns& patterns,
           const std::vector<host::InputFile>& inputs = {});

// Why a sequencer handed this (resolved) name would load nothing, or empty when it loads.
std::string refusal(const std::filesystem::path& file);

// The readable description: {"defaults": {...}, "patterns": {"0": {"pages": {"1": [steps]}}}};
// a step is "A3", "C#4 tie", "4.25 off", "-" (a rest: the defaults) or an object with "note" or
// "cv" (volts), "gate" ("off", "on", "tie" or a number), "acc1", "acc2" (volts), "duration"
// (step lengths) and "shuffle" (0-1). Throws host::HostError naming the file and the JSON path.
Patterns fromDescription(const std::string& text, const std::string& file);
// The description of every step that differs from the most common values, which become the
// defaults; it reads back to exactly the same step values.
nlohmann::ordered_json toDescription(const Patterns& patterns);

} // namespace patternfile
