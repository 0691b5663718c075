// The header step: reading the 13-byte header of the embedded LZMA-alone stream through
// the stream cursor, refusing what the loader cannot decode and deriving lc, lp and pb.
#pragma once

#include <cstdint>

#include "startup/layout.hpp"

namespace stream {
constexpr std::uint32_t properties_bytes = 1;
constexpr std::uint32_t dictionary_bytes = 4;
constexpr std::uint32_t size_bytes = 8;
constexpr std::uint32_t header_size = properties_bytes + dictionary_bytes + size_bytes;
static_assert(header_size == 13);

// The properties byte is (pb * 5 + lp) * 9 + lc with lc 0..8, lp 0..4, pb 0..4.
constexpr std::uint32_t lc_values = 9;
constexpr std::uint32_t lp_values = 5;
constexpr std::uint32_t pb_values = 5;
constexpr std::uint32_t properties_limit = lc_values * lp_values * pb_values;
static_assert(properties_limit == 225);

// The decoded kernel must fit the kernel area below the loader.
constexpr std::uint32_t size_max = layout::kernel_area_limit;
}  // namespace stream

enum class header_result : std::uint32_t { accepted, refused };

// Next byte of the stream, zero-extended; moves one unit from stream_remaining to
// stream_cursor. It tests no bound: the header step does that first.
extern "C" std::uint32_t stream_read_byte();

// Sets stream_cursor = stream_start, then stream_remaining = stream_length, reads the 13
// header bytes and stores kernel_size (the size's low 32 bits) after the ninth. Refused:
// a stream shorter than the header (nothing read, kernel_size untouched), a properties
// byte of 225 or more, and a size of 0, above the kernel area or with its high 32 bits
// set (the all-ones "unknown size" too). Accepted: stream_pb, stream_lp and stream_lc
// stored in that order, the cursor at the first coded byte.
header_result stream_read_header(const std::uint8_t* stream_start, std::uint32_t stream_length);
