// The delivered ELF file is written field by field on <elf.h>, so that its sections,
// symbols and string tables come in a fixed order whatever a linker would choose.
#include "tools/elf_image.hpp"

#include <elf.h>

#include <cstring>

namespace elf_image {

namespace {

constexpr std::uint32_t image_offset = 0x1000;  // file offset of .text and of the segment
constexpr std::uint32_t segment_alignment = 0x1000;

// String tables, in the order of their entries.
constexpr char symbol_names[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char section_names[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr std::uint32_t symbol_names_size = sizeof symbol_names;    // with the final NUL
constexpr std::uint32_t section_names_size = sizeof section_names;
// Catches a change in the length of either table, which would make the hand-counted offsets below
// wrong.
static_assert(symbol_names_size == 81 && section_names_size == 33);

// Byte offsets into symbol_names. "startup" takes bytes 1..7 and its NUL byte 8, so the next name
// starts at 9.
constexpr std::uint32_t name_startup = 1, name_size = 9, name_start = 0x21, name_end = 0x3A;
// Byte offsets into section_names, counted the same way: ".text" starts at 27 = 0x1B.
constexpr std::uint32_t name_symtab = 1, name_strtab = 9, name_shstrtab = 0x11, name_text = 0x1B;

// Position of .text in the header array of build_file; the symbols refer to their section by it.
constexpr std::uint16_t text_index = 1;
constexpr std::uint32_t symbol_count = 6;
// ELF puts local symbols before global ones, and the symbol table's sh_info holds the index of the
// first global. Entries 0 and 1 are the local ones here.
constexpr std::uint32_t first_global = 2;
constexpr std::uint32_t section_count = 5;

template <typename T>
void put(std::vector<std::uint8_t>& file, std::size_t offset, const T& value) {
    // No bounds check: the caller must have sized the file already. The bytes are copied in the
    // host's order, so the little-endian file relies on a little-endian host.
    std::memcpy(file.data() + offset, &value, sizeof value);
}

template <typename T>
bool get(const std::vector<std::uint8_t>& file, std::size_t offset, T& value) {
    // Subtracting instead of adding offset and size keeps a huge offset from wrapping past the
    // check. On failure the value is left as it was.
    if (offset > file.size() || file.size() - offset < sizeof value) return false;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return true;
}

Elf32_Sym symbol(std::uint32_t name, std::uint32_t value, unsigned char bind, unsigned char type,
                 std::uint16_t section) {
    // The empty braces zero the fields not set below, so st_size is 0 for every symbol.
    Elf32_Sym s{};
    s.st_name = name;
    s.st_value = value;
    s.st_info = ELF32_ST_INFO(bind, type);
    s.st_shndx = section;
    return s;
}

Elf32_Shdr section(std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t address,
                   std::uint32_t offset, std::uint32_t size, std::uint32_t link, std::uint32_t info,
                   std::uint32_t alignment, std::uint32_t entry_size) {
    return Elf32_Shdr{name, type, flags, address, offset, size, link, info, alignment, entry_size};
}

}  // namespace

// Takes the .text bytes, their address and the named symbols out of a linked ELF file. `out` is
// written only after all the checks that can return false, so a refused file leaves it unchanged.
bool read_linked(const std::vector<std::uint8_t>& file, linked_loader& out, std::string& error) {
    Elf32_Ehdr eh{};
    if (!get(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_MIPS) {
        error = "not an ELF32 little-endian MIPS file";
        return false;
    }
    // A count of 0 gives an empty list, which the name table check below then refuses.
    std::vector<Elf32_Shdr> sections(eh.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!get(file, eh.e_shoff + i * sizeof(Elf32_Shdr), sections[i])) {
            error = "section header table lies outside the file";
            return false;
        }
    }
    if (eh.e_shstrndx >= sections.size()) {
        error = "no section name table";
        return false;
    }
    const auto name_of = [&](const Elf32_Shdr& table, std::uint32_t offset) {
        std::string name;
        // Stops at a NUL or at the end of the file, so an offset beyond the file gives an empty
        // name.
        for (std::size_t at = table.sh_offset + offset; at < file.size() && file[at] != 0; ++at) name += char(file[at]);
        return name;
    };

    // Both pointers refer into `sections`, which must not be resized from here on.
    const Elf32_Shdr* text = nullptr;
    const Elf32_Shdr* symtab = nullptr;
    for (const auto& s : sections) {
        const std::string name = name_of(sections[eh.e_shstrndx], s.sh_name);
        // Looked at before the filter below, because a symbol table is normally not an allocated
        // section and would be skipped.
        if (s.sh_type == SHT_SYMTAB) symtab = &s;
        if (!(s.sh_flags & SHF_ALLOC) || s.sh_size == 0) continue;
        // Only .text is copied into the image. Another non-empty section that takes up memory,
        // such as .data or .bss, would be lost without notice, so it is an error.
        if (name != ".text" || s.sh_type != SHT_PROGBITS) {
            error = "unexpected allocated section " + name;
            return false;
        }
        text = &s;
    }
    // sh_link of a symbol table is the index of its string table, used for the names below.
    if (!text || !symtab || symtab->sh_link >= sections.size()) {
        error = "no .text or no symbol table";
        return false;
    }
    if (text->sh_offset > file.size() || file.size() - text->sh_offset < text->sh_size) {
        error = ".text lies outside the file";
        return false;
    }
    out.link_address = text->sh_addr;
    out.image.assign(file.begin() + text->sh_offset, file.begin() + text->sh_offset + text->sh_size);
    out.symbols.clear();
    for (std::uint32_t at = 0; at + sizeof(Elf32_Sym) <= symtab->sh_size; at += sizeof(Elf32_Sym)) {
        Elf32_Sym s{};
        if (!get(file, symtab->sh_offset + at, s)) break;
        const std::string name = name_of(sections[symtab->sh_link], s.st_name);
        // Entries without a name, such as the null symbol, are left out. When a name occurs twice,
        // the later value stays.
        if (!name.empty()) out.symbols[name] = s.st_value;
    }
    return true;
}

std::vector<std::uint8_t> build_file(const std::vector<std::uint8_t>& image, std::uint32_t load_address) {
    const auto image_size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t symtab_offset = image_offset + image_size;  // right behind the image
    const std::uint32_t strtab_offset = symtab_offset + symbol_count * sizeof(Elf32_Sym);
    const std::uint32_t shstrtab_offset = strtab_offset + symbol_names_size;
    // Rounds up to a multiple of 4 for the section headers. An image of 0x100 bytes puts the
    // symbols at 0x1100, their names at 0x1160, the section names at 0x11B1 and the headers at
    // 0x11D4, rounded up from 0x11D2.
    const std::uint32_t headers_offset = (shstrtab_offset + section_names_size + 3) & ~3u;
    // Sized once for the whole layout, as the copies below do not grow it. The zero fill also
    // covers the gaps, such as the one between the program header and the image.
    std::vector<std::uint8_t> file(headers_offset + section_count * sizeof(Elf32_Shdr), 0);

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_SYSV;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_MIPS;
    eh.e_version = EV_CURRENT;
    eh.e_entry = load_address;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_shoff = headers_offset;
    eh.e_flags = 0;
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = section_count;
    // Index of .shstrtab in the header array below; it must follow any change of order there.
    eh.e_shstrndx = 4;
    put(file, 0, eh);

    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    // ELF wants file offset and address to agree modulo p_align, so load_address has to be a
    // multiple of 0x1000.
    ph.p_offset = image_offset;
    ph.p_vaddr = load_address;
    ph.p_paddr = load_address;
    // File and memory size are equal, so whatever loads the segment has nothing to zero behind the
    // image.
    ph.p_filesz = image_size;
    ph.p_memsz = image_size;
    ph.p_flags = PF_R | PF_X;
    ph.p_align = segment_alignment;
    put(file, eh.e_phoff, ph);

    std::memcpy(file.data() + image_offset, image.data(), image.size());

    // Entry 0 is the null symbol ELF reserves. The size symbol is absolute because its value is a
    // plain number that must not move with the section; the end symbol is the address just past
    // the last image byte.
    const Elf32_Sym symbols[symbol_count] = {
        symbol(0, 0, STB_LOCAL, STT_NOTYPE, SHN_UNDEF),
        symbol(0, load_address, STB_LOCAL, STT_SECTION, text_index),
        symbol(name_startup, load_address, STB_GLOBAL, STT_NOTYPE, text_index),
        symbol(name_size, image_size, STB_GLOBAL, STT_NOTYPE, SHN_ABS),
        symbol(name_start, load_address, STB_GLOBAL, STT_NOTYPE, text_index),
        symbol(name_end, load_address + image_size, STB_GLOBAL, STT_NOTYPE, text_index),
    };
    std::memcpy(file.data() + symtab_offset, symbols, sizeof symbols);
    std::memcpy(file.data() + strtab_offset, symbol_names, symbol_names_size);
    std::memcpy(file.data() + shstrtab_offset, section_names, section_names_size);

    // The order is tied to numbers used elsewhere: .text is text_index, the symbol table's link of
    // 3 means .strtab, and e_shstrndx 4 means .shstrtab.
    const Elf32_Shdr headers[section_count] = {
        section(0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0),
        section(name_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_address, image_offset, image_size, 0, 0, 1, 0),
        section(name_symtab, SHT_SYMTAB, 0, 0, symtab_offset, sizeof symbols, 3, first_global, 4, sizeof(Elf32_Sym)),
        section(name_strtab, SHT_STRTAB, 0, 0, strtab_offset, symbol_names_size, 0, 0, 1, 0),
        section(name_shstrtab, SHT_STRTAB, 0, 0, shstrtab_offset, section_names_size, 0, 0, 1, 0),
    };
    std::memcpy(file.data() + headers_offset, headers, sizeof headers);
    return file;
}

}  // namespace elf_image
