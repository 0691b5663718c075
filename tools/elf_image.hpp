// ELF files of the image builder: reading the linked loader (its image bytes and symbols)
// and writing the delivered file form, with its five sections and six symbols.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace elf_image {

struct linked_loader {
    std::uint32_t link_address = 0;
    std::vector<std::uint8_t> image;  // contents of the one allocated section, .text
    std::map<std::string, std::uint32_t> symbols;
};

// Reads the ELF32 little-endian MIPS file that the link produced. False with `error` set
// when the file is not of that form or has other allocated sections with contents.
bool read_linked(const std::vector<std::uint8_t>& file, linked_loader& out, std::string& error);

// The delivered file: `image` placed at `load_address` and entered at its first byte.
std::vector<std::uint8_t> build_file(const std::vector<std::uint8_t>& image, std::uint32_t load_address);

}  // namespace elf_image
