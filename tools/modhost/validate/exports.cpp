// The dynamic symbol table of a plug-in, read from the file so that checking what it exports
// runs none of its code.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "validator.h"

namespace validate {

namespace {

// Copies sizeof(T) bytes starting at offset into a fresh value, so unaligned fields can be read.
// The check subtracts instead of adding, so a huge offset cannot wrap around and pass. An offset
// past the end, or fewer than sizeof(T) bytes left, throws instead of reading.
template <class T> T readAt(const std::vector<char>& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw std::runtime_error("truncated ELF file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace

// Reads the whole file into memory and parses it there. Returns the names of symbols in every
// SHT_DYNSYM section that are defined, have global, weak or unique binding, and have default
// visibility. The names come back sorted, with any duplicates kept.
std::vector<std::string> exportedSymbols(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file.string() + ": cannot open");
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto header = readAt<Elf64_Ehdr>(bytes, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(file.string() + ": not a 64-bit ELF file");
    // Each section header is read at a stride of sizeof(Elf64_Shdr), so a file with any other
    // entry size is rejected here.
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        throw std::runtime_error(file.string() + ": unexpected section header size");
    std::vector<Elf64_Shdr> sections;
    for (size_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(readAt<Elf64_Shdr>(bytes, header.e_shoff + i * sizeof(Elf64_Shdr)));

    std::vector<std::string> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym))
            throw std::runtime_error(file.string() + ": malformed dynamic symbol table");
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol.
        for (size_t k = 1; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
            auto symbol = readAt<Elf64_Sym>(bytes, section.sh_offset + k * sizeof(Elf64_Sym));
            int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
            if (symbol.st_name >= strings.sh_size) throw std::runtime_error("bad symbol name");
            size_t at = strings.sh_offset + symbol.st_name;
            if (at >= bytes.size()) throw std::runtime_error("bad symbol name");
            // strnlen is bounded by the end of the file, so a name without a terminator stops at
            // the last byte.
            names.emplace_back(bytes.data() + at, strnlen(bytes.data() + at, bytes.size() - at));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Checks for generation 2 before generation 3, so a file that has all three names counts as 2. A
// file with neither set of names gives 0.
int generationOf(const std::vector<std::string>& exports) {
    auto has = [&](const char* name) {
        return std::find(exports.begin(), exports.end(), name) != exports.end();
    };
    if (has("getModuleProperties") && has("makeModule")) return 2;
    if (has("MP_GetFactory")) return 3;
    return 0;
}

} // namespace validate
