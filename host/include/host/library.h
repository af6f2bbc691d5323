// A plug-in library loaded with dlopen. Unloaded when the last holder lets go.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace host {

class DynamicLibrary {
  public:
    // Throws HostError naming the file when it cannot be loaded.
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    void* find(const char* symbol) const; // null when missing
    // Throws HostError naming the file and the missing symbol.
    void* require(const char* symbol, const char* what) const;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
};

// Which interface a library exports: 2, 3, or 0 for neither.
int libraryGeneration(const DynamicLibrary& library);

} // namespace host
