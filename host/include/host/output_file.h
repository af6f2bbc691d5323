// Where a tool writes what it made. The one place that decides how an output path is written:
// never over an input of the same run (compared by device and inode, so links and other names
// of the same file are caught), through to a device, pipe or the file a symbolic link names, and
// by a temporary file renamed over the target only where the target is a regular file or does
// not exist yet, so a failed run leaves a regular file as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// A file the run reads, and what it is to the run ("the patch", "a wave file").
struct InputFile {
    std::filesystem::path path;
    std::string role;
};

class OutputFile {
  public:
    // "-" is standard output. Throws HostError, before anything is created, when the target is
    // one of `inputs`, is a folder, or cannot be opened.
    explicit OutputFile(const std::filesystem::path& target,
                        const std::vector<InputFile>& inputs = {});
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without commit(), a temporary file is removed and the target keeps what it held.
    ~OutputFile();

    // Throws HostError naming the output and the reason.
    void write(const void* data, size_t bytes);
    // Makes the written bytes the target's.
    void commit();

    // The target as messages name it ("standard output" for "-").
    const std::string& name() const { return name_; }
    bool isStandardOutput() const { return standardOutput_; }

  private:
    std::string name_;
    std::filesystem::path target_;    // what the temporary file is renamed to
    std::filesystem::path temporary_; // empty when writing straight to the target
    int fd_ = -1;
    bool standardOutput_ = false;
    bool committed_ = false;
};

// Throws HostError when `target` is one of `inputs` (the same file by device and inode).
void refuseInputs(const std::filesystem::path& target, const std::vector<InputFile>& inputs);

// Text written through an OutputFile.
void writeOutputText(const std::filesystem::path& target, const std::string& text,
                     const std::vector<InputFile>& inputs = {});

} // namespace host
