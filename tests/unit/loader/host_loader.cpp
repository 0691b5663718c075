// Host instance of lzma_decode over the buffers named in host_loader, and the BSS words.
#include "host_loader.hpp"

#include "loader/lzma_decode_core.hpp"

extern "C" {
// Defines the loader's globals for the host and an lzma_decode that hands its arguments to
// lzma::decode, together with the output and table buffers the caller has set in host_loader.
std::uint32_t stream_remaining;
const std::uint8_t* stream_cursor;
std::uint32_t stream_lc;
std::uint32_t stream_lp;
std::uint32_t stream_pb;
std::uint32_t* probability_table;
std::uint32_t kernel_size;
std::uint32_t kernel_load_address;
}

namespace host_loader {
std::uint8_t* output_base = nullptr;
std::uint32_t* table_base = nullptr;
}  // namespace host_loader

extern "C" decode_result lzma_decode(const std::uint8_t* input, std::uint32_t input_count, std::uint32_t lc,
                                     std::uint32_t lp, std::uint32_t pb, std::uint32_t output_size) {
    // Set before decoding starts, so a caller can compare it with its own table afterwards.
    probability_table = host_loader::table_base;
    return lzma::decode(input, input_count, lc, lp, pb, host_loader::output_base, output_size,
                        host_loader::table_base);
}
