/*
 * Collects the files a run reads, so that an output which would replace one can be refused, and
 * records the outputs a command names so that no file is named twice. patchInputs gathers the
 * inputs from the patch and the caller's lists; claim is called once per output and throws on the
 * first clash.
 */
#include "outputs.h"

#include <sys/stat.h>

#include "host/types.h"

namespace fs = std::filesystem;

std::vector<host::InputFile> patchInputs(const host::Patch& patch, const fs::path& patchFile,
                                         const std::string& midi,
                                         const std::vector<fs::path>& moduleFiles,
                                         const std::vector<fs::path>& waveFiles) {
    std::vector<host::InputFile> inputs{{patchFile, "the patch"}};
    if (!midi.empty()) inputs.push_back({midi, "the MIDI file"});
    const fs::path base = patchFile.parent_path();
    // Relative paths in the patch count from the patch file's folder; absolute ones stay as they
    // are.
    auto inFolder = [&](const fs::path& file) { return file.is_relative() ? base / file : file; };
    if (!patch.document.sharedMemory.empty())
        inputs.push_back({inFolder(patch.document.sharedMemory), "the patch's shared memory file"});
    // Every string field of every source is taken as a file that source reads.
    for (const auto& source : patch.document.sources)
        for (const auto& [key, value] : source.fields.items())
            if (value.is_string())
                inputs.push_back({inFolder(value.get<std::string>()),
                                  "a file source \"" + source.id + "\" reads"});
    for (const auto& file : moduleFiles)
        inputs.push_back({file, "a file a module reads"});
    for (const auto& file : waveFiles)
        inputs.push_back({file, "a wave file"});
    return inputs;
}

void OutputClaims::claim(const fs::path& file, const std::string& what) {
    std::error_code error;
    // "-" (standard output) is kept as is, so a second "-" clashes by plain comparison.
    const fs::path absolute = file == "-" ? file : fs::absolute(file, error).lexically_normal();
    struct stat mine {};
    const bool exists = file != "-" && ::stat(file.c_str(), &mine) == 0;
    for (const auto& [other, otherWhat] : claimed_) {
        struct stat theirs {};
        // Same file when the normalized absolute paths match, or, for an existing file, when
        // device and inode match, which also catches a hard link or a symlink under another name.
        const bool same =
            other == absolute || (exists && other != "-" && ::stat(other.c_str(), &theirs) == 0 &&
                                  theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino);
        if (same)
            throw host::HostError(host::printableName(file.string()) + ": named for the " + what +
                                  " and for the " + otherWhat);
    }
    // Recorded only after every earlier claim passed.
    claimed_.emplace_back(absolute, what);
}
