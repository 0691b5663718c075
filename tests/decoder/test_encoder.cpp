// The test-only symbol encoder and its greedy parser.
#include "test_encoder.hpp"

#include <algorithm>
#include <stdexcept>

#include "loader/lzma_model.hpp"
#include "loader/range_decoder.hpp"

namespace test_encoder {

using namespace lzma;

// The cells start at one shared value and are sized by lc and lp alone, since pb only picks among
// position states inside fixed tables. A decoder has to start from the same table, because the
// coded bits make sense only while both sides adapt their cells in step.
symbol_encoder::symbol_encoder(properties props)
    : props_(props), cells_(cell_count(props.lc, props.lp), probability_init) {}

std::uint32_t symbol_encoder::decoder_reads() const {
    // The decoder reads lazily: the normalisation after the last bit waits for a next bit.
    return static_cast<std::uint32_t>(shifts_) + start_bytes - (last_range_ < range_top ? 1 : 0);
}

// Moves the top byte of low_ out, but holds it back while a later addition could still carry into
// it. cache_ is the oldest byte held, and cache_size_ counts it plus the 0xFF bytes waiting behind
// it. Example: cache_ 0x12, cache_size_ 2 and low_ 0x123456789 write 0x13 and 0x00, then cache_
// becomes 0x23 and low_ 0x45678900.
void symbol_encoder::shift_low() {
    // A top byte of 0xFF without a carry is the one case that must wait: a carry would turn it
    // into 0x00 and pass on to the byte before it.
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const auto carry = static_cast<std::uint8_t>(low_ >> 32);
        std::uint8_t pending = cache_;
        do {
            coded_.push_back(static_cast<std::uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
}

void symbol_encoder::normalize() {
    // Saved before the shift because a decoder that normalises lazily still has this range after
    // the same bit; decoder_reads() and decoder_range() rely on it.
    last_range_ = range_;
    while (range_ < range_top) {
        range_ <<= 8;
        shift_low();
        ++shifts_;
    }
}

// A cell holds the probability of a 0 bit. Zero keeps the lower part of the range, one takes the
// upper part by raising low_, and the cell then moves towards the bit seen. With a scale of 2048
// and a shift of 5, a cell at 1024 goes to 1056 after a 0 and to 992 after a 1. The bound must be
// taken before the cell changes, as the decoder does.
void symbol_encoder::encode_bit(std::uint32_t cell, std::uint32_t bit) {
    std::uint32_t& p = cells_.at(cell);
    const std::uint32_t bound = (range_ >> probability_bits) * p;
    if (bit == 0) {
        range_ = bound;
        p += (probability_one - p) >> move_bits;
    } else {
        low_ += bound;
        range_ -= bound;
        p -= p >> move_bits;
    }
    normalize();
}

// Codes bits at even odds, highest first, by halving the range; no cell is read or changed.
void symbol_encoder::encode_direct(std::uint32_t value, std::uint32_t bits) {
    while (bits-- != 0) {
        range_ >>= 1;
        if ((value >> bits) & 1) {
            low_ += range_;
        }
        normalize();
    }
}

// Highest bit first. m is a leading 1 followed by the bits coded so far, so each prefix has its
// own cell and base + 0 stays unused. Value 5 in 3 bits uses cells base + 1, base + 3 and base +
// 6.
void symbol_encoder::encode_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value) {
    std::uint32_t m = 1;
    while (bits-- != 0) {
        const std::uint32_t bit = (value >> bits) & 1;
        encode_bit(base + m, bit);
        m = (m << 1) | bit;
    }
}

// Same cell numbering as encode_tree, but lowest bit first: value 6 in 3 bits uses cells base + 1,
// base + 2 and base + 5.
void symbol_encoder::encode_reverse_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value) {
    std::uint32_t m = 1;
    for (std::uint32_t i = 0; i < bits; ++i) {
        const std::uint32_t bit = (value >> i) & 1;
        encode_bit(base + m, bit);
        m = (m << 1) | bit;
    }
}

void symbol_encoder::encode_length(std::uint32_t coder, std::uint32_t length) {
    if (length < match_len_min || length > match_len_max) {
        throw std::invalid_argument("match length out of 2..273");
    }
    // Callers must code the length before copy() moves position_, since the low and mid trees are
    // chosen by where the symbol starts.
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    std::uint32_t len = length - match_len_min;
    if (len < len_low_symbols) {
        encode_bit(coder + len_coder::choice, 0);
        encode_tree(coder + len_coder::low + (pos_state << len_low_bits), len_low_bits, len);
        return;
    }
    encode_bit(coder + len_coder::choice, 1);
    // Each range is coded from its own zero. With 8 low and 8 mid symbols, length 20 becomes 18,
    // then 10, then 2 in the high tree, which all position states share.
    len -= len_low_symbols;
    if (len < len_mid_symbols) {
        encode_bit(coder + len_coder::choice2, 0);
        encode_tree(coder + len_coder::mid + (pos_state << len_mid_bits), len_mid_bits, len);
        return;
    }
    encode_bit(coder + len_coder::choice2, 1);
    encode_tree(coder + len_coder::high, len_high_bits, len - len_mid_symbols);
}

// Takes a distance counted from 0, one less than match() is given. The length only selects the
// slot tree, with all longer lengths sharing the last one.
void symbol_encoder::encode_distance(std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t len = std::min(length - match_len_min, len_states - 1);
    std::uint32_t slot = distance;
    if (distance >= start_pos_model_slot) {
        std::uint32_t top_bit = 31;
        while (((distance >> top_bit) & 1) == 0) {
            --top_bit;
        }
        // The slot packs the top bit's place and the bit below it. Distance 100 (binary 1100100)
        // has top bit 6 and a 1 after it, so slot 13; that leaves 5 footer bits, base 96 and a
        // remainder of 4.
        slot = 2 * top_bit + ((distance >> (top_bit - 1)) & 1);
    }
    encode_tree(PosSlot.first + (len << pos_slot_bits), pos_slot_bits, slot);
    if (slot < start_pos_model_slot) {
        return;
    }
    const std::uint32_t footer_bits = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << footer_bits;
    const std::uint32_t reduced = distance - base;
    if (slot < end_pos_model_slot) {
        // The slots' trees lie end to end in one table. The extra -1 offsets the tree index
        // starting at 1, so the first cell used is SpecPos.first + base - slot.
        encode_reverse_tree(SpecPos.first + base - slot - 1, footer_bits, reduced);
        return;
    }
    // For large distances only the lowest bits are modelled. With 4 align bits, distance 1000 has
    // slot 19, base 768 and remainder 232: 14 goes out directly in 4 bits, then 8 through the
    // align tree.
    encode_direct(reduced >> align_bits, footer_bits - align_bits);
    encode_reverse_tree(Align.first, align_bits, reduced & ((1u << align_bits) - 1));
}

void symbol_encoder::copy(std::uint32_t distance, std::uint32_t length) {
    if (distance > position_) {
        position_ += length;  // the decoder stops here; nothing of it is written
        return;
    }
    // One byte at a time, because source and target may overlap: distance 1 with length 4 repeats
    // the last byte four times.
    for (std::uint32_t i = 0; i < length; ++i) {
        output_.push_back(output_[position_ - distance]);
        ++position_;
    }
}

void symbol_encoder::literal(std::uint8_t byte) {
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    encode_bit(IsMatch.first + (state_ << pos_bits_max) + pos_state, 0);
    const std::uint32_t previous = output_.empty() ? 0 : output_.back();
    // The context joins the low lp bits of the position with the high lc bits of the previous
    // byte, taken as 0 at the start. With lc 3, lp 0 and previous byte 0x61, k is 3.
    const std::uint32_t k =
        ((position_ & ((1u << props_.lp) - 1)) << props_.lc) + (previous >> (8 - props_.lc));
    const std::uint32_t coder = Literal.first + Literal.size * k;
    std::uint32_t symbol = 1;
    std::int32_t bit_index = 7;
    // After a match or rep, the byte at rep0 serves as a prediction, and its bits choose the cells
    // until the first bit that differs.
    if (!is_literal_state(state_)) {
        std::uint32_t match_byte = output_.at(position_ - reps_[0]);
        for (; bit_index >= 0; --bit_index) {
            const std::uint32_t match_bit = (match_byte >> 7) & 1;
            match_byte <<= 1;
            const std::uint32_t bit = (byte >> bit_index) & 1;
            encode_bit(coder + literal_matched + (match_bit << 8) + symbol, bit);
            symbol = (symbol << 1) | bit;
            if (bit != match_bit) {
                // The break skips the loop's own decrement, so the step is made here; otherwise
                // the plain loop below would code this bit twice.
                --bit_index;
                break;
            }
        }
    }
    for (; bit_index >= 0; --bit_index) {
        const std::uint32_t bit = (byte >> bit_index) & 1;
        encode_bit(coder + symbol, bit);
        symbol = (symbol << 1) | bit;
    }
    output_.push_back(byte);
    ++position_;
    state_ = after_literal(state_);
}

void symbol_encoder::match(std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    encode_bit(IsMatch.first + (state_ << pos_bits_max) + pos_state, 1);
    encode_bit(IsRep.first + state_, 0);
    encode_length(LenCoder.first, length);
    encode_distance(distance - 1, length);
    // Shifted from the oldest end so that no entry is overwritten before it is moved. The flags
    // above had to use the state from before this symbol.
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = distance;
    state_ = after_match(state_);
    copy(distance, length);
}

// Coded like a match, but with a reserved distance. It yields no bytes, so state_, reps_ and
// position_ stay as they are.
void symbol_encoder::end_marker(std::uint32_t length) {
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    encode_bit(IsMatch.first + (state_ << pos_bits_max) + pos_state, 1);
    encode_bit(IsRep.first + state_, 0);
    encode_length(LenCoder.first, length);
    encode_distance(end_marker_distance, length);
}

void symbol_encoder::short_rep() {
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    encode_bit(IsMatch.first + (state_ << pos_bits_max) + pos_state, 1);
    encode_bit(IsRep.first + state_, 1);
    encode_bit(IsRepG0.first + state_, 0);
    encode_bit(IsRep0Long.first + (state_ << pos_bits_max) + pos_state, 0);
    state_ = after_short_rep(state_);
    // At position 0 there is no earlier byte to repeat, so only the position advances.
    if (position_ != 0) {
        output_.push_back(output_[position_ - reps_[0]]);
    }
    ++position_;
}

void symbol_encoder::long_rep(std::uint32_t index, std::uint32_t length) {
    const std::uint32_t pos_state = position_ & ((1u << props_.pb) - 1);
    encode_bit(IsMatch.first + (state_ << pos_bits_max) + pos_state, 1);
    encode_bit(IsRep.first + state_, 1);
    const std::uint32_t distance = reps_[index];
    if (index == 0) {
        encode_bit(IsRepG0.first + state_, 0);
        encode_bit(IsRep0Long.first + (state_ << pos_bits_max) + pos_state, 1);
    } else {
        encode_bit(IsRepG0.first + state_, 1);
        encode_bit(IsRepG1.first + state_, index == 1 ? 0 : 1);
        if (index != 1) {
            encode_bit(IsRepG2.first + state_, index == 2 ? 0 : 1);
        }
        // Moves the chosen distance to the front and keeps the order of the others: index 2 turns
        // {a, b, c, d} into {c, a, b, d}. The distance itself is never coded.
        for (std::uint32_t i = index; i > 0; --i) {
            reps_[i] = reps_[i - 1];
        }
        reps_[0] = distance;
    }
    state_ = after_long_rep(state_);
    encode_length(RepLenCoder.first, length);
    copy(distance, length);
}

// Five shifts push out the held byte and the four bytes of low_. They are not added to shifts_, so
// decoder_reads() still speaks of the symbols alone.
std::vector<std::uint8_t> symbol_encoder::finish() {
    for (int i = 0; i < 5; ++i) {
        shift_low();
    }
    return coded_;
}

namespace {

// Needs distance between 1 and at. The earlier copy may run into the bytes being matched, as it
// does in a real copy: in "aaaa" at index 1, distance 1 gives 3.
std::uint32_t common_length(const std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t distance) {
    const std::size_t limit = std::min<std::size_t>(match_len_max, data.size() - at);
    std::uint32_t n = 0;
    while (n < limit && data[at + n] == data[at + n - distance]) {
        ++n;
    }
    return n;
}

}  // namespace

// At each position compares the four reps with up to 16 earlier places of equal hash, emits one
// symbol and moves on without looking ahead. head holds the newest position per hash and chain the
// one before it, with -1 as the end.
std::vector<std::uint8_t> encode_greedy(const std::vector<std::uint8_t>& data, properties props,
                                        bool end_marker, std::vector<std::uint32_t>* cells_after) {
    constexpr std::uint32_t hash_size = 1u << 16;
    constexpr std::uint32_t window = 1u << 18;
    constexpr int chain_depth = 16;
    symbol_encoder encoder(props);
    std::vector<std::int64_t> head(hash_size, -1);
    std::vector<std::int64_t> chain(data.size(), -1);
    auto hash_at = [&](std::size_t i) {
        return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2]) * 2654435761u >> 16;
    };
    auto insert = [&](std::size_t i) {
        if (i + 3 <= data.size()) {
            const std::uint32_t h = hash_at(i) & (hash_size - 1);
            chain[i] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };

    std::size_t i = 0;
    while (i < data.size()) {
        std::uint32_t rep_len = 0;
        std::uint32_t rep_index = 0;
        // Skipped at index 0, where even distance 1 would point before the data.
        for (std::uint32_t r = 0; r < 4 && i > 0; ++r) {
            const std::uint32_t n = common_length(data, i, encoder.rep(r));
            if (n > rep_len) {
                rep_len = n;
                rep_index = r;
            }
        }
        std::uint32_t match_len = 0;
        std::uint32_t match_distance = 0;
        if (i + 3 <= data.size()) {
            std::int64_t candidate = head[hash_at(i) & (hash_size - 1)];
            for (int depth = 0; depth < chain_depth && candidate >= 0 && i - candidate <= window; ++depth) {
                const auto distance = static_cast<std::uint32_t>(i - candidate);
                const std::uint32_t n = common_length(data, i, distance);
                // Strictly greater, so among equal lengths the nearest candidate, met first, wins.
                if (n > match_len) {
                    match_len = n;
                    match_distance = distance;
                }
                candidate = chain[candidate];
            }
        }

        std::uint32_t step = 1;
        // A rep carries no distance, so it is preferred even when one byte shorter: rep 5 beats
        // match 6 but loses to match 7.
        if (rep_len >= match_len_min && rep_len + 1 >= match_len) {
            encoder.long_rep(rep_index, rep_len);
            step = rep_len;
        } else if (match_len >= 3) {
            encoder.match(match_distance, match_len);
            step = match_len;
        } else if (i > 0 && data[i] == data[i - encoder.rep(0)]) {
            encoder.short_rep();
        } else {
            encoder.literal(data[i]);
        }
        // Positions inside a match are indexed too, so later matches can start there. Doing this
        // after the search keeps a position from finding itself at distance 0.
        for (std::uint32_t k = 0; k < step; ++k) {
            insert(i + k);
        }
        i += step;
    }
    if (end_marker) {
        encoder.end_marker();
    }
    if (encoder.output() != data) {
        throw std::logic_error("the greedy parser's symbols do not give its input");
    }
    if (cells_after != nullptr) {
        *cells_after = encoder.cells();
    }
    return encoder.finish();
}

}  // namespace test_encoder
