// Range decoder of the LZMA format: its four values and the verbs the decoding loop is
// built from (start, normalize, bit, bit tree, reverse bit tree, direct bits). Every verb
// is inline over a range_decoder that lives in the caller's locals, so that range, code
// and the cursor stay in registers and decoding calls no other routine.
#pragma once

#include <cstdint>

namespace lzma {

constexpr std::uint32_t probability_bits = 11;
constexpr std::uint32_t probability_one = 1u << probability_bits;  // a cell's 100 %
constexpr std::uint32_t probability_init = probability_one / 2;    // every cell starts at 1/2
constexpr std::uint32_t move_bits = 5;                             // adaptation speed of a cell
constexpr std::uint32_t range_top = 1u << 24;                      // normalize below this range
constexpr std::uint32_t start_bytes = 5;                           // bytes the start shifts in
static_assert(probability_init == 1024);

// A cell's adaptation after a decoded 0, p + ((2048 - p) >> 5), computed as
// p - ((p - 2017) >> 5) with an arithmetic shift: the same value for every p (with
// x = 2048 - p, the floor of (31 - x) / 32 is minus the floor of x / 32), and no 2048 to
// keep in a register. After a 1 the cell becomes p - (p >> 5).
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
    // Run once a stream, so kept a loop rather than unrolled (shorter code).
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

// Reads one byte at most: neither a bit nor a direct bit takes the range below 1 << 16.
// Marked unlikely (about one bit in eight needs a byte), so that the compiler keeps the
// shifts off the common path of every bit.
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

// Tree walks keep their tree index as the byte offset of its cell from the tree's base,
// index * cell_bytes: a cell's address is then one addition, not a shift and an addition.
// A step shifts the offset as it would shift the index and adds cell_bytes for a 1.
constexpr std::uint32_t cell_bytes = sizeof(std::uint32_t);

[[gnu::always_inline]] constexpr std::uint32_t offset_of(std::uint32_t index) { return index * cell_bytes; }
[[gnu::always_inline]] constexpr std::uint32_t index_of(std::uint32_t offset) { return offset / cell_bytes; }

[[gnu::always_inline]] inline std::uint32_t& cell_at(std::uint32_t* tree, std::uint32_t offset) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(tree) + offset);
}

// Decodes one bit with the cell at `offset` and shifts the bit into the offset. The bit
// itself never leaves the two branches, each of which shifts its own constant in, so no
// bit value is kept to be or-ed in after the join.
[[nodiscard, gnu::always_inline]] inline bool rc_tree_step(range_decoder& rc, std::uint32_t* tree,
                                                           std::uint32_t& offset) {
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
        offset = (offset << 1) + cell_bytes;
    }
    return true;
}

// `bits` bits through the tree whose index 1 is tree[1], most significant bit first.
// The walk ends on the offset reaching that of index 1 << bits, not on a counter.
[[nodiscard, gnu::always_inline]] inline bool rc_bit_tree(range_decoder& rc, std::uint32_t* tree,
                                                          std::uint32_t bits, std::uint32_t& value) {
    // Two steps a round, an odd count's first step alone (bits is a constant at each use).
    std::uint32_t offset = offset_of(1);
    if ((bits & 1) != 0 && !rc_tree_step(rc, tree, offset)) {
        return false;
    }
    while (offset < offset_of(1u << bits)) {
        if (!rc_tree_step(rc, tree, offset) || !rc_tree_step(rc, tree, offset)) {
            return false;
        }
    }
    value = index_of(offset) - (1u << bits);
    return true;
}

// `bits` bits through the tree whose index 1 is tree[1], least significant bit first.
// A decoded 1 adds the bit's weight in its own branch.
[[nodiscard, gnu::always_inline]] inline bool rc_reverse_bit_tree(range_decoder& rc, std::uint32_t* tree,
                                                                  std::uint32_t bits, std::uint32_t& value) {
    std::uint32_t offset = offset_of(1);
    std::uint32_t result = 0;
    for (std::uint32_t weight = 1; weight < (1u << bits); weight <<= 1) {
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
            offset = (offset << 1) + cell_bytes;
            result += weight;
        }
    }
    value = result;
    return true;
}

// `count` bits of even odds shifted into `value` at its low end, most significant first.
// A bit is 1 when code >= range after the halving, and code then drops by the range. The
// test is the full comparison, right for any code: corrupt data can leave code at or
// above the range (a direct bit at an odd range can leave them equal).
[[nodiscard, gnu::always_inline]] inline bool rc_direct_bits(range_decoder& rc, std::uint32_t count,
                                                             std::uint32_t& value) {
    std::uint32_t v = value;
    do {
        if (!rc_normalize(rc)) {
            return false;
        }
        rc.range >>= 1;
        v <<= 1;
        if (rc.code >= rc.range) {
            rc.code -= rc.range;
            v += 1;
        }
    } while (--count != 0);
    value = v;
    return true;
}

}  // namespace lzma
