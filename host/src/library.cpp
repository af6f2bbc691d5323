#include "host/library.h"

#include <dlfcn.h>

#include "host/types.h"

namespace host {

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) : path_(path) {
    if (!std::filesystem::exists(path)) throw HostError(path.string() + ": no such file");
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        throw HostError(path.string() +
                        ": cannot load library: " + (error ? error : "unknown error"));
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

void* DynamicLibrary::find(const char* symbol) const {
    dlerror();
    return dlsym(handle_, symbol);
}

void* DynamicLibrary::require(const char* symbol, const char* what) const {
    void* address = find(symbol);
    if (!address)
        throw HostError(path_.string() + ": not a " + what + " library: missing symbol '" + symbol +
                        "'");
    return address;
}

int libraryGeneration(const DynamicLibrary& library) {
    if (library.find("getModuleProperties") && library.find("makeModule")) return 2;
    if (library.find("MP_GetFactory")) return 3;
    return 0;
}

} // namespace host
