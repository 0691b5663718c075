// The LZMA model: the layout of the probability table (one named group per question the
// decoder asks), the twelve states and their transitions, and the constants of the length
// and distance codes. Pure constants; the decoding loop in lzma_decode_core.hpp uses them.
#pragma once

#include <cstdint>

#include "startup/layout.hpp"

namespace lzma {

// The history states: the names spell the last symbols, oldest first.
namespace state {
constexpr std::uint32_t lit_lit = 0;
constexpr std::uint32_t match_lit_lit = 1;
constexpr std::uint32_t rep_lit_lit = 2;
constexpr std::uint32_t short_rep_lit_lit = 3;
constexpr std::uint32_t match_lit = 4;
constexpr std::uint32_t rep_lit = 5;
constexpr std::uint32_t short_rep_lit = 6;
constexpr std::uint32_t lit_match = 7;
constexpr std::uint32_t lit_long_rep = 8;
constexpr std::uint32_t lit_short_rep = 9;
constexpr std::uint32_t non_lit_match = 10;
constexpr std::uint32_t non_lit_rep = 11;
constexpr std::uint32_t count = 12;
constexpr std::uint32_t literal_states = 7;  // states 0..6 follow a literal
}  // namespace state

constexpr bool is_literal_state(std::uint32_t s) { return s < state::literal_states; }
constexpr std::uint32_t after_literal(std::uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
constexpr std::uint32_t after_match(std::uint32_t s) { return is_literal_state(s) ? state::lit_match : state::non_lit_match; }
constexpr std::uint32_t after_long_rep(std::uint32_t s) { return is_literal_state(s) ? state::lit_long_rep : state::non_lit_rep; }
constexpr std::uint32_t after_short_rep(std::uint32_t s) { return is_literal_state(s) ? state::lit_short_rep : state::non_lit_rep; }

static_assert(after_literal(state::short_rep_lit_lit) == state::lit_lit);
static_assert(after_literal(state::match_lit) == state::match_lit_lit);
static_assert(after_literal(state::lit_short_rep) == state::short_rep_lit);
static_assert(after_literal(state::non_lit_match) == state::match_lit);
static_assert(after_literal(state::non_lit_rep) == state::rep_lit);

// Position states: the table always has room for the 16 that pb = 4 gives.
constexpr std::uint32_t pos_bits_max = 4;
constexpr std::uint32_t pos_states_max = 1u << pos_bits_max;

// The decoding loop keeps a state as its row: the state times pos_states_max, the index of
// its first IsMatch and IsRep0Long cell less the group's first. The transitions on rows:
constexpr std::uint32_t row(std::uint32_t s) { return s << pos_bits_max; }
constexpr std::uint32_t row_state(std::uint32_t r) { return r >> pos_bits_max; }
constexpr bool is_literal_row(std::uint32_t r) { return r < row(state::literal_states); }
constexpr std::uint32_t row_after_literal(std::uint32_t r) {
    return r < row(4) ? 0 : r < row(10) ? r - row(3) : r - row(6);
}
constexpr std::uint32_t row_after_match(std::uint32_t r) { return row(after_match(row_state(r))); }
constexpr std::uint32_t row_after_long_rep(std::uint32_t r) { return row(after_long_rep(row_state(r))); }
constexpr std::uint32_t row_after_short_rep(std::uint32_t r) { return row(after_short_rep(row_state(r))); }

constexpr bool rows_follow_states() {
    for (std::uint32_t s = 0; s < state::count; ++s) {
        if (is_literal_row(row(s)) != is_literal_state(s) || row_after_literal(row(s)) != row(after_literal(s)) ||
            row_state(row(s)) != s) {
            return false;
        }
    }
    return true;
}
static_assert(rows_follow_states());

// Length code: a choice, a second choice, low and mid trees per posState, one high tree.
constexpr std::uint32_t match_len_min = 2;
constexpr std::uint32_t len_low_bits = 3;
constexpr std::uint32_t len_mid_bits = 3;
constexpr std::uint32_t len_high_bits = 8;
constexpr std::uint32_t len_low_symbols = 1u << len_low_bits;
constexpr std::uint32_t len_mid_symbols = 1u << len_mid_bits;
constexpr std::uint32_t len_high_symbols = 1u << len_high_bits;
constexpr std::uint32_t match_len_max = match_len_min + len_low_symbols + len_mid_symbols + len_high_symbols - 1;
static_assert(match_len_max == 273);

namespace len_coder {
constexpr std::uint32_t choice = 0;
constexpr std::uint32_t choice2 = choice + 1;
constexpr std::uint32_t low = choice2 + 1;  // + posState << len_low_bits
constexpr std::uint32_t mid = low + (pos_states_max << len_low_bits);  // + posState << len_mid_bits
constexpr std::uint32_t high = mid + (pos_states_max << len_mid_bits);
constexpr std::uint32_t size = high + len_high_symbols;
static_assert(size == 514);
}  // namespace len_coder

// Distance code: the slot tree per length state, the low bits of slots 4..13 from the
// special trees, those of slots 14..63 as direct bits and a 4-bit align tree.
constexpr std::uint32_t len_states = 4;
constexpr std::uint32_t pos_slot_bits = 6;
constexpr std::uint32_t start_pos_model_slot = 4;  // first slot with low bits
constexpr std::uint32_t end_pos_model_slot = 14;   // first slot with direct bits
constexpr std::uint32_t full_distances = 1u << (end_pos_model_slot >> 1);
constexpr std::uint32_t align_bits = 4;

// Literal coder: the plain tree at 1..0xFF, the matched trees at 0x100 + 0x100 * match bit.
constexpr std::uint32_t literal_matched = 0x100;
constexpr std::uint32_t literal_coder_cells = 3 * literal_matched;

// The probability table, one group after the other without gaps.
struct group {
    std::uint32_t first;  // index of the group's first cell
    std::uint32_t size;   // cells
};
constexpr group after(group previous, std::uint32_t size) { return {previous.first + previous.size, size}; }

constexpr group IsMatch{0, state::count << pos_bits_max};
constexpr group IsRep = after(IsMatch, state::count);
constexpr group IsRepG0 = after(IsRep, state::count);
constexpr group IsRepG1 = after(IsRepG0, state::count);
constexpr group IsRepG2 = after(IsRepG1, state::count);
constexpr group IsRep0Long = after(IsRepG2, state::count << pos_bits_max);
constexpr group PosSlot = after(IsRep0Long, len_states << pos_slot_bits);
constexpr group SpecPos = after(PosSlot, full_distances - end_pos_model_slot);
constexpr group Align = after(SpecPos, 1u << align_bits);
constexpr group LenCoder = after(Align, len_coder::size);
constexpr group RepLenCoder = after(LenCoder, len_coder::size);
// One literal coder; 1 << (lc + lp) of them follow each other.
constexpr group Literal = after(RepLenCoder, literal_coder_cells);

static_assert(IsRep0Long.first == 240 && PosSlot.first == 432 && SpecPos.first == 688);
static_assert(Align.first == 802 && LenCoder.first == 818 && RepLenCoder.first == 1332);
static_assert(Literal.first == 1846);
static_assert(Literal.first == layout::fixed_cells && Literal.size == layout::literal_coder_cells);

constexpr std::uint32_t cell_count(std::uint32_t lc, std::uint32_t lp) {
    return Literal.first + (Literal.size << (lc + lp));
}
static_assert(cell_count(1, 2) == 7990 && cell_count(8, 4) == 3147574);
static_assert(cell_count(1, 2) == layout::probability_cells(1, 2));

// The largest distance counted from 0 marks the end of the stream.
constexpr std::uint32_t end_marker_distance = 0xFFFFFFFF;

}  // namespace lzma
