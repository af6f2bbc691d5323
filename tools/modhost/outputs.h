// What a run reads and writes besides its main output: the inputs no output may replace, and
// the outputs it names, none twice.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/patch.h"

// Every file a run of `patch` reads: the patch, the MIDI file, its shared memory file, the files
// its sources name, the files its modules read and the wave files.
std::vector<host::InputFile> patchInputs(const host::Patch& patch,
                                         const std::filesystem::path& patchFile,
                                         const std::string& midi,
                                         const std::vector<std::filesystem::path>& moduleFiles,
                                         const std::vector<std::filesystem::path>& waveFiles);

// The outputs a command names; throws HostError when one names a file another took.
class OutputClaims {
  public:
    void claim(const std::filesystem::path& file, const std::string& what);

  private:
    std::vector<std::pair<std::filesystem::path, std::string>> claimed_;
};
