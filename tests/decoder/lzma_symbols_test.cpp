// lzma_decode on chosen symbols from the test encoder: the end marker, the cut at the
// output size, the distance test, short and long reps at the start, the seams of the
// distance and length codes, and which cells a matched literal takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/lzma_model.hpp"
#include "loader/range_decoder.hpp"
#include "lzma_fixtures.hpp"
#include "test_encoder.hpp"

namespace {

using fixtures::bytes;
using test_encoder::properties;
using test_encoder::symbol_encoder;

// No hand-picked literal below has this value, so a stray write cannot pass for an untouched byte.
constexpr std::uint8_t fill = 0x3C;

// The output area as it should look when decoding stops early: the bytes written, then untouched
// fill. A size below that of the data would cut them, so callers pass at least the data's size.
bytes with_fill(bytes data, std::size_t size) {
    data.resize(size, fill);
    return data;
}

// Finishes the encoder, so all symbols must be in before the call. The encoder comes by reference
// because tests compare its output and cells with the run afterwards.
fixtures::decode_run decode(symbol_encoder& encoder, properties props, std::uint32_t output_size) {
    const bytes coded = encoder.finish();
    return fixtures::run_decoder(coded, props, output_size, fill);
}

// From a single literal coder and position state (0, 0, 0) up to the largest value of each
// property (8, 4, 4).
const properties some_props[] = {{3, 0, 2}, {0, 0, 0}, {1, 2, 2}, {8, 4, 4}, {0, 4, 4}};

std::string props_name(const testing::TestParamInfo<properties>& info) {
    return "lclppb_" + std::to_string(info.param.lc) + "_" + std::to_string(info.param.lp) + "_" +
           std::to_string(info.param.pb);
}

class Symbols : public testing::TestWithParam<properties> {};

TEST_P(Symbols, EndMarkerBeforeTheOutputSizeEndsDecoding) {
    // The marker is coded as a match and so carries a length, which must not matter: both the
    // shortest and the longest are tried.
    for (const std::uint32_t marker_length : {2u, 273u}) {
        symbol_encoder encoder(GetParam());
        for (std::uint8_t b = 0; b < 12; ++b) {
            encoder.literal(static_cast<std::uint8_t>('a' + b));
        }
        // From position 12 this copies from index 5, 'f'. The seven bytes up to 'l' run out before
        // the length does, so the copy goes on with its own output: f to l, then f, g, h.
        encoder.match(7, 10);
        encoder.end_marker(marker_length);
        const bytes coded = encoder.finish();
        const bytes expected = with_fill(bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                               'l', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'f', 'g', 'h'},
                                         100);
        ASSERT_EQ(encoder.output(), bytes(expected.begin(), expected.begin() + 22));

        // The limit right behind the last byte that the decoder needs.
        const auto run = fixtures::run_decoder(coded, encoder.decoder_reads(), GetParam(), 100, fill);
        EXPECT_EQ(run.result, decode_result::success) << marker_length;
        EXPECT_EQ(run.output, expected) << marker_length;
        EXPECT_EQ(run.cells, encoder.cells());

        // The output size of 100 is not reached, so only the complete marker can end this stream.
        // One byte less has to fail even though the 22 bytes of data come before the marker.
        const auto short_run =
            fixtures::run_decoder(coded, encoder.decoder_reads() - 1, GetParam(), 100, fill);
        EXPECT_EQ(short_run.result, decode_result::data_error) << marker_length;
    }
}

TEST_P(Symbols, MatchIsCutAtTheOutputSize) {
    // After one literal, 273 would run 174 bytes past the output size of 100, while 99 ends
    // exactly on it.
    for (const std::uint32_t length : {273u, 99u}) {
        symbol_encoder encoder(GetParam());
        encoder.literal(0x61);
        encoder.match(1, length);
        // Coded data behind the cut: a decoder that went on after filling the output would write
        // these.
        encoder.literal(0x10);
        encoder.literal(0x11);
        encoder.literal(0x12);
        const auto run = decode(encoder, GetParam(), 100);
        EXPECT_EQ(run.result, decode_result::success) << length;
        EXPECT_EQ(run.output, bytes(100, 0x61)) << length;
        EXPECT_TRUE(run.output_guard_intact);
    }
}

TEST_P(Symbols, DistanceEqualToTheBytesWrittenCopiesFromTheFirst) {
    symbol_encoder encoder(GetParam());
    encoder.literal(0x61);
    encoder.literal(0x62);
    encoder.literal(0x63);
    // Distance 3 is the largest allowed after three bytes. The length exceeds it, so the last two
    // bytes copied are ones this match has just written.
    encoder.match(3, 5);
    const auto run = decode(encoder, GetParam(), 8);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, (bytes{0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62}));
}

TEST_P(Symbols, DistanceBeyondTheBytesWrittenIsADataError) {
    symbol_encoder encoder(GetParam());
    encoder.literal(0x61);
    encoder.literal(0x62);
    encoder.literal(0x63);
    // One more than the bytes written, so the source would start before the output. The match must
    // fail before it writes its first byte.
    encoder.match(4, 5);
    const auto run = decode(encoder, GetParam(), 8);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_EQ(run.output, with_fill({0x61, 0x62, 0x63}, 8));
}

TEST_P(Symbols, ShortRepAtPositionZeroIsADataError) {
    symbol_encoder encoder(GetParam());
    // The rep distances start at 1, and with nothing written even that reaches before the output.
    encoder.short_rep();
    const auto run = decode(encoder, GetParam(), 4);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_EQ(run.output, with_fill({}, 4));
}

TEST_P(Symbols, ShortRepRepeatsTheLastByte) {
    symbol_encoder encoder(GetParam());
    encoder.literal(0x7E);
    // No match has set a distance yet, so both short reps use the starting distance of 1.
    encoder.short_rep();
    encoder.short_rep();
    const auto run = decode(encoder, GetParam(), 3);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, (bytes{0x7E, 0x7E, 0x7E}));
}

TEST_P(Symbols, ShortRepReachingTheOutputSizeEndsDecoding) {
    symbol_encoder encoder(GetParam());
    encoder.literal(0x01);
    encoder.short_rep();
    // Here the output size is reached by a short rep, not by a literal or the copy of a match.
    const auto run = decode(encoder, GetParam(), 2);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, (bytes{0x01, 0x01}));
    EXPECT_EQ(run.cells, encoder.cells());
}

TEST_P(Symbols, LongRepAsTheFirstSymbolIsADataError) {
    // All four rep distances start at 1, so each index has to fail the distance test while the
    // output is empty.
    for (std::uint32_t index = 0; index < 4; ++index) {
        symbol_encoder encoder(GetParam());
        encoder.long_rep(index, 2);
        const auto run = decode(encoder, GetParam(), 4);
        EXPECT_EQ(run.result, decode_result::data_error) << "rep" << index;
        EXPECT_EQ(run.output, with_fill({}, 4)) << "rep" << index;
    }
}

// Literals, then matches at each distance around the seams of the distance code, one
// for each length state.
TEST_P(Symbols, DistancesAtTheSeamsOfTheDistanceCode) {
    // Distances 1 to 4 are given by the slot alone and 5 is the first with an extra bit. Up to 128
    // the extra bits have cells of their own; from 129 on, direct bits and the four align bits
    // take over.
    const std::uint32_t distances[] = {1,   2,   3,    4,    5,     6,     7,      8,      9,     12,
                                       13,  16,  17,   24,   25,    32,    33,     128,    129,   130,
                                       256, 257, 4096, 4097, 65536, 65537, 131072, 131073, 131075};
    const bytes noise = fixtures::make_data(fixtures::data_kind::random, 131075 + 3);
    for (const std::uint32_t distance : distances) {
        symbol_encoder encoder(GetParam());
        // Three literals more than the distance: a distance read up to three too large still falls
        // inside the output and shows up as wrong bytes in the noise.
        for (std::uint32_t i = 0; i < distance + 3; ++i) {
            encoder.literal(noise[i]);
        }
        // The length state is the smaller of length - 2 and 3, so these give 0, 1, 2 and 3; 273
        // stands for every length from 5 up.
        for (const std::uint32_t length : {2u, 3u, 4u, 273u}) {
            encoder.match(distance, length);
            encoder.literal(0x55);
        }
        const auto run = decode(encoder, GetParam(), encoder.position());
        ASSERT_EQ(run.result, decode_result::success) << distance;
        ASSERT_EQ(run.output, encoder.output()) << distance;
        ASSERT_EQ(run.cells, encoder.cells()) << distance;
    }
}

// Four distinct distances, then matches and long reps with every length at a seam.
TEST_P(Symbols, LengthsAtTheSeamsOfTheLengthCode) {
    // Three coders share the lengths: 2 to 9, 10 to 17 and 18 to 273. The seams are therefore 9/10
    // and 17/18.
    const std::uint32_t lengths[] = {2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 100, 272, 273};
    symbol_encoder encoder(GetParam());
    const bytes noise = fixtures::make_data(fixtures::data_kind::random, 64);
    // 64 literals come first so that distance 40 is valid from the first round.
    for (const std::uint8_t b : noise) {
        encoder.literal(b);
    }
    for (const std::uint32_t length : lengths) {
        encoder.match(40, length);
        encoder.match(13, length);
        encoder.match(5, length);
        // The last match is the first rep, so the reps are now 29, 5, 13, 40. Each long rep moves
        // its distance to the front, yet indices 0 to 3 in turn still use 29, 5, 13 and 40, each
        // once.
        encoder.match(29, length);
        for (std::uint32_t index = 0; index < 4; ++index) {
            encoder.long_rep(index, length);
            encoder.literal(static_cast<std::uint8_t>(length + index));
        }
    }
    const auto run = decode(encoder, GetParam(), encoder.position());
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, encoder.output());
    EXPECT_EQ(run.cells, encoder.cells());
}

// A long random program of every kind of symbol: output and every cell agree.
TEST_P(Symbols, RandomSymbolProgram) {
    symbol_encoder encoder(GetParam());
    std::uint64_t seed = 0x1234567;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, and the callers take small
        // remainders, so only the upper 31 bits are used.
        return static_cast<std::uint32_t>(seed >> 33);
    };
    // Needed before the loop: position() is a divisor below, and a rep needs at least one byte
    // written.
    encoder.literal(0x42);
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t choice = next() % 8;
        // One length in four spans the full range of 2 to 273; the others stay within 2 to 17.
        const std::uint32_t length = 2 + (next() % 4 == 0 ? next() % 272 : next() % 16);
        if (choice < 3) {
            encoder.literal(static_cast<std::uint8_t>(next()));
        } else if (choice < 5) {
            // Between 1 and the bytes written so far, so the match is always valid.
            encoder.match(1 + next() % encoder.position(), length);
        } else if (choice == 5) {
            encoder.short_rep();
        } else {
            // Any index will do: a rep distance is 1 or comes from an earlier valid match, and the
            // output only grows.
            encoder.long_rep(next() % 4, length);
        }
    }
    encoder.end_marker();
    // Ten bytes more than the program writes, so the marker ends decoding and its cells are part
    // of the comparison.
    const auto run = decode(encoder, GetParam(), encoder.position() + 10);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, with_fill(encoder.output(), encoder.position() + 10));
    EXPECT_EQ(run.cells, encoder.cells());
    EXPECT_TRUE(run.table_guard_intact);
}

INSTANTIATE_TEST_SUITE_P(Props, Symbols, testing::ValuesIn(some_props), props_name);

// The two counts are the cells expected to change in each part of the literal coder. They add up
// to 8, one cell for each bit.
struct matched_literal_case {
    std::string name;
    std::uint8_t byte;
    std::uint32_t matched_cells;
    std::uint32_t plain_cells;
};

void PrintTo(const matched_literal_case& c, std::ostream* out) { *out << c.name; }

class MatchedLiteral : public testing::TestWithParam<matched_literal_case> {};

// lc 0, lp 1: the literal at position 3 has literal coder 1 to itself; the match byte is
// the literal at position 0. Cells that left 1024 are the cells the literal took.
TEST_P(MatchedLiteral, TakesMatchedCellsUntilABitDiffers) {
    const matched_literal_case& c = GetParam();
    constexpr std::uint8_t match_byte = 0xA5;
    // With lp 1 the lowest bit of the position picks the coder: position 0 takes coder 0, position
    // 3 takes coder 1.
    const properties props{0, 1, 0};
    symbol_encoder encoder(props);
    encoder.literal(match_byte);
    // Fills positions 1 and 2 with the match byte. A literal right after a match is coded against
    // the byte at the last distance, which is what brings the matched cells into use.
    encoder.match(1, 2);
    encoder.literal(c.byte);
    const auto run = decode(encoder, props, 4);
    ASSERT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, (bytes{match_byte, match_byte, match_byte, c.byte}));

    const std::uint32_t coder = lzma::Literal.first + lzma::Literal.size;
    std::uint32_t plain = 0;
    std::uint32_t matched = 0;
    for (std::uint32_t i = 0; i < lzma::Literal.size; ++i) {
        // A literal takes a cell at most once, and a single update always moves it off its start
        // value, so counting changed cells misses none.
        if (run.cells[coder + i] != lzma::probability_init) {
            (i < lzma::literal_matched ? plain : matched) += 1;
        }
    }
    EXPECT_EQ(matched, c.matched_cells);
    EXPECT_EQ(plain, c.plain_cells);
    EXPECT_EQ(run.cells, encoder.cells());
}

// The first differing bit is itself still read with a matched cell; only the bits after it use
// plain ones. With bit 6 different, bits 7 and 6 are matched and six are plain. A difference in
// the lowest bit leaves no bits after it, so it counts like an equal byte.
const matched_literal_case matched_literal_cases[] = {
    {"equal", 0xA5, 8, 0},
    {"highest_bit_differs", 0xA5 ^ 0x80, 1, 7},
    {"bit_6_differs_first", 0xA5 ^ 0x40, 2, 6},
    {"lowest_bit_differs", 0xA5 ^ 0x01, 8, 0},
    {"bit_3_differs_first", 0xA5 ^ 0x08, 5, 3},
    {"all_bits_differ", 0x5A, 1, 7},
};
INSTANTIATE_TEST_SUITE_P(Cases, MatchedLiteral, testing::ValuesIn(matched_literal_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
