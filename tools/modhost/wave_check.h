#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/patch.h"

// Warnings about the files that wave loaders in a patch read: before a render from the pin
// values, after it from the loaders' status outputs.
class WaveCheck {
  public:
    std::vector<std::string> before(host::Patch& patch);
    std::vector<std::string> after(host::Patch& patch);
    // The wave files the loaders read, as far as before() found them.
    const std::vector<std::filesystem::path>& files() const { return files_; }

  private:
    std::set<std::pair<int32_t, int>> warned_; // (node, slot) already reported
    std::vector<std::filesystem::path> files_;
};
