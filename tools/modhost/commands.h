#pragma once

#include <CLI/CLI.hpp>

// Each command registers its subcommand and its options; main runs the one chosen.
void addInfoCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addValidateCommand(CLI::App& app);
void addMakeWavesCommand(CLI::App& app);
void addResponseCommand(CLI::App& app);
void addPatternCommand(CLI::App& app);
