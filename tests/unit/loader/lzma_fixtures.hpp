// Shared fixtures of the decoder tests: test data of several kinds, liblzma as the
// encoder of reference streams, and a run of the host lzma_decode between guard bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_loader.hpp"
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

constexpr std::uint8_t output_guard = 0xA5;
constexpr std::uint32_t table_guard = 0xDEADBEEF;
constexpr std::size_t guard_bytes = 64;
constexpr std::size_t guard_cells = 16;

struct decode_run {
    decode_result result;
    bytes output;                      // the output_size bytes of the output area
    bool output_guard_intact;          // nothing written at or past output_size
    std::vector<std::uint32_t> cells;  // the cell_count(lc, lp) cells of the table
    bool table_guard_intact;           // nothing written past the last cell
    bool table_word_set;               // probability_table holds the table's base
};

// Runs lzma_decode on `input`, the output area pre-filled with `fill`, the table with
// garbage; output_size bytes of output area, then guard bytes; the table, then guard cells.
decode_run run_decoder(const bytes& input, test_encoder::properties props, std::uint32_t output_size,
                       std::uint8_t fill = output_guard);
// Same, with the input limit at input_count bytes into `input`.
decode_run run_decoder(const bytes& input, std::uint32_t input_count, test_encoder::properties props,
                       std::uint32_t output_size, std::uint8_t fill = output_guard);

}  // namespace fixtures
