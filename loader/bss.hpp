// The loader's eight BSS words and the link-time addresses around them. On the target
// the linker script places every one of them (its order is the link layout's); host
// builds of the loader's code define them as ordinary globals.
#pragma once

#include <cstdint>

extern "C" {
extern std::uint32_t stream_remaining;        // bytes of the stream not yet read
extern const std::uint8_t* stream_cursor;     // next unread byte of the stream
extern std::uint32_t stream_lc;               // literal context bits, 0..8
extern std::uint32_t stream_lp;               // literal position bits, 0..4
extern std::uint32_t stream_pb;               // position bits, 0..4
extern std::uint32_t* probability_table;      // set once by the decoder, never read
extern std::uint32_t kernel_size;             // low 32 bits of the header's size
extern std::uint32_t kernel_load_address;     // where the kernel is entered
}
