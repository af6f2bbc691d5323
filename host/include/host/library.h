// A plug-in library loaded with dlopen: the host's one loader for both generations. Unloaded
// when the last holder lets go.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Why a file cannot be loaded as a library by this host, read from its ELF header without
// mapping it: empty when it looks loadable. Catches what would make dlopen fault or fail
// obscurely (an empty or truncated file, text, another architecture).
std::string libraryFileProblem(const std::filesystem::path& path);

// Names of the functions and data a library file exports, sorted; read from its dynamic symbol
// table without loading it. Throws HostError naming the file when the table is malformed.
std::vector<std::string> exportedSymbols(const std::filesystem::path& path);

class DynamicLibrary {
  public:
    // Throws HostError naming the file and the reason when it cannot be loaded; a file that
    // fails libraryFileProblem is refused before dlopen sees it.
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    void* find(const char* symbol) const; // null when missing
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
};

} // namespace host
