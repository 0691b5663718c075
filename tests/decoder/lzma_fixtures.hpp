// Shared fixtures of the decoder's case tables: test data of several kinds, liblzma as
// the encoder of reference streams, and one run of lzma_decode between guards. The cases
// are written once and linked into two test programs, each with its own runner: the host
// build of lzma_decode (host_runner.cpp) and the target's on the emulated board
// (board_runner.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/lzma_decode.hpp"
#include "test_encoder.hpp"

namespace fixtures {

using bytes = std::vector<std::uint8_t>;

enum class data_kind { zeros, random, text, mips };
std::string kind_name(data_kind kind);
// Deterministic data: the same kind and size give the same bytes on every run.
bytes make_data(data_kind kind, std::size_t size);

struct lzma_settings {
    test_encoder::properties props;
    std::uint32_t dictionary_size;
    std::uint32_t preset;  // 0..9, LZMA_PRESET_EXTREME may be or-ed in
    bool end_marker;
};
// Range-coded data from liblzma's LZMA1 encoder, without the 13-byte header.
bytes liblzma_encode(const bytes& data, const lzma_settings& settings);
// A whole LZMA-alone stream: the 13-byte header with the given size, then the coded data.
bytes alone_stream(std::uint8_t properties, std::uint32_t dictionary_size, std::uint64_t size,
                   const bytes& coded);
std::uint8_t properties_byte(test_encoder::properties props);

// What the runners put around a run: the output area is pre-filled, then guard bytes
// follow it; the table holds garbage, then guard cells follow it.
constexpr std::uint8_t output_guard = 0xA5;
constexpr std::uint32_t table_guard = 0xDEADBEEF;
constexpr std::size_t guard_bytes = 64;
constexpr std::size_t guard_cells = 16;
// The table as a run finds it: `cells` cells of garbage, then the guard cells.
std::vector<std::uint32_t> poisoned_table(std::uint32_t cells);

struct decode_run {
    decode_result result;
    bytes output;                      // the output_size bytes of the output area
    bool output_guard_intact;          // nothing written at or past output_size
    std::vector<std::uint32_t> cells;  // the cell_count(lc, lp) cells of the table
    bool table_guard_intact;           // nothing written past the last cell
    bool table_word_set;               // probability_table holds the table's base
};

// Runs lzma_decode on `input` with the limit input_count bytes in, the output area
// pre-filled with `fill`. The first min(input_count, input.size()) bytes of `input` are
// all the input there is: memory right behind them faults when read, so a read at or
// past the limit, or past the bytes given when input_count is larger, ends the test.
// Defined by the runner; the runner also fails the test on what no run may do (on the
// board: a memory-guard violation, a fault, a result other than the two).
decode_run run_decoder(const bytes& input, std::uint32_t input_count, test_encoder::properties props,
                       std::uint32_t output_size, std::uint8_t fill = output_guard);
// Same, with the limit at the end of `input`.
inline decode_run run_decoder(const bytes& input, test_encoder::properties props, std::uint32_t output_size,
                              std::uint8_t fill = output_guard) {
    return run_decoder(input, static_cast<std::uint32_t>(input.size()), props, output_size, fill);
}

}  // namespace fixtures
