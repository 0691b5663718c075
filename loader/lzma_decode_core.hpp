// The decoding core of lzma_decode: set-up of the probability table and the range
// decoder, the decoding loop (literal, match or repeated match, then the copy) and the
// final test. It is inline and takes the output base and the table as arguments, so that
// the target instantiates it once with link-layout constants (loader/lzma_decode.cpp)
// and host tests, fuzzers and the benchmark with buffers of their own.
#pragma once

#include <cstdint>

#include "loader/lzma_decode.hpp"
#include "loader/lzma_model.hpp"
#include "loader/range_decoder.hpp"

namespace lzma {

// A literal is one walk through an 8-bit tree of its literal coder, most significant bit
// first. The walk's symbol is the tree index as a byte offset (see cell_at): it starts at
// offset_of(1), every step shifts one bit in, and the byte is done when the symbol reaches
// literal_end; its low 8 bits (as an index) are then the byte.
constexpr std::uint32_t literal_end = offset_of(0x100);

// One step of a literal after a match, in the matched cells: the cell is chosen by the
// next bit of the match byte (an offset, shifted up a bit a step so that the bit lands
// on literal_end, the offset of the 0x100 cells) and by the symbol so far. Each branch
// returns its own outcome, so that the caller's tests fold into the branches.
enum class matched_step { same, differs, out_of_input };

[[nodiscard, gnu::always_inline]] inline matched_step matched_literal_step(range_decoder& rc,
                                                                           std::uint32_t* matched,
                                                                           std::uint32_t& match_byte,
                                                                           std::uint32_t& symbol) {
    match_byte <<= 1;
    const std::uint32_t match_bit = match_byte & literal_end;
    if (!rc_normalize(rc)) {
        return matched_step::out_of_input;
    }
    std::uint32_t& cell = cell_at(matched, match_bit + symbol);
    const std::uint32_t p = cell;
    const std::uint32_t bound = (rc.range >> probability_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        cell = adapt_after_zero(p);
        symbol <<= 1;
        if (match_bit != 0) {
            return matched_step::differs;
        }
    } else {
        rc.range -= bound;
        rc.code -= bound;
        cell = adapt_after_one(p);
        symbol = (symbol << 1) + cell_bytes;
        if (match_bit == 0) {
            return matched_step::differs;
        }
    }
    return matched_step::same;
}

// Length of a match or long rep less match_len_min, from the length coder at `coder`.
[[nodiscard, gnu::always_inline]] inline bool decode_length(range_decoder& rc, std::uint32_t* coder,
                                                            std::uint32_t pos_state, std::uint32_t& len) {
    std::uint32_t bit;
    if (!rc_bit(rc, coder[len_coder::choice], bit)) {
        return false;
    }
    // The low and the mid tree share one walk (one copy of its code).
    std::uint32_t* tree = coder + len_coder::low + (pos_state << len_low_bits);
    std::uint32_t base = 0;
    if (bit != 0) {
        if (!rc_bit(rc, coder[len_coder::choice2], bit)) {
            return false;
        }
        if (bit != 0) {
            std::uint32_t value;
            if (!rc_bit_tree(rc, coder + len_coder::high, len_high_bits, value)) {
                return false;
            }
            len = len_low_symbols + len_mid_symbols + value;
            return true;
        }
        tree = coder + len_coder::mid + (pos_state << len_mid_bits);
        base = len_low_symbols;
    }
    static_assert(len_low_bits == len_mid_bits);
    std::uint32_t value;
    if (!rc_bit_tree(rc, tree, len_low_bits, value)) {
        return false;
    }
    len = base + value;
    return true;
}

// Distance of a match counted from 0 (end_marker_distance for the end marker).
[[nodiscard, gnu::always_inline]] inline bool decode_distance(range_decoder& rc, std::uint32_t* cells,
                                                              std::uint32_t len, std::uint32_t& distance) {
    const std::uint32_t len_state = len < len_states - 1 ? len : len_states - 1;
    std::uint32_t slot;
    if (!rc_bit_tree(rc, cells + PosSlot.first + (len_state << pos_slot_bits), pos_slot_bits, slot)) {
        return false;
    }
    if (slot < start_pos_model_slot) {
        distance = slot;
        return true;
    }
    const std::uint32_t low_bits = (slot >> 1) - 1;
    std::uint32_t base = (2 | (slot & 1)) << low_bits;
    std::uint32_t low;
    if (slot < end_pos_model_slot) {
        // Tree index 1 of slot s lies at SpecPos cell base - s; for slot 4 the tree's
        // unused index 0 falls one cell before the group.
        if (!rc_reverse_bit_tree(rc, cells + SpecPos.first + base - slot - 1, low_bits, low)) {
            return false;
        }
        distance = base + low;
        return true;
    }
    base = 2 | (slot & 1);
    if (!rc_direct_bits(rc, low_bits - align_bits, base)) {
        return false;
    }
    if (!rc_reverse_bit_tree(rc, cells + Align.first, align_bits, low)) {
        return false;
    }
    distance = (base << align_bits) + low;
    return true;
}

// Decodes into output[0 .. output_size) with the table at `cells`, which must hold
// cell_count(lc, lp) cells. Nothing else is written; input is never read at or past
// input + input_count.
[[gnu::always_inline]] inline decode_result decode(const std::uint8_t* input, std::uint32_t input_count,
                                                   std::uint32_t lc, std::uint32_t lp, std::uint32_t pb,
                                                   std::uint8_t* output, std::uint32_t output_size,
                                                   std::uint32_t* cells) {
    const std::uint32_t cells_used = cell_count(lc, lp);
    for (std::uint32_t i = 0; i < cells_used; ++i) {
        cells[i] = probability_init;
    }

    range_decoder rc;
    if (!rc_start(rc, input, input_count)) {
        return decode_result::data_error;
    }

    const std::uint32_t pos_mask = (1u << pb) - 1;
    // The literal coder's number: the lp low bits of the position above the lc high bits of
    // the previous byte, cut from (position << 8 | previous byte) by one shift and one mask.
    const std::uint32_t literal_shift = 8 - lc;
    const std::uint32_t literal_mask = (1u << (lc + lp)) - 1;
    // The state is kept as its row (see lzma_model.hpp): an IsMatch or IsRep0Long cell is
    // then the row plus the position state.
    std::uint32_t state_row = row(state::lit_lit);
    std::uint32_t rep0 = 1;  // distances counted from 1
    std::uint32_t rep1 = 1;
    std::uint32_t rep2 = 1;
    std::uint32_t rep3 = 1;
    std::uint32_t previous_byte = 0;
    std::uint32_t position = 0;  // bytes written, and the index of the next

    while (position < output_size) {
        const std::uint32_t pos_state = position & pos_mask;
        std::uint32_t bit;
        if (!rc_bit(rc, cells[IsMatch.first + state_row + pos_state], bit)) {
            return decode_result::data_error;
        }

        if (bit == 0) {
            // Literal: one walk through the coder chosen by the position and previous byte.
            std::uint32_t* const coder =
                cells + Literal.first +
                Literal.size * (((position << 8 | previous_byte) >> literal_shift) & literal_mask);
            std::uint32_t symbol = offset_of(1);
            if (!is_literal_row(state_row)) {
                // After a match the walk starts in the matched cells, steered by the byte at
                // rep0, and leaves for the plain cells at the first bit that differs from
                // it. Two steps a round; 8 bits are even, so only a round's second step can
                // end the byte. A difference at a round's first step leaves an odd number
                // of bits; one plain step there makes it even for the plain walk below.
                std::uint32_t match_byte = offset_of(output[position - rep0]);
                std::uint32_t* const matched = coder + literal_matched;
                for (;;) {
                    const matched_step first = matched_literal_step(rc, matched, match_byte, symbol);
                    if (first != matched_step::same) {
                        if (first == matched_step::out_of_input || !rc_tree_step(rc, coder, symbol)) {
                            return decode_result::data_error;
                        }
                        break;
                    }
                    const matched_step second = matched_literal_step(rc, matched, match_byte, symbol);
                    if (second != matched_step::same) {
                        if (second == matched_step::out_of_input) {
                            return decode_result::data_error;
                        }
                        break;
                    }
                    if (symbol >= literal_end) {
                        break;
                    }
                }
            }
            // The plain cells to the end of the byte, two steps a round: an even number
            // of bits is left here, 8 for a literal after a literal.
            while (symbol < literal_end) {
                if (!rc_tree_step(rc, coder, symbol) || !rc_tree_step(rc, coder, symbol)) {
                    return decode_result::data_error;
                }
            }
            previous_byte = index_of(symbol) & 0xFF;
            output[position++] = static_cast<std::uint8_t>(previous_byte);
            state_row = row_after_literal(state_row);
            continue;
        }

        // A match or a long rep: the length coder of either, then a new distance for a
        // match. One length decoding serves both kinds (one copy of its code).
        if (!rc_bit(rc, cells[IsRep.first + row_state(state_row)], bit)) {
            return decode_result::data_error;
        }
        const bool is_match = bit == 0;
        std::uint32_t* length_coder = cells + LenCoder.first;
        if (is_match) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            state_row = row_after_match(state_row);
        } else {
            // Repeated match: one of the last four distances.
            length_coder = cells + RepLenCoder.first;
            if (!rc_bit(rc, cells[IsRepG0.first + row_state(state_row)], bit)) {
                return decode_result::data_error;
            }
            if (bit == 0) {
                if (!rc_bit(rc, cells[IsRep0Long.first + state_row + pos_state], bit)) {
                    return decode_result::data_error;
                }
                if (bit == 0) {
                    // Short rep: the one byte at rep0.
                    if (position == 0) {
                        return decode_result::data_error;
                    }
                    state_row = row_after_short_rep(state_row);
                    previous_byte = output[position - rep0];
                    output[position++] = static_cast<std::uint8_t>(previous_byte);
                    continue;
                }
            } else {
                std::uint32_t distance;
                if (!rc_bit(rc, cells[IsRepG1.first + row_state(state_row)], bit)) {
                    return decode_result::data_error;
                }
                if (bit == 0) {
                    distance = rep1;
                } else {
                    if (!rc_bit(rc, cells[IsRepG2.first + row_state(state_row)], bit)) {
                        return decode_result::data_error;
                    }
                    if (bit == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            state_row = row_after_long_rep(state_row);
        }
        std::uint32_t len;
        if (!decode_length(rc, length_coder, pos_state, len)) {
            return decode_result::data_error;
        }
        if (is_match) {
            std::uint32_t distance;
            if (!decode_distance(rc, cells, len, distance)) {
                return decode_result::data_error;
            }
            if (distance == end_marker_distance) {
                break;
            }
            rep0 = distance + 1;
        }

        // The copy, byte by byte in ascending order: source and destination overlap
        // whenever the distance is below the length. A lone byte and a pair as the count
        // asks, then four bytes a round. The last copy may end at the output size: it is
        // cut to what is left and goes through the same rounds.
        if (rep0 > position) {
            return decode_result::data_error;
        }
        std::uint32_t count = len + match_len_min;
        std::uint8_t* to = output + position;
        const std::uint8_t* from = to - rep0;
        if (count > output_size - position) [[unlikely]] {
            count = output_size - position;
        }
        position += count;
        if (count & 1) {
            *to++ = *from++;
        }
        if (count & 2) {
            to[0] = from[0];
            to[1] = from[1];
            to += 2;
            from += 2;
        }
        for (count >>= 2; count != 0; --count) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = from[3];
            to += 4;
            from += 4;
        }
        previous_byte = to[-1];
    }

    // The final test: the last bit needed a byte that is not there.
    if (rc.range < range_top && rc.cursor >= rc.limit) {
        return decode_result::data_error;
    }
    return decode_result::success;
}

}  // namespace lzma
