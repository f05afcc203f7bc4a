/*
 * Inspects a program file by reading its ELF header, and for the linkage question its program
 * headers, straight into the structures of elf.h. Both public functions open the file afresh and
 * share one header check, whose empty result becomes false or -1.
 */
#include "elf_program.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>

namespace soundpeel::testing {

namespace {

// Both processors the program is built for are little-endian, as the tests
// are: the header's fields are read as they lie.
std::optional<Elf64_Ehdr> headerOf(std::ifstream& file) {
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    // Without this test any file of 64 bytes or more would pass as a header.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    return header;
}

}  // namespace

bool linkedStatically(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::optional<Elf64_Ehdr> header = headerOf(file);
    if (!header) return false;
    for (Elf64_Half k = 0; k < header->e_phnum; ++k) {
        Elf64_Phdr segment{};
        // Steps by the entry size the file states: with a table at 64 and entries of 56 bytes,
        // entry 2 is read at 176.
        file.seekg(static_cast<std::streamoff>(header->e_phoff + std::uint64_t{k} * header->e_phentsize));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
        if (segment.p_type == PT_INTERP) return false;
    }
    return true;
}

int machineOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::optional<Elf64_Ehdr> header = headerOf(file);
    return header ? header->e_machine : -1;
}

}  // namespace soundpeel::testing
