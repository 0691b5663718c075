// A small reader for 32-bit little-endian MIPS ELF files: the loadable segments and the
// symbol table, read with the standard <elf.h> layouts. Errors throw board::LoadError
// with the file's name in the message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board {

struct ElfSegment {
    std::uint32_t vaddr = 0;
    std::uint32_t memsz = 0;
    std::string bytes;  // p_filesz bytes from the file
};

struct ElfFile {
    std::string path;
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;  // PT_LOAD entries, in table order; never empty
    std::map<std::string, std::uint32_t> symbols;  // named symbols of .symtab
};

// Reads path; requires ELF32, little-endian, EM_MIPS, executable and at least one PT_LOAD.
ElfFile read_elf_file(const std::string& path);

}  // namespace board
