// The board runner of the decoder's cases: the target's lzma_decode, called at its link
// address in the default image on the emulated board, with the image's real link
// constants: the output in the kernel area at 0x80001000, the table at the stack top. The
// input ends at the end of RAM, so that any read past the bytes given faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "loader/lzma_model.hpp"
#include "lzma_fixtures.hpp"
#include "startup/layout.hpp"
#include "tests/board/lzma_call.hpp"
#include "tests/support/support.hpp"

namespace fixtures {

namespace {

constexpr std::uint32_t ram_end = 0x80000000u + board::ram::default_size;

// One board for the whole test program; every run places afresh all that it reads.
board::Board& the_board() {
    static const std::unique_ptr<board::Board> b =
        std::make_unique<board::Board>(test_support::build_dir() + "/loader.elf");
    return *b;
}

// A bound far above what any case takes, so that a decoder that runs away is stopped: a
// few hundred instructions for a byte or a cell.
std::uint64_t instruction_bound(std::uint32_t cells, std::uint32_t output_size) {
    return 10'000'000ull + 16ull * cells + 400ull * output_size;
}

}  // namespace

decode_run run_decoder(const bytes& input, std::uint32_t input_count, test_encoder::properties props,
                       std::uint32_t output_size, std::uint8_t fill) {
    board::Board& b = the_board();
    const std::uint32_t cells = lzma::cell_count(props.lc, props.lp);
    const std::uint32_t table = b.symbol_or_throw("probability_cells");
    const std::uint32_t table_word = b.symbol_or_throw("probability_table");

    const std::vector<std::uint32_t> table_words = poisoned_table(cells);
    b.write(table, table_words.data(), table_words.size() * 4);
    b.write_word(table_word, 0);
    b.fill(layout::kernel_load_address, output_size, fill);
    b.fill(layout::kernel_load_address + output_size, guard_bytes, output_guard);

    const std::size_t placed = std::min<std::size_t>(input.size(), input_count);
    const std::uint32_t input_address = ram_end - static_cast<std::uint32_t>(placed);
    const std::uint32_t table_end = table + static_cast<std::uint32_t>(table_words.size() * 4);
    if (input_address < table_end) {
        throw std::length_error("board runner: " + std::to_string(placed) + " bytes of input do not fit above the table");
    }
    b.write(input_address, input.data(), placed);

    const board::CallResult call = lzma_call::call_decode(
        b, {input_address, input_count, props.lc, props.lp, props.pb, output_size},
        instruction_bound(cells, output_size));
    EXPECT_EQ(call.outcome, board::Outcome::none)
        << board::outcome_name(call.outcome) << " at " << board::hex32(call.pc) << ": " << call.fault;
    EXPECT_EQ(call.violations, 0u) << (call.first_violations.empty()
                                           ? std::string()
                                           : call.first_violations.front().kind + " at " +
                                                 board::hex32(call.first_violations.front().address) + " from pc " +
                                                 board::hex32(call.first_violations.front().pc));
    EXPECT_TRUE(call.v0 == static_cast<std::uint32_t>(decode_result::success) ||
                call.v0 == static_cast<std::uint32_t>(decode_result::data_error))
        << "result " << call.v0;

    decode_run run;
    run.result = static_cast<decode_result>(call.v0);
    const std::string output = b.read(layout::kernel_load_address, output_size + guard_bytes);
    run.output.assign(output.begin(), output.begin() + output_size);
    run.output_guard_intact = output.substr(output_size) == std::string(guard_bytes, static_cast<char>(output_guard));
    run.cells = lzma_call::read_words(b, table, cells + guard_cells);
    run.table_guard_intact = std::all_of(run.cells.begin() + cells, run.cells.end(),
                                         [](std::uint32_t c) { return c == table_guard; });
    run.cells.resize(cells);
    run.table_word_set = b.read_word(table_word) == table;
    return run;
}

}  // namespace fixtures
