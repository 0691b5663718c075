// Host instance of the loader's header step and lzma_decode: the BSS words as ordinary
// globals, and the decoding core writing to a buffer and keeping its table in a buffer
// that the caller names, in place of the kernel area and the stack top.
#pragma once

#include <cstdint>

#include "loader/bss.hpp"
#include "loader/lzma_decode.hpp"
#include "loader/stream_header.hpp"

namespace host_loader {
// Set both before calling lzma_decode: the output's first byte and the table's first cell.
extern std::uint8_t* output_base;
extern std::uint32_t* table_base;
}  // namespace host_loader
