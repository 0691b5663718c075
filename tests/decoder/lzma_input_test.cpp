// lzma_decode when the input runs out: the start on five bytes, streams cut short at
// every point, the three cases of the final test, bytes past what decoding needs, which
// are never read (the runners place them before memory that faults when read), and
// streams made by hand to end on the boundaries of the final test and of a direct bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader/lzma_model.hpp"
#include "loader/range_decoder.hpp"
#include "lzma_fixtures.hpp"
#include "test_encoder.hpp"
#include "tests/support/support.hpp"

namespace {

using fixtures::bytes;
using test_encoder::properties;
using test_encoder::symbol_encoder;

class TooFewBytes : public testing::TestWithParam<std::uint32_t> {};

// Fewer than five coded bytes: the table is filled, then the start fails, before any output.
TEST_P(TooFewBytes, DataErrorAfterTheTableIsFilled) {
    const properties props{1, 2, 2};
    const bytes input(GetParam(), 0x00);
    const auto run = fixtures::run_decoder(input, props, 16, 0x3C);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_EQ(run.output, bytes(16, 0x3C));
    EXPECT_EQ(run.cells, std::vector<std::uint32_t>(lzma::cell_count(1, 2), 1024));
    EXPECT_TRUE(run.table_guard_intact);
    EXPECT_TRUE(run.table_word_set);
}
INSTANTIATE_TEST_SUITE_P(Counts, TooFewBytes, testing::Range(0u, 5u));

// Five bytes start the decoder; code = bytes 1..4. The first decision uses IsMatch cell 0.
TEST(RangeDecoderStart, FirstBitFromBytesOneToFour) {
    struct first_bit {
        bytes input;
        std::uint32_t is_match_cell;  // after the first bit: 1056 for a 0, 992 for a 1
    };
    const first_bit cases[] = {
        {{0x00, 0x31, 0x88, 0x08, 0x46}, 1056},
        {{0xFF, 0x31, 0x88, 0x08, 0x46}, 1056},
        {{0x00, 0x90, 0x00, 0x00, 0x00}, 992},
        {{0x80, 0x90, 0x00, 0x00, 0x00}, 992},
    };
    for (const auto& c : cases) {
        const auto run = fixtures::run_decoder(c.input, {0, 0, 0}, 1000);
        // Range 0x7FFFFC00 or 0x800003FF leaves room for a few bits, not for a symbol
        // sequence of 1000 bytes: the input runs out.
        EXPECT_EQ(run.result, decode_result::data_error);
        EXPECT_EQ(run.cells[lzma::IsMatch.first], c.is_match_cell);
    }
}

// Any first byte decodes the same: it is shifted out of the code.
TEST(RangeDecoderStart, FirstByteIsNeverExamined) {
    const bytes data = fixtures::make_data(fixtures::data_kind::text, 3000);
    const properties props{3, 0, 2};
    bytes coded = fixtures::liblzma_encode(data, {props, 1u << 16, 6, false});
    ASSERT_EQ(coded[0], 0x00);
    for (const std::uint8_t first : {0x01, 0x80, 0xFF}) {
        coded[0] = first;
        const auto run = fixtures::run_decoder(coded, props, 3000);
        EXPECT_EQ(run.result, decode_result::success) << int{first};
        EXPECT_EQ(run.output, data) << int{first};
    }
}

struct cut_case {
    const char* name;
    fixtures::data_kind kind;
    bool end_marker;
};

void PrintTo(const cut_case& c, std::ostream* out) { *out << c.name; }

class CutShort : public testing::TestWithParam<cut_case> {};

// Cut at every length: a written prefix of the right bytes (two runs with different fills
// tell written bytes from untouched ones), no read at or past the limit, and success from
// some length on, with the whole output, and never below it.
TEST_P(CutShort, EveryCutDecodesAPrefixOrFails) {
    const cut_case& c = GetParam();
    const properties props{1, 2, 2};
    const bytes data = fixtures::make_data(c.kind, 2500);
    const bytes coded = fixtures::liblzma_encode(data, {props, 1u << 16, 6, c.end_marker});
    std::uint32_t first_success = 0;
    for (std::uint32_t length = 0; length <= coded.size(); ++length) {
        const auto a = fixtures::run_decoder(coded, length, props, 2500, 0x00);
        const auto b = fixtures::run_decoder(coded, length, props, 2500, 0xFF);
        ASSERT_EQ(a.result, b.result) << length;
        std::size_t written = 0;
        while (written < data.size() && a.output[written] == b.output[written]) {
            ++written;
        }
        ASSERT_TRUE(std::equal(data.begin(), data.begin() + written, a.output.begin())) << length;
        ASSERT_TRUE(
            std::all_of(a.output.begin() + written, a.output.end(), [](auto v) { return v == 0x00; }));
        ASSERT_TRUE(
            std::all_of(b.output.begin() + written, b.output.end(), [](auto v) { return v == 0xFF; }));
        if (a.result == decode_result::success) {
            if (first_success == 0) {
                first_success = length;
            }
            ASSERT_EQ(a.output, data) << length;
        } else {
            ASSERT_EQ(first_success, 0u) << "failed at " << length << " after success at " << first_success;
        }
    }
    // A range encoder's flush writes a few bytes a decoder never needs; the rest it needs.
    EXPECT_GT(first_success, 0u);
    EXPECT_GE(first_success + 5, coded.size());
}

const cut_case cut_cases[] = {
    {"text", fixtures::data_kind::text, false},
    {"text_eopm", fixtures::data_kind::text, true},
    {"mips_eopm", fixtures::data_kind::mips, true},
    {"random", fixtures::data_kind::random, false},
};
INSTANTIATE_TEST_SUITE_P(Streams, CutShort, testing::ValuesIn(cut_cases),
                         [](const auto& info) { return info.param.name; });

// The final test, from the decoder's range and the bytes it has read once the last symbol
// is done (both known to the encoder): below 1 << 24 it needs one byte left; at or above,
// none. The cases cover both ranges; one byte less is a data error from a normalisation.
TEST(FinalTest, DecidesOnTheRangeAndTheBytesLeft) {
    const properties props{0, 0, 0};
    const bytes noise = fixtures::make_data(fixtures::data_kind::random, 64);
    int low_ranges = 0;
    int high_ranges = 0;
    for (std::uint32_t count = 1; count <= 48; ++count) {
        symbol_encoder encoder(props);
        for (std::uint32_t i = 0; i < count; ++i) {
            encoder.literal(noise[i]);
        }
        const bytes coded = encoder.finish();
        const std::uint32_t reads = encoder.decoder_reads();
        const bool low_range = encoder.decoder_range() < lzma::range_top;
        (low_range ? low_ranges : high_ranges) += 1;

        const auto exact = fixtures::run_decoder(coded, reads, props, count, 0x3C);
        EXPECT_EQ(exact.result, low_range ? decode_result::data_error : decode_result::success) << count;
        const auto one_more = fixtures::run_decoder(coded, reads + 1, props, count, 0x3C);
        EXPECT_EQ(one_more.result, decode_result::success) << count;
        EXPECT_EQ(one_more.output, encoder.output()) << count;
        const auto one_less = fixtures::run_decoder(coded, reads - 1, props, count, 0x3C);
        EXPECT_EQ(one_less.result, decode_result::data_error) << count;
    }
    EXPECT_GT(low_ranges, 0);
    EXPECT_GT(high_ranges, 0);
}

// Whatever follows the bytes that decoding needs is never read, however large the count.
TEST(ExtraBytes, AreNeverRead) {
    const properties props{1, 2, 2};
    const bytes data = fixtures::make_data(fixtures::data_kind::mips, 20000);
    for (const bool end_marker : {false, true}) {
        const bytes coded = test_encoder::encode_greedy(data, props, end_marker);
        // The shortest input that decodes, found by cutting; then a count far past it.
        std::uint32_t needed = static_cast<std::uint32_t>(coded.size());
        while (needed > 0 &&
               fixtures::run_decoder(coded, needed - 1, props, 20000).result == decode_result::success) {
            --needed;
        }
        const auto run = fixtures::run_decoder(bytes(coded.begin(), coded.begin() + needed), needed + 100000,
                                               props, 20000);
        EXPECT_EQ(run.result, decode_result::success);
        EXPECT_EQ(run.output, data);
    }
}

// Streams whose bytes sit on a boundary of the decoder, each a whole LZMA-alone stream in
// hex: its header gives the properties and the output size, its data follow.
struct boundary_case {
    const char* name;
    const char* stream;
    bool as_liblzma;  // the output is liblzma's decoding; otherwise nothing is written
};

void PrintTo(const boundary_case& c, std::ostream* out) { *out << c.name; }

bytes from_hex(const std::string& text) {
    bytes result;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        result.push_back(static_cast<std::uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return result;
}

const boundary_case boundary_cases[] = {
    // lc 1, lp 0, pb 4, size 272, and the end marker as the first symbol. Its last bit
    // leaves the range at exactly 1 << 24 with the last byte read: the final test fails
    // only below that range, so the stream decodes with success and writes nothing.
    {"final_test_at_range_top",
     "b5 00000100 1001000000000000"
     "00bffffbffffff000000",
     false},
    // lc 0, lp 0, pb 0, size 155: 150 literals, a match of distance 145 and length 2, then
    // three literals. One direct bit of the distance leaves code equal to the halved range:
    // that bit is 1, and the distance is right only if it is read so.
    {"direct_bit_with_code_equal_to_the_range",
     "00 00000100 9b00000000000000"
     "001ea81519eb581132503d415057bc2a0bc7d233aeeaad9d0d6e94b4aedd085ad98d793d10a5a8a65b5eee28ae0d"
     "0f793c4544a712bc8b2b096e894ce1b98633b496ef92fbf4ff70145dc797abcd5261b3dd9dd8e3d895afab85a741"
     "78528ee230641451ef30e5cd8a330359852fb276015cea90ec01f2eb7c1764c95bf06a90f8626a5cf8c1e7f29e82"
     "d9a8f84155aaa5821858468f39836c8e939c8d1315880000000000",
     true},
};

class BoundaryStream : public testing::TestWithParam<boundary_case> {};

TEST_P(BoundaryStream, DecodesWithSuccess) {
    const boundary_case& c = GetParam();
    const bytes stream = from_hex(c.stream);
    ASSERT_GT(stream.size(), 13u);
    const std::uint8_t p = stream[0];
    const properties props{p % 9u, p / 9u % 5u, p / 45u};
    const std::uint32_t size = stream[5] | stream[6] << 8 | stream[7] << 16 | static_cast<std::uint32_t>(stream[8]) << 24;
    const bytes coded(stream.begin() + 13, stream.end());
    constexpr std::uint8_t fill = 0x3C;
    bytes expected(size, fill);
    if (c.as_liblzma) {
        expected = test_support::liblzma_decode_alone(stream, size + 1);
        ASSERT_EQ(expected.size(), size) << "liblzma's reading";
    }

    const auto run = fixtures::run_decoder(coded, props, size, fill);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, expected);
    EXPECT_TRUE(run.output_guard_intact);
    EXPECT_TRUE(run.table_guard_intact);
}

INSTANTIATE_TEST_SUITE_P(HandMade, BoundaryStream, testing::ValuesIn(boundary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
