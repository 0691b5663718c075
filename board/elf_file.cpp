// ELF32 little-endian MIPS reader for the board: checks the header, collects the
// PT_LOAD segments and the named symbols. Every offset is checked against the file size.
#include "board/elf_file.hpp"

#include "board/board.hpp"

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace board {
namespace {

// The checks in this file end here, which puts the path in front of each message; noreturn tells
// the compiler that the code after a failed check does not run.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw LoadError(path + ": " + what);
}

std::string read_whole_file(const std::string& path) {
    std::error_code error;
    // On Linux a folder can be opened like a file and fails only when read, so it is sorted out
    // first. With the error_code argument a missing path gives false instead of an exception, and
    // the open below reports it.
    if (std::filesystem::is_directory(path, error)) {
        fail(path, "cannot read the file: it is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(path, "cannot open the file");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fail(path, "cannot read the file");
    }
    return bytes;
}

// Copies a table entry out of the file after checking that it lies inside it.
template <typename T>
T read_struct(const std::string& path, const std::string& file, std::uint64_t offset, const char* what) {
    // Comparing the offset first keeps the subtraction from wrapping. With a 100-byte file and a
    // 32-byte entry, offset 68 leaves exactly 32 bytes and passes, while 69 leaves 31 and fails.
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        fail(path, std::string("truncated: the ") + what + " lies beyond the end of the file");
    }
    T value;
    // Copied rather than cast, because an offset from the file need not be aligned for T. The
    // bytes are not swapped, so the fields read correctly only on a little-endian host.
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

void check_range(const std::string& path, const std::string& file, std::uint64_t offset, std::uint64_t size,
                 const char* what) {
    // An empty range that starts exactly at the end of the file passes.
    if (offset > file.size() || file.size() - offset < size) {
        fail(path, std::string("truncated: the ") + what + " lies beyond the end of the file");
    }
}

void read_symbols(const std::string& path, const std::string& file, const Elf32_Ehdr& header, ElfFile& elf) {
    // An image without a section table is accepted; its symbol map stays empty.
    if (header.e_shoff == 0 || header.e_shnum == 0) {
        return;
    }
    // The loop below steps by the size of Elf32_Shdr, so entries of another size would be read at
    // the wrong places.
    if (header.e_shentsize != sizeof(Elf32_Shdr)) {
        fail(path, "unexpected section header size");
    }
    std::vector<Elf32_Shdr> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        // The sum is made in 64 bits, so an e_shoff near 4 GiB cannot wrap round to an offset
        // inside the file.
        sections.push_back(read_struct<Elf32_Shdr>(path, file, header.e_shoff + std::uint64_t(i) * sizeof(Elf32_Shdr),
                                                   "section header table"));
    }
    for (const Elf32_Shdr& table : sections) {
        if (table.sh_type != SHT_SYMTAB) {
            continue;
        }
        if (table.sh_link >= sections.size()) {
            fail(path, "symbol table names no string table");
        }
        const Elf32_Shdr& strings = sections[table.sh_link];
        check_range(path, file, table.sh_offset, table.sh_size, "symbol table");
        check_range(path, file, strings.sh_offset, strings.sh_size, "symbol string table");
        // A partial entry at the end is ignored: with 16-byte entries and sh_size 40, the entries
        // at 0 and 16 are read and the last 8 bytes are not.
        for (std::uint64_t at = 0; at + sizeof(Elf32_Sym) <= table.sh_size; at += sizeof(Elf32_Sym)) {
            const auto symbol = read_struct<Elf32_Sym>(path, file, table.sh_offset + at, "symbol table");
            // Index 0 means no name. The upper bound keeps the start of the name inside the string
            // table and the limit below at 1 or more.
            if (symbol.st_name == 0 || symbol.st_name >= strings.sh_size) {
                continue;
            }
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            const std::size_t limit = strings.sh_size - symbol.st_name;
            // Bounded by the rest of the string table, so a last name without a terminating zero
            // stops at the table's end.
            const std::string text(name, strnlen(name, limit));
            if (!text.empty()) {
                // emplace leaves an existing entry alone, so of several symbols with one name the
                // first in table order keeps its value.
                elf.symbols.emplace(text, symbol.st_value);
            }
        }
    }
}

}  // namespace

ElfFile read_elf_file(const std::string& path) {
    const std::string file = read_whole_file(path);
    // The size test comes first because memcmp reads the magic bytes. A file that passes here may
    // still be shorter than the whole header, which read_struct then reports.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        fail(path, file.size() < SELFMAG ? "truncated: too short for an ELF header" : "not an ELF file");
    }
    const auto header = read_struct<Elf32_Ehdr>(path, file, 0, "ELF header");
    // e_ident is made of single bytes at the start of the file, so class and byte order can be
    // judged before a field that depends on them is used.
    if (header.e_ident[EI_CLASS] != ELFCLASS32) {
        fail(path, "not a 32-bit ELF file");
    }
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) {
        fail(path, "not a little-endian ELF file");
    }
    if (header.e_machine != EM_MIPS) {
        fail(path, "not a MIPS ELF file (e_machine " + std::to_string(header.e_machine) + ")");
    }
    if (header.e_type != ET_EXEC) {
        fail(path, "not an executable ELF file");
    }
    if (header.e_phnum == 0) {
        fail(path, "no program headers, so no PT_LOAD segment");
    }
    if (header.e_phentsize != sizeof(Elf32_Phdr)) {
        fail(path, "unexpected program header size");
    }

    ElfFile elf;
    elf.path = path;
    elf.entry = header.e_entry;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto program = read_struct<Elf32_Phdr>(path, file, header.e_phoff + std::uint64_t(i) * sizeof(Elf32_Phdr),
                                                     "program header table");
        if (program.p_type != PT_LOAD) {
            continue;
        }
        check_range(path, file, program.p_offset, program.p_filesz, "PT_LOAD segment");
        // Keeps memsz at or above the size of bytes. With p_filesz 0x100 and p_memsz 0x180, bytes
        // holds 0x100 and the other 0x80 exist only as the difference between the two.
        if (program.p_memsz < program.p_filesz) {
            fail(path, "PT_LOAD segment with p_memsz below p_filesz");
        }
        // substr would quietly shorten a segment that runs past the end of the file; the range
        // check above rules that out.
        elf.segments.push_back({program.p_vaddr, program.p_memsz, file.substr(program.p_offset, program.p_filesz)});
    }
    // Reached when the table has entries but none is PT_LOAD; an empty table was refused earlier.
    if (elf.segments.empty()) {
        fail(path, "no PT_LOAD segment");
    }
    read_symbols(path, file, header, elf);
    return elf;
}

}  // namespace board
