// The header step and stream_read_byte on the host: the properties split, the size's
// byte order, the refusals, and the cursor and count they leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_loader.hpp"
#include "loader/lzma_model.hpp"
#include "lzma_fixtures.hpp"

namespace {

using fixtures::bytes;

// No test expects this value as a result, so a word that still holds it was not written by the
// call under test.
constexpr std::uint32_t sentinel = 0x5A5A5A5A;

// Sets every BSS word the header step writes to a sentinel.
void poison_bss() {
    // These words are globals that outlive a test. Without the reset, a value left by an earlier
    // case could pass for a fresh result.
    stream_remaining = sentinel;
    stream_cursor = nullptr;
    stream_lc = sentinel;
    stream_lp = sentinel;
    stream_pb = sentinel;
    kernel_size = sentinel;
}

// Puts `coded` filler bytes of 0xEE behind the 13 header bytes, so the default gives a stream of
// 20 bytes. The filler is not valid coded data and suits only tests that stop at the header.
bytes header(std::uint8_t properties, std::uint32_t dictionary, std::uint64_t size, std::size_t coded = 7) {
    return fixtures::alone_stream(properties, dictionary, size, bytes(coded, 0xEE));
}

TEST(StreamReadByte, MovesOneUnitPerReadAndZeroExtends) {
    // 0x80 and 0xFF are here for the zero extension: read through a signed char they would come
    // back as 0xFFFFFF80 and 0xFFFFFFFF.
    const bytes stream{0x00, 0x7F, 0x80, 0xFF};
    stream_cursor = stream.data();
    stream_remaining = 4;
    for (std::uint32_t k = 0; k < stream.size(); ++k) {
        EXPECT_EQ(stream_read_byte(), std::uint32_t{stream[k]}) << "read " << k;
        EXPECT_EQ(stream_cursor, stream.data() + k + 1);
        EXPECT_EQ(stream_remaining, 4 - k - 1);
    }
}

// The read itself does not test the count: with 0 left it still returns the byte and leaves 0 - 1
// = 0xFFFFFFFF. Checking the length first is up to the caller.
TEST(StreamReadByte, CountWrapsBelowZero) {
    const bytes stream{0x42};
    stream_cursor = stream.data();
    stream_remaining = 0;
    EXPECT_EQ(stream_read_byte(), 0x42u);
    EXPECT_EQ(stream_remaining, 0xFFFFFFFFu);
}

// One properties byte with its expected split, where byte = (pb * 5 + lp) * 9 + lc. The byte is
// kept as 32 bits so that the test name prints it as a number.
struct properties_case {
    std::uint32_t byte;
    std::uint32_t lc;
    std::uint32_t lp;
    std::uint32_t pb;
};

class HeaderProperties : public testing::TestWithParam<properties_case> {};

TEST_P(HeaderProperties, SplitsIntoLcLpPb) {
    const properties_case& c = GetParam();
    const bytes stream = header(static_cast<std::uint8_t>(c.byte), 0x00200000, 1000);
    poison_bss();
    // An assertion rather than an expectation, because the parameters below mean nothing after a
    // refusal.
    ASSERT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
              header_result::accepted);
    EXPECT_EQ(stream_lc, c.lc);
    EXPECT_EQ(stream_lp, c.lp);
    EXPECT_EQ(stream_pb, c.pb);
    EXPECT_EQ(kernel_size, 1000u);
}

// The rows sit on both sides of each carry: 8 to 9 moves from lc into lp, 44 to 45 from lp into
// pb. 224 = 4 * 45 + 4 * 9 + 8 is the largest byte accepted, and 0x6D = 109 = 2 * 45 + 2 * 9 + 1
// mixes all three.
const properties_case table_cases[] = {
    {0, 0, 0, 0}, {8, 8, 0, 0}, {9, 0, 1, 0}, {44, 8, 4, 0}, {45, 0, 0, 1}, {0x6D, 1, 2, 2}, {224, 8, 4, 4},
};
INSTANTIATE_TEST_SUITE_P(Table, HeaderProperties, testing::ValuesIn(table_cases),
                         [](const auto& info) { return "byte_" + std::to_string(info.param.byte); });

// The repeated subtraction agrees with the division rule for every byte it accepts.
TEST(StreamHeader, EveryAcceptedByteSplitsAsByDivision) {
    // 225 is 9 * 5 * 5, the number of combinations of lc 0..8, lp 0..4 and pb 0..4.
    for (std::uint32_t byte = 0; byte < 225; ++byte) {
        const bytes stream = header(static_cast<std::uint8_t>(byte), 0, 1);
        poison_bss();
        ASSERT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
                  header_result::accepted)
            << byte;
        // For byte 100 the three lines expect lc = 100 % 9 = 1, lp = (100 % 45) / 9 = 1 and pb =
        // 100 / 45 = 2.
        EXPECT_EQ(stream_lc, byte % 9) << byte;
        EXPECT_EQ(stream_lp, (byte % 45) / 9) << byte;
        EXPECT_EQ(stream_pb, byte / 45) << byte;
    }
}

TEST(StreamHeader, ImageHeaderLeavesCursorAtFirstCodedByte) {
    // One properties byte, four of dictionary size (0x00200000), eight of unpacked size, both low
    // byte first, then five coded bytes that begin with 0x00.
    const bytes stream = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xE3, 0x7E, 0x74, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x31, 0x88, 0x08, 0x46};
    poison_bss();
    ASSERT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
              header_result::accepted);
    EXPECT_EQ(kernel_size, 0x00747EE3u);  // size bytes of 0x80 and more count unsigned
    EXPECT_EQ(stream_lc, 1u);
    EXPECT_EQ(stream_lp, 2u);
    EXPECT_EQ(stream_pb, 2u);
    EXPECT_EQ(stream_cursor, stream.data() + 13);
    EXPECT_EQ(stream_remaining, stream.size() - 13);
}

TEST(StreamHeader, DictionarySizeHasNoEffect) {
    for (const std::uint32_t dictionary : {0u, 1u, 0x00200000u, 0xFFFFFFFFu}) {
        const bytes stream = header(0x5D, dictionary, 0x1234);
        poison_bss();
        ASSERT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
                  header_result::accepted)
            << dictionary;
        EXPECT_EQ(kernel_size, 0x1234u);
        // 0x5D is 93 = 2 * 45 + 0 * 9 + 3, hence lc 3, lp 0 and pb 2.
        EXPECT_EQ(stream_lc, 3u);
        EXPECT_EQ(stream_lp, 0u);
        EXPECT_EQ(stream_pb, 2u);
    }
}

TEST(StreamHeader, AcceptsSizesAtTheLimits) {
    // The upper value is the last one accepted; the refusal cases below take over at 0x01FFF001.
    for (const std::uint64_t size : {std::uint64_t{1}, std::uint64_t{0x01FFF000}}) {
        const bytes stream = header(0, 0, size);
        poison_bss();
        EXPECT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
                  header_result::accepted);
        EXPECT_EQ(kernel_size, size);
    }
}

TEST(StreamHeader, AcceptsAStreamOfExactlyTheHeader) {
    // With no coded bytes the stream is exactly 13 long. This pins the length check as "less than
    // 13": a check that also refused 13 would fail here.
    const bytes stream = header(0, 0, 5, 0);
    poison_bss();
    EXPECT_EQ(stream_read_header(stream.data(), 13), header_result::accepted);
    EXPECT_EQ(stream_cursor, stream.data() + 13);
    EXPECT_EQ(stream_remaining, 0u);
}

// The size has 64 bits so that cases can set the high word, which kernel_size cannot hold.
struct refusal_case {
    std::string name;
    std::uint8_t properties;
    std::uint64_t size;
};

class HeaderRefusal : public testing::TestWithParam<refusal_case> {};

// All 13 bytes are read, kernel_size holds the size's low word, lc/lp/pb stay unwritten.
TEST_P(HeaderRefusal, ReadsAllThirteenBytesAndWritesNoParameters) {
    const refusal_case& c = GetParam();
    const bytes stream = header(c.properties, 0x00200000, c.size);
    poison_bss();
    EXPECT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
              header_result::refused);
    // The same end position is expected for a bad properties byte, so that byte must not cut the
    // reads short.
    EXPECT_EQ(stream_cursor, stream.data() + 13);
    EXPECT_EQ(stream_remaining, stream.size() - 13);
    // For size 0x0000000100000010 the low word is 0x10, which would be acceptable alone, so the
    // refusal has to come from the high word.
    EXPECT_EQ(kernel_size, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(stream_lc, sentinel);
    EXPECT_EQ(stream_lp, sentinel);
    EXPECT_EQ(stream_pb, sentinel);
}

std::vector<refusal_case> refusal_cases() {
    std::vector<refusal_case> cases = {
        {"size_zero", 0x5D, 0},
        {"size_above_kernel_area", 0x5D, 0x01FFF001},
        {"size_low_word_all_ones", 0x5D, 0xFFFFFFFF},
        {"size_unknown_all_ones", 0x5D, ~std::uint64_t{0}},
        {"size_high_word_set", 0x5D, 0x0000000100000010ull},
        {"size_high_word_only", 0x5D, 0x8000000000000000ull},
        {"properties_and_size_bad", 0xE1, 0},
    };
    // The size of 1000 is a valid one, so in these 31 cases only the properties byte can cause the
    // refusal. The number in the name keeps the names distinct, as GoogleTest requires.
    for (std::uint32_t byte = 225; byte < 256; ++byte) {
        cases.push_back({"properties_" + std::to_string(byte), static_cast<std::uint8_t>(byte), 1000});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Header, HeaderRefusal, testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

class ShortStream : public testing::TestWithParam<std::uint32_t> {};

// Shorter than its header: refused before any read, nothing past the stream touched.
TEST_P(ShortStream, RefusedWithoutReading) {
    const std::uint32_t length = GetParam();
    // The buffer holds the whole 20 bytes and only the length passed is short, so a read made too
    // early shows up as a moved cursor rather than as a fault.
    const bytes stream = header(0x5D, 0, 100);
    poison_bss();
    EXPECT_EQ(stream_read_header(stream.data(), length), header_result::refused);
    // The cursor and count are set even for a refused length, so the step must store them before
    // it compares the length.
    EXPECT_EQ(stream_cursor, stream.data());
    EXPECT_EQ(stream_remaining, length);
    EXPECT_EQ(kernel_size, sentinel);
    EXPECT_EQ(stream_lc, sentinel);
    EXPECT_EQ(stream_lp, sentinel);
    EXPECT_EQ(stream_pb, sentinel);
}
// Range leaves out its end, so the lengths are 0..12; 13 is covered by the exact-header test
// above.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortStream, testing::Range(0u, 13u));

// The header step's results passed on to lzma_decode as the main routine does.
TEST(StreamHeader, FeedsTheDecoder) {
    const bytes data = fixtures::make_data(fixtures::data_kind::text, 5000);
    const test_encoder::properties props{1, 2, 2};
    const bytes coded = fixtures::liblzma_encode(data, {props, 1u << 16, 6, false});
    const bytes stream =
        fixtures::alone_stream(fixtures::properties_byte(props), 1u << 16, data.size(), coded);
    poison_bss();
    ASSERT_EQ(stream_read_header(stream.data(), static_cast<std::uint32_t>(stream.size())),
              header_result::accepted);

    // Output and table are sized from the values the header step stored, not from the test's own,
    // so a wrong split or size shows up in the decoding. Both vectors must outlive the lzma_decode
    // call, which works through the two base addresses.
    bytes output(kernel_size);
    std::vector<std::uint32_t> table(lzma::cell_count(stream_lc, stream_lp));
    host_loader::output_base = output.data();
    host_loader::table_base = table.data();
    EXPECT_EQ(lzma_decode(stream_cursor, stream_remaining, stream_lc, stream_lp, stream_pb, kernel_size),
              decode_result::success);
    EXPECT_EQ(output, data);
    EXPECT_EQ(stream_cursor, stream.data() + 13);  // the decoder keeps a cursor of its own
    EXPECT_EQ(stream_remaining, coded.size());
}

}  // namespace
