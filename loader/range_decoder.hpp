// Range decoder of the LZMA format: its four values and the verbs the decoding loop is
// built from (start, normalize, bit, bit tree, reverse bit tree, direct bits). Every verb
// is inline over a range_decoder that lives in the caller's locals, so that range, code
// and the cursor stay in registers and decoding calls no other routine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzma {

constexpr std::uint32_t probability_bits = 11;
constexpr std::uint32_t probability_one = 1u << probability_bits;  // a cell's 100 %
constexpr std::uint32_t probability_init = probability_one / 2;    // every cell starts at 1/2
constexpr std::uint32_t move_bits = 5;                             // adaptation speed of a cell
constexpr std::uint32_t range_top = 1u << 24;                      // normalize below this range
constexpr std::uint32_t start_bytes = 5;                           // bytes the start shifts in
static_assert(probability_init == 1024);

// A cell's adaptation after a decoded 0, p + ((2048 - p) >> 5), as p - ((p - 2017) >> 5)
// with an arithmetic shift: the same value for every p (with x = 2048 - p, the floor of
// (31 - x) / 32 is minus the floor of x / 32), but one instruction shorter on x86-64 and
// with no 2048 to keep in a register on MIPS. After a 1 the cell becomes p - (p >> 5).
[[gnu::always_inline]] constexpr std::uint32_t adapt_after_zero(std::uint32_t p) {
    constexpr std::int32_t offset = probability_one - ((1u << move_bits) - 1);
    return p - static_cast<std::uint32_t>((static_cast<std::int32_t>(p) - offset) >> move_bits);
}
[[gnu::always_inline]] constexpr std::uint32_t adapt_after_one(std::uint32_t p) { return p - (p >> move_bits); }

constexpr bool adaptation_matches_definition() {
    for (std::uint32_t p = 0; p <= probability_one; ++p) {
        if (adapt_after_zero(p) != p + ((probability_one - p) >> move_bits)) {
            return false;
        }
    }
    return true;
}
static_assert(adaptation_matches_definition());

struct range_decoder {
    const std::uint8_t* cursor;  // next unread byte
    const std::uint8_t* limit;   // just past the last byte
    std::uint32_t range;
    std::uint32_t code;
};

// The verbs return false when they need a byte and the input is used up; the caller then
// ends decoding with a data error. A cursor at or past the limit counts as used up.

[[nodiscard, gnu::always_inline]] inline bool rc_start(range_decoder& rc, const std::uint8_t* input,
                                                       std::uint32_t input_count) {
    rc.cursor = input;
    rc.limit = input + input_count;
    rc.code = 0;
    // The first byte is shifted out of the 32-bit code again: its value never matters.
    // Once a stream: kept a loop, 48 bytes shorter than unrolled.
#pragma GCC unroll 1
    for (std::uint32_t i = 0; i < start_bytes; ++i) {
        if (rc.cursor >= rc.limit) {
            return false;
        }
        rc.code = (rc.code << 8) | *rc.cursor++;
    }
    rc.range = 0xFFFFFFFF;
    return true;
}

// One byte at most: neither a bit nor a direct bit takes the range below 1 << 16.
// Out of line: one bit in eight or so needs a byte; with the shifts scheduled into every
// bit's path instead, a bit cost the MIPS build two instructions more.
[[nodiscard, gnu::always_inline]] inline bool rc_normalize(range_decoder& rc) {
    if (rc.range < range_top) [[unlikely]] {
        if (rc.cursor >= rc.limit) [[unlikely]] {
            return false;
        }
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.cursor++;
    }
    return true;
}

// Decodes one bit with `cell` and adapts the cell towards it. The product fits 32 bits:
// range >> 11 is below 1 << 21 and a cell never leaves 31..2017.
[[nodiscard, gnu::always_inline]] inline bool rc_bit(range_decoder& rc, std::uint32_t& cell,
                                                     std::uint32_t& bit) {
    if (!rc_normalize(rc)) {
        return false;
    }
    const std::uint32_t p = cell;
    const std::uint32_t bound = (rc.range >> probability_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        cell = adapt_after_zero(p);
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        cell = adapt_after_one(p);
        bit = 1;
    }
    return true;
}

// The walks keep a tree index in units of index_unit. On MIPS that is the byte offset of
// the cell (index * 4): its address is then one addition, not a shift and an addition.
// Elsewhere it is the index itself, which x86-64's scaled addressing takes as it is (the
// byte offset cost the host two instructions a bit there).
constexpr std::uint32_t cell_bytes = sizeof(std::uint32_t);
#if defined(__mips__)
constexpr std::uint32_t index_unit = cell_bytes;
#else
constexpr std::uint32_t index_unit = 1;
#endif

// A machine word: on x86-64 a 64-bit index addresses a cell with no zero-extension first.
using tree_index = std::size_t;

[[gnu::always_inline]] inline std::uint32_t& cell_at(std::uint32_t* tree, tree_index at) {
    if constexpr (index_unit == 1) {
        return tree[at];
    } else {
        return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(tree) + at);
    }
}

// Decodes one bit with the cell at tree index `at` and shifts the bit into the index. The
// bit itself never leaves the two branches, each of which shifts its own constant in: kept
// in a variable and or-ed in after the join, it cost the MIPS build five instructions a bit.
[[nodiscard, gnu::always_inline]] inline bool rc_tree_step_at(range_decoder& rc, std::uint32_t* tree,
                                                              tree_index& offset) {
    if (!rc_normalize(rc)) {
        return false;
    }
    std::uint32_t& cell = cell_at(tree, offset);
    const std::uint32_t p = cell;
    const std::uint32_t bound = (rc.range >> probability_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        cell = adapt_after_zero(p);
        offset <<= 1;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        cell = adapt_after_one(p);
        offset = (offset << 1) + index_unit;
    }
    return true;
}

// `bits` bits through the tree whose index 1 is tree[1], most significant bit first.
// The walk ends on the symbol, not on a counter, and keeps it in index units.
[[nodiscard, gnu::always_inline]] inline bool rc_bit_tree(range_decoder& rc, std::uint32_t* tree,
                                                          std::uint32_t bits, std::uint32_t& value) {
    // Two steps a round, an odd count's first step alone (bits is a constant at each use).
    tree_index at = index_unit;
    if ((bits & 1) != 0 && !rc_tree_step_at(rc, tree, at)) {
        return false;
    }
    while (at < (index_unit << bits)) {
        if (!rc_tree_step_at(rc, tree, at) || !rc_tree_step_at(rc, tree, at)) {
            return false;
        }
    }
    value = static_cast<std::uint32_t>(at / index_unit) - (1u << bits);
    return true;
}

// `bits` bits through the tree whose index 1 is tree[1], least significant bit first.
// A decoded 1 adds the bit's weight in its own branch.
[[nodiscard, gnu::always_inline]] inline bool rc_reverse_bit_tree(range_decoder& rc, std::uint32_t* tree,
                                                                  std::uint32_t bits, std::uint32_t& value) {
    // The tree index in index units, as in rc_tree_step_at.
    tree_index at = index_unit;
    std::uint32_t result = 0;
    for (std::uint32_t weight = 1; weight < (1u << bits); weight <<= 1) {
        if (!rc_normalize(rc)) {
            return false;
        }
        std::uint32_t& cell = cell_at(tree, at);
        const std::uint32_t p = cell;
        const std::uint32_t bound = (rc.range >> probability_bits) * p;
        if (rc.code < bound) {
            rc.range = bound;
            cell = adapt_after_zero(p);
            at <<= 1;
        } else {
            rc.range -= bound;
            rc.code -= bound;
            cell = adapt_after_one(p);
            at = (at << 1) + index_unit;
            result += weight;
        }
    }
    value = result;
    return true;
}

// `count` bits of even odds shifted into `value` at its low end, most significant first.
[[nodiscard, gnu::always_inline]] inline bool rc_direct_bits(range_decoder& rc, std::uint32_t count,
                                                             std::uint32_t& value) {
    std::uint32_t v = value;
    do {
        if (!rc_normalize(rc)) {
            return false;
        }
        // Without a branch: the bit is a coin toss, so a branch would miss half the time
        // (1.1 million misses on the benchmark corpus; throughput ratio to liblzma 1.02
        // with the branch, 1.035 without). code < range before the halving, so
        // code - range wraps (top bit set) exactly when the bit is 0. A select rather than
        // a mask, counting down: the MIPS loop went from 15 to 11 instructions a bit.
        rc.range >>= 1;
#if defined(__x86_64__)
        // GCC turns the select back into a branch for x86-64 (1.1 million misses on the
        // mips corpus), and a mask costs 13 instructions a bit. Here the subtraction's
        // borrow is the 0 bit: cmovae keeps code - range for a 1, sbb makes the borrow
        // 0 or -1, and v takes 2v + 1 + that. 10 instructions a bit.
        std::uint32_t rest = rc.code;
        std::uint32_t zero_mask;
        asm("sub %[range], %[rest]\n\t"
            "cmovae %[rest], %[code]\n\t"
            "sbb %[mask], %[mask]"
            : [rest] "+&r"(rest), [code] "+r"(rc.code), [mask] "=r"(zero_mask)
            : [range] "r"(rc.range)
            : "cc");
        v = (v << 1) + 1 + zero_mask;
#else
        const std::uint32_t rest = rc.code - rc.range;
        const std::uint32_t zero = rest >> 31;
        rc.code = zero != 0 ? rc.code : rest;
        v = (v << 1) + 1 - zero;
#endif
    } while (--count != 0);
    value = v;
    return true;
}

}  // namespace lzma
