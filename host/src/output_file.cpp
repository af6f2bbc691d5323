/*
 * Writes output so that a failed run never leaves a half-written file in place of an old one.
 * OutputFile writes a regular file into a hidden temporary file beside it and renames it over the
 * target only on commit, while standard output and devices, pipes or sockets are written directly.
 * Destroying an OutputFile without commit removes the temporary file. Before anything is opened,
 * refuseInputs stops an output from landing on one of the run's input files.
 */
#include "host/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/types.h"

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    throw HostError(name + ": " + reason);
}

std::string systemError() {
    return std::strerror(errno);
}

} // namespace

// Compares device and inode numbers, so the same file reached by another name or a link is caught
// too. An output that does not yet exist, or an input that cannot be stat'ed, is passed over.
void refuseInputs(const fs::path& target, const std::vector<InputFile>& inputs) {
    struct stat out {};
    bool standardOutput = target == "-";
    if (standardOutput ? ::fstat(STDOUT_FILENO, &out) != 0 : ::stat(target.c_str(), &out) != 0)
        return; // a new file is nobody's input
    for (const InputFile& input : inputs) {
        struct stat in {};
        if (::stat(input.path.c_str(), &in) != 0) continue;
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            fail(standardOutput ? "standard output" : printableName(target.string()),
                 "the output would overwrite " + input.role + " (" +
                     printableName(input.path.string()) + "); nothing was written");
    }
}

OutputFile::OutputFile(const fs::path& target, const std::vector<InputFile>& inputs) {
    refuseInputs(target, inputs);
    if (target == "-") {
        name_ = "standard output";
        standardOutput_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = printableName(target.string());
    if (target.string().find('\0') != std::string::npos) fail(name_, "a file name holds no NUL");
    // A symbolic link is written through: the file it names is the target.
    std::error_code ec;
    target_ =
        fs::is_symlink(fs::symlink_status(target, ec)) ? fs::weakly_canonical(target, ec) : target;
    if (ec) target_ = target;
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) fail(name_, "a folder, not a file");
        // Devices, pipes and sockets take the bytes as they come: nothing to rename over them.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail(name_, systemError());
        return;
    }
    // Missing folders are created here, and a failure shows up when the temporary file cannot be
    // opened.
    if (target_.has_parent_path()) fs::create_directories(target_.parent_path(), ec);
    fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    // The name holds the process id and an attempt counter. O_EXCL makes an existing name fail
    // with EEXIST, which moves on to the next counter, and the loop gives up after attempt 100.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ =
            folder / ("." + target_.filename().string() + "." + std::to_string(::getpid()) + "-" +
                      std::to_string(attempt) + ".partial");
        // 0666 less the umask, as a new file would get.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
            temporary_.clear();
            fail(name_, systemError());
        }
    }
    // The replacement keeps the permission bits of the file it replaces.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && !standardOutput_) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

// Loops because write may take fewer bytes than asked. An interrupted call is retried, and a write
// of zero bytes counts as a failure so the loop cannot spin forever.
void OutputFile::write(const void* data, size_t bytes) {
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::write(fd_, at, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(name_, n < 0 ? systemError() : "nothing more could be written");
        at += n;
        bytes -= static_cast<size_t>(n);
    }
}

// Closing before the rename lets a failing close stop the commit and leave the old target
// untouched; calling commit again does nothing.
void OutputFile::commit() {
    if (committed_) return;
    if (!temporary_.empty()) {
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) fail(name_, systemError());
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(name_, systemError());
    } else if (fd_ >= 0 && !standardOutput_) {
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) fail(name_, systemError());
    }
    committed_ = true;
}

void writeOutputText(const fs::path& target, const std::string& text,
                     const std::vector<InputFile>& inputs) {
    OutputFile out(target, inputs);
    out.write(text.data(), text.size());
    out.commit();
}

} // namespace host
