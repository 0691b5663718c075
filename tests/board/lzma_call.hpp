// lzma_decode called on the emulated board as compiled o32 code calls it, and its table
// read back. The call: four words in a0..a3, pb and the output size in the caller's
// argument area, 16 bytes above the stack pointer. The stack is put 0x100 below the
// table, so that the argument area is not the table's first cells.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace lzma_call {

struct arguments {
    std::uint32_t input;
    std::uint32_t input_count;
    std::uint32_t lc, lp, pb;
    std::uint32_t output_size;
};

inline board::CallResult call_decode(board::Board& b, const arguments& a,
                                     std::uint64_t max_instructions = board::CallOptions{}.max_instructions) {
    const std::uint32_t stack_top = b.symbol_or_throw("stack_top") - 0x100;
    b.write_word(stack_top, a.pb);
    b.write_word(stack_top + 4, a.output_size);
    board::CallOptions options;
    options.stack_top = stack_top;
    options.max_instructions = max_instructions;
    return b.call("lzma_decode", {a.input, a.input_count, a.lc, a.lp}, options);
}

// `count` words from `address`, as the board holds them: the table's cells.
inline std::vector<std::uint32_t> read_words(const board::Board& b, std::uint32_t address, std::size_t count) {
    const std::string raw = b.read(address, count * 4);
    std::vector<std::uint32_t> words(count);
    std::memcpy(words.data(), raw.data(), raw.size());
    return words;
}

}  // namespace lzma_call
