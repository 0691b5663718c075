// Test-only LZMA encoder that emits chosen symbols (literal, match, short rep, long rep,
// end marker) through a range encoder with the decoder's model: the same cells, state
// machine and codes. It also keeps the bytes a decoder must produce and its own copy of
// the probability table, which a decoder that took the same cells ends up with too.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace test_encoder {

struct properties {
    std::uint32_t lc;
    std::uint32_t lp;
    std::uint32_t pb;
};
// How a test's parameter shows in its listing.
inline void PrintTo(const properties& p, std::ostream* out) {
    *out << "lc " << p.lc << ", lp " << p.lp << ", pb " << p.pb;
}

class symbol_encoder {
public:
    explicit symbol_encoder(properties props);

    // Distances count from 1 (1 is the byte written last); lengths are 2..273. A distance
    // beyond the bytes written, or a short rep at position 0, is encoded all the same: the
    // decoder must refuse it.
    void literal(std::uint8_t byte);
    void match(std::uint32_t distance, std::uint32_t length);
    void short_rep();
    void long_rep(std::uint32_t index, std::uint32_t length);  // index 0..3: rep0..rep3
    void end_marker(std::uint32_t length = 2);

    // Flushes the range encoder and returns the coded data (what follows a 13-byte header).
    std::vector<std::uint8_t> finish();

    // The bytes that decoding the symbols so far must give.
    const std::vector<std::uint8_t>& output() const { return output_; }
    // The table after the symbols so far: cell_count(lc, lp) cells.
    const std::vector<std::uint32_t>& cells() const { return cells_; }
    std::uint32_t rep(std::uint32_t index) const { return reps_[index]; }
    std::uint32_t position() const { return position_; }

    // The number of coded bytes a decoder has read once it has decoded every symbol so far,
    // and its range then: the range encoder's range before its last normalisation.
    std::uint32_t decoder_reads() const;
    std::uint32_t decoder_range() const { return last_range_; }

private:
    void encode_bit(std::uint32_t cell, std::uint32_t bit);
    void encode_direct(std::uint32_t value, std::uint32_t bits);
    void encode_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value);
    void encode_reverse_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value);
    void encode_length(std::uint32_t coder, std::uint32_t length);
    void encode_distance(std::uint32_t distance_from_0, std::uint32_t length);
    void normalize();
    void shift_low();
    void copy(std::uint32_t distance, std::uint32_t length);

    properties props_;
    std::vector<std::uint32_t> cells_;
    std::vector<std::uint8_t> coded_;
    std::vector<std::uint8_t> output_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint32_t last_range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    std::uint64_t shifts_ = 0;  // normalisations while encoding symbols (the flush not counted)
    std::uint32_t state_ = 0;
    std::uint32_t reps_[4] = {1, 1, 1, 1};
    std::uint32_t position_ = 0;
};

// Encodes `data` with a small greedy parser (long reps, matches, short reps, literals) so
// that the whole symbol set shows up; ends with the end marker when asked.
std::vector<std::uint8_t> encode_greedy(const std::vector<std::uint8_t>& data, properties props,
                                        bool end_marker, std::vector<std::uint32_t>* cells_after = nullptr);

}  // namespace test_encoder
