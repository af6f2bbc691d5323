/*
 * Checks whether a file can be loaded as a shared library by this process, lists what a library
 * exports, and loads it. libraryFileProblem reads the ELF identification, the header and the
 * program headers to give a readable reason for a mismatch: word size, byte order, machine, file
 * type or truncation. DynamicLibrary's constructor calls it before dlopen, so such files are
 * refused with that reason rather than with dlopen's message. exportedSymbols parses the whole
 * file in memory, apart from dlopen, and DynamicLibrary owns the dlopen handle until it is
 * destroyed.
 */
#include "host/library.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <vector>

#include "host/types.h"

namespace host {

namespace {

#if defined(__x86_64__)
// The ELF machine code of the build target; a loadable file must carry this same value in
// e_machine.
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#else
#error "unknown machine"
#endif

// The word size of the files this host can load: its own.
constexpr bool k64 = sizeof(void*) == 8;
using Header = std::conditional_t<k64, Elf64_Ehdr, Elf32_Ehdr>;
using Segment = std::conditional_t<k64, Elf64_Phdr, Elf32_Phdr>;
using Section = std::conditional_t<k64, Elf64_Shdr, Elf32_Shdr>;
using Symbol = std::conditional_t<k64, Elf64_Sym, Elf32_Sym>;
constexpr unsigned char kClass = k64 ? ELFCLASS64 : ELFCLASS32;

// Readable machine name for mismatch messages; codes outside these four fall back to their decimal
// number.
std::string machineName(uint16_t machine) {
    switch (machine) {
    case EM_386:
        return "x86 (32-bit)";
    case EM_X86_64:
        return "x86-64";
    case EM_ARM:
        return "ARM (32-bit)";
    case EM_AARCH64:
        return "ARM64";
    default:
        return "machine " + std::to_string(machine);
    }
}

// Copies a T out of the buffer at offset and throws HostError when fewer than sizeof(T) bytes
// remain. Checking offset <= size first and then comparing size - offset keeps a huge offset from
// wrapping offset + sizeof(T). memcpy also avoids unaligned reads.
template <class T>
T readAt(const std::vector<char>& bytes, uint64_t offset, const std::string& file) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw HostError(file + ": truncated ELF file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace

// Returns an empty string when the file looks loadable, otherwise a short reason. The checks run
// from cheapest to costliest: existence, file kind, size, the identification bytes, the full
// header, then whether the file holds every byte that the program headers, the loadable and
// dynamic segments and the section headers point at.
std::string libraryFileProblem(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return "no such file";
    if (!std::filesystem::is_regular_file(path, error)) return "not a regular file";
    const auto size = std::filesystem::file_size(path, error);
    if (error) return "cannot read the file: " + error.message();
    if (size == 0) return "empty file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open the file";
    unsigned char ident[EI_NIDENT] = {};
    in.read(reinterpret_cast<char*>(ident), sizeof ident);
    // gcount gives the number of identification bytes actually read, so a file shorter than
    // EI_NIDENT is told apart from one with a wrong magic.
    const auto got = static_cast<size_t>(in.gcount());
    if (got < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return "not a library (no ELF header)";
    if (got < EI_NIDENT)
        return "truncated (" + std::to_string(size) + " bytes, no full ELF header)";
    if (ident[EI_CLASS] != kClass)
        return std::string("built for ") + (ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit") +
               " code, this host is " + (kClass == ELFCLASS64 ? "64-bit" : "32-bit");
    if (ident[EI_DATA] != ELFDATA2LSB) return "built for a big-endian machine";
    if (size < sizeof(Header))
        return "truncated (" + std::to_string(size) + " bytes, no full ELF header)";
    Header header{};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    if (header.e_machine != kMachine)
        return "built for " + machineName(header.e_machine) + ", this host runs " +
               machineName(kMachine);
    if (header.e_type != ET_DYN) return "not a shared library";
    // dlopen maps the segments; a page past the end of a truncated file faults when touched.
    uint64_t needed = header.e_phoff + uint64_t{header.e_phnum} * sizeof(Segment);
    if (header.e_phentsize != sizeof(Segment) || header.e_phnum == 0)
        return "malformed ELF header (no program headers)";
    // At this point needed covers only the program header table, which is checked before it is
    // read. For example, e_phoff 64 with 9 entries of 56 bytes needs 568 bytes.
    if (needed > size)
        return "truncated (" + std::to_string(size) + " of at least " + std::to_string(needed) +
               " bytes)";
    std::vector<Segment> segments(header.e_phnum);
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    in.read(reinterpret_cast<char*>(segments.data()),
            static_cast<std::streamsize>(segments.size() * sizeof(Segment)));
    if (!in) return "cannot read the program headers";
    // Each loadable or dynamic segment raises needed to the end of its file extent, and the 64-bit
    // sums keep a 32-bit offset plus size from wrapping.
    for (const Segment& s : segments)
        if (s.p_type == PT_LOAD || s.p_type == PT_DYNAMIC)
            needed = std::max<uint64_t>(needed, uint64_t{s.p_offset} + s.p_filesz);
    if (header.e_shnum > 0)
        needed = std::max<uint64_t>(needed,
                                    header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize);
    if (needed > size)
        return "truncated (" + std::to_string(size) + " of " + std::to_string(needed) + " bytes)";
    return {};
}

// Returns, sorted, the names of defined symbols with global, weak or unique binding and default
// visibility, taken from every dynamic symbol table. Any offset or index that points outside the
// file throws HostError.
std::vector<std::string> exportedSymbols(const std::filesystem::path& path) {
    const std::string file = printableName(path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(file + ": cannot open");
    // The whole file is read into memory, and every later read goes through readAt's bounds check.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto header = readAt<Header>(bytes, 0, file);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass)
        throw HostError(file + ": not an ELF file of this machine's word size");
    if (header.e_shnum > 0 && header.e_shentsize != sizeof(Section))
        throw HostError(file + ": unexpected section header size");
    std::vector<Section> sections;
    for (uint64_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(readAt<Section>(bytes, header.e_shoff + i * sizeof(Section), file));

    std::vector<std::string> names;
    for (const Section& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Symbol))
            throw HostError(file + ": malformed dynamic symbol table");
        const Section& strings = sections[section.sh_link];
        // Entry 0 of an ELF symbol table is reserved, so counting starts at 1.
        for (uint64_t k = 1; k < section.sh_size / sizeof(Symbol); ++k) {
            auto symbol = readAt<Symbol>(bytes, section.sh_offset + k * sizeof(Symbol), file);
            int binding = ELF64_ST_BIND(symbol.st_info); // the same for both word sizes
            if (symbol.st_shndx == SHN_UNDEF) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
            if (symbol.st_name >= strings.sh_size) throw HostError(file + ": bad symbol name");
            uint64_t at = uint64_t{strings.sh_offset} + symbol.st_name;
            if (at >= bytes.size()) throw HostError(file + ": bad symbol name");
            // strnlen stops the name at the end of the file in case the string table lacks its
            // closing NUL.
            names.emplace_back(bytes.data() + at, strnlen(bytes.data() + at, bytes.size() - at));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) : path_(path) {
    if (std::string problem = libraryFileProblem(path); !problem.empty())
        throw HostError(printableName(path.string()) + ": " + problem);
    // RTLD_NOW resolves every reference at load time, so a missing dependency fails here.
    // RTLD_LOCAL keeps the library's symbols out of symbol lookups for libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        throw HostError(printableName(path.string()) +
                        ": cannot load library: " + (error ? error : "unknown error"));
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

// Clears any pending dlerror first, so a caller that gets nullptr can call dlerror to tell a
// missing symbol from one whose value is null.
void* DynamicLibrary::find(const char* symbol) const {
    dlerror();
    return dlsym(handle_, symbol);
}

} // namespace host
