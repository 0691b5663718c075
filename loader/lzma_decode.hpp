// lzma_decode: decodes the range-coded data of an LZMA stream (the part behind its
// 13-byte header) into the kernel area, using the output as its dictionary and the
// probability table at the stack top. It prints nothing; the caller acts on the result.
#pragma once

#include <cstdint>

enum class decode_result : std::uint32_t { success = 0, data_error = 1 };

// lc 0..8, lp 0..4, pb 0..4 and an output size of 1..layout::kernel_area_limit bytes, as
// the header step accepts them. Decodes until output_size bytes are written or the end
// marker comes; a data error is input used up, a distance beyond the bytes written or a
// short rep at position 0.
extern "C" decode_result lzma_decode(const std::uint8_t* input, std::uint32_t input_count, std::uint32_t lc,
                                     std::uint32_t lp, std::uint32_t pb, std::uint32_t output_size);
