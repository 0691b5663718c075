// The target's lzma_decode: the decoding core over the kernel area at the kernel load
// address and the probability table at the stack top, both fixed by the link layout.
#include "loader/lzma_decode.hpp"

#include <cstdint>

#include "loader/bss.hpp"
#include "loader/lzma_decode_core.hpp"
#include "startup/layout.hpp"

// The first cell of the probability table: the stack top, placed by the linker script.
extern "C" std::uint32_t probability_cells[];

extern "C" decode_result lzma_decode(const std::uint8_t* input, std::uint32_t input_count, std::uint32_t lc,
                                     std::uint32_t lp, std::uint32_t pb, std::uint32_t output_size) {
    probability_table = probability_cells;
    return lzma::decode(input, input_count, lc, lp, pb,
                        reinterpret_cast<std::uint8_t*>(layout::kernel_load_address), output_size,
                        probability_cells);
}
