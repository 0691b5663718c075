// Fuzzer: the header step and lzma_decode over arbitrary streams. Output, table and coded
// data each sit in a heap block of exactly their size, so that the address sanitizer
// reports any byte read or written outside them; the result must be one of the two values.
// Where liblzma decodes the same data cleanly, the loader must give success and the same
// bytes (the loader is the more lenient of the two, so the converse does not hold).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_loader.hpp"
#include "liblzma_oracle.hpp"
#include "startup/layout.hpp"

namespace {

// Sizes the harness takes on, to keep one run short: up to 4 MiB of output and a table
// of at most 1846 + 768 << 8 cells (lc + lp <= 8, 0.8 MB).
constexpr std::uint32_t output_cap = 4u << 20;
constexpr std::uint32_t context_bits_cap = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX ||
        stream_read_header(data, static_cast<std::uint32_t>(size)) != header_result::accepted) {
        return 0;
    }
    if (kernel_size > output_cap || stream_lc + stream_lp > context_bits_cap) {
        return 0;
    }
    // The header step must leave the cursor on the first coded byte.
    if (stream_cursor != data + stream::header_size || stream_remaining != size - stream::header_size) {
        std::abort();
    }

    // Copies of the BSS words: lzma_decode must not depend on them staying put.
    const std::uint32_t coded_count = stream_remaining;
    const std::uint32_t lc = stream_lc;
    const std::uint32_t lp = stream_lp;
    const std::uint32_t pb = stream_pb;
    const std::uint32_t output_size = kernel_size;

    auto* coded = static_cast<std::uint8_t*>(std::malloc(coded_count));
    if (coded_count != 0) {
        std::memcpy(coded, stream_cursor, coded_count);
    }
    auto* output = static_cast<std::uint8_t*>(std::malloc(output_size));
    const std::uint32_t cells = layout::probability_cells(lc, lp);
    auto* table = static_cast<std::uint32_t*>(std::malloc(cells * sizeof(std::uint32_t)));
    host_loader::output_base = output;
    host_loader::table_base = table;

    const decode_result result = lzma_decode(coded, coded_count, lc, lp, pb, output_size);
    if (result != decode_result::success && result != decode_result::data_error) {
        std::abort();
    }
    // Adaptation keeps every cell within 31..2017, whatever the bits were; a cell outside
    // that was written by something other than a bit decoding.
    for (std::uint32_t i = 0; i < cells; ++i) {
        if (table[i] < 31 || table[i] > 2017) {
            std::abort();
        }
    }

    std::vector<std::uint8_t> expected;
    if (liblzma_oracle::decode(coded, coded_count, lc, lp, pb, output_size, expected) &&
        (result != decode_result::success || std::memcmp(output, expected.data(), output_size) != 0)) {
        std::abort();
    }

    std::free(table);
    std::free(output);
    std::free(coded);
    return 0;
}
