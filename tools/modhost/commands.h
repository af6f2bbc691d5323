#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

// Each command registers its subcommand and its options; main runs the one chosen.
void addInfoCommand(CLI::App& app);
void addListCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addValidateCommand(CLI::App& app);
void addMakeWavesCommand(CLI::App& app);
void addResponseCommand(CLI::App& app);
void addPatternCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);

// Option checks that refuse, with a message, what the option's own conversion would let pass:
// NaN and infinity, a fraction where a whole number is meant, trailing text.
// A number for which `accept` holds; `what` says which ("a length in seconds above 0").
CLI::Validator numberWhere(const std::string& what, std::function<bool(double)> accept);
CLI::Validator finiteIn(double lo, double hi); // a finite number in [lo, hi]
CLI::Validator wholeIn(double lo, double hi);  // a whole number in [lo, hi]
CLI::Validator existingFile();                 // names a file that exists
