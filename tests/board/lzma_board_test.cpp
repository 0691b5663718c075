// lzma_decode on the emulated board, at its link address with the real link constants:
// it decodes liblzma streams into the kernel area at 0x80001000, fills exactly its
// 1846 + (768 << (lc + lp)) cells at stack_top with 1024 before it reads any input, and
// writes neither the word after the last cell nor the byte after the output.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "tests/board/lzma_call.hpp"
#include "startup/layout.hpp"
#include "tests/support/support.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace test_support;

// Bytes in front of the coded data as alone_stream lays them out: one for the properties, four for
// the dictionary size, eight for the output size. The tests add this to stream_start because
// lzma_decode gets the properties and sizes as arguments.
constexpr std::uint32_t header_size = 13;
// Neither 1024 nor within 31 to 2017, so a cell that the fill skipped fails both kinds of table
// check.
constexpr std::uint32_t garbage = 0xDEADBEEF;
constexpr std::uint8_t output_guard = 0xA5;

struct properties {
    std::uint32_t lc;
    std::uint32_t lp;
    std::uint32_t pb;
};

// For lc 1 and lp 2 this is 1846 + (768 << 3) = 7990 cells; pb has no part in it.
std::uint32_t cell_count(properties p) { return layout::probability_cells(p.lc, p.lp); }

// Range-coded data from liblzma's LZMA1 encoder, the size known and no end marker.
bytes encode(const bytes& data, properties p) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.lc = p.lc;
    options.lp = p.lp;
    options.pb = p.pb;
    options.dict_size = 1u << 20;
    // With no flag set the encoder may not write an end marker, so it needs the exact size set on
    // the next line.
    options.ext_flags = 0;
    lzma_set_ext_size(options, data.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
    bytes out;
    EXPECT_TRUE(test_support::lzma_run_to_end(strm, data, out, data.size() + data.size() / 2 + 1024));
    return out;
}

bytes alone_stream(properties p, std::uint32_t size, const bytes& coded) {
    // For lc 1, lp 2, pb 2 the first byte is (2 * 5 + 2) * 9 + 1 = 109. The other four are
    // 0x00100000 in little-endian order, the 1 << 20 dictionary that encode uses.
    bytes stream{static_cast<std::uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc), 0x00, 0x00, 0x10, 0x00};
    for (int i = 0; i < 8; ++i) {
        // Little-endian, so 300000 (0x000493E0) gives E0 93 04 00 and then four zeros. The test on
        // i also keeps the 32-bit shift below 32, past which it is undefined.
        stream.push_back(static_cast<std::uint8_t>(i < 4 ? size >> (8 * i) : 0));
    }
    stream.insert(stream.end(), coded.begin(), coded.end());
    return stream;
}

// Garbage in every cell and in the word after the last.
void poison_table(board::Board& b, std::uint32_t table, std::uint32_t cells) {
    std::vector<std::uint32_t> words(cells + 1, garbage);
    b.write(table, words.data(), words.size() * 4);
}

board::CallResult call_decode(board::Board& b, std::uint32_t input, std::uint32_t count, properties p,
                              std::uint32_t output_size) {
    return lzma_call::call_decode(b, {input, count, p.lc, p.lp, p.pb, output_size});
}

struct decode_case {
    std::string name;
    properties props;
    std::uint32_t size;
};

class LzmaBoard : public testing::TestWithParam<decode_case> {};

TEST_P(LzmaBoard, DecodesIntoTheKernelAreaWithTheTableAtTheStackTop) {
    const decode_case& c = GetParam();
    const bytes data = random_bytes(c.size / 4, 7);
    bytes kernel;
    while (kernel.size() < c.size) {  // some repeats, some noise
        kernel.insert(kernel.end(), data.begin(), data.end());
        // The added byte follows the current length, so the repeats are not all joined by the same
        // byte. It also makes the loop end when c.size / 4 is 0 and data is empty.
        kernel.push_back(static_cast<std::uint8_t>(kernel.size()));
    }
    // The loop overshoots: for 50001 it stops after four rounds of 12501 bytes, at 50004.
    kernel.resize(c.size);
    const bytes coded = encode(kernel, c.props);

    const temp_dir dir;
    const image img = make_stream_image(dir, alone_stream(c.props, c.size, coded));
    ASSERT_EQ(img.build.exit_code, 0) << img.build.err;
    board::Board b(img.elf);
    const std::uint32_t table = b.symbol_or_throw("stack_top");
    ASSERT_EQ(b.symbol_or_throw("probability_cells"), table);
    const std::uint32_t cells = cell_count(c.props);
    poison_table(b, table, cells);
    // The 64 bytes past the output show any write beyond its end.
    b.fill(layout::kernel_load_address, c.size + 64, output_guard);

    const std::uint32_t input = b.symbol_or_throw("stream_start") + header_size;
    const auto result = call_decode(b, input, static_cast<std::uint32_t>(coded.size()), c.props, c.size);
    EXPECT_EQ(result.violations, 0u);
    // Stops here unless the call returned normally, since v0 and the memory read below mean
    // nothing otherwise.
    ASSERT_EQ(result.outcome, board::Outcome::none) << result.fault;
    EXPECT_EQ(result.v0, 0u) << "success";

    const std::string output = b.read(layout::kernel_load_address, c.size + 64);
    // Compared as a bool, so that a mismatch does not print the whole output.
    EXPECT_TRUE(output.compare(0, c.size, std::string(kernel.begin(), kernel.end())) == 0);
    EXPECT_EQ(output.substr(c.size), std::string(64, static_cast<char>(output_guard)));
    const auto words = lzma_call::read_words(b, table, cells + 1);
    for (std::uint32_t i = 0; i < cells; ++i) {
        // An LZMA probability moves by a 32nd of its distance to 0 or 2048, rounded down. Falling,
        // 32 becomes 31 and stays, as 31 >> 5 is 0; rising, 2016 becomes 2017 and stays, as 31 >>
        // 5 is 0 again. Cells never used keep 1024.
        ASSERT_TRUE(words[i] >= 31 && words[i] <= 2017) << "cell " << i << " holds " << words[i];
    }
    EXPECT_EQ(words[cells], garbage) << "the word after the last cell";
    EXPECT_EQ(b.read_word(b.symbol_or_throw("probability_table")), table);
}

// liblzma encodes only when lc + lp is at most 4, which these cases keep to. Sizes 50001 and 50002
// end the output off a word boundary.
const decode_case decode_cases[] = {
    {"image_lc1_lp2_pb2", {1, 2, 2}, 300000},
    {"lc0_lp0_pb0", {0, 0, 0}, 50000},
    {"lc3_lp0_pb2", {3, 0, 2}, 50001},
    {"lc0_lp4_pb4", {0, 4, 4}, 50002},
};
INSTANTIATE_TEST_SUITE_P(Streams, LzmaBoard, testing::ValuesIn(decode_cases),
                         [](const auto& info) { return info.param.name; });

class LzmaBoardTable : public testing::TestWithParam<properties> {};

// The input lies past the end of RAM: the first read of it faults. By then every cell must
// hold 1024 and the word after the last one must still hold its garbage.
TEST_P(LzmaBoardTable, FillsEveryCellBeforeTheFirstInputByte) {
    const properties p = GetParam();
    const temp_dir dir;
    // The stream only serves to build the image; the call below is given another input address.
    const image img = make_stream_image(dir, alone_stream(p, 16, bytes(16, 0)));
    ASSERT_EQ(img.build.exit_code, 0) << img.build.err;
    board::Options options;
    board::Board b(img.elf, options);
    const std::uint32_t table = b.symbol_or_throw("stack_top");
    const std::uint32_t cells = cell_count(p);
    poison_table(b, table, cells);
    b.fill(layout::kernel_load_address, 64, output_guard);

    // The first address behind RAM; 128 MiB, for example, would give 0x88000000.
    const std::uint32_t past_ram = 0x80000000u + options.ram_size;
    const auto result = call_decode(b, past_ram, 16, p, 16);
    // The fault proves that the decoder got as far as reading input, so the table checked below is
    // its state at that moment.
    EXPECT_EQ(result.outcome, board::Outcome::fault) << "the input was read";

    const auto words = lzma_call::read_words(b, table, cells + 1);
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end() - 1),
              std::vector<std::uint32_t>(cells, 1024));
    EXPECT_EQ(words[cells], garbage);
    EXPECT_EQ(b.read(layout::kernel_load_address, 64), std::string(64, static_cast<char>(output_guard)));
}

// Too little input: a data error after the table is filled, nothing written to the output.
TEST_P(LzmaBoardTable, FewerThanFiveBytesFailAfterTheFill) {
    const properties p = GetParam();
    const temp_dir dir;
    // The range decoder starts from five bytes, so four is the longest input that is still too
    // short.
    const image img = make_stream_image(dir, alone_stream(p, 16, bytes(4, 0)));
    ASSERT_EQ(img.build.exit_code, 0) << img.build.err;
    board::Board b(img.elf);
    const std::uint32_t table = b.symbol_or_throw("stack_top");
    const std::uint32_t cells = cell_count(p);
    poison_table(b, table, cells);
    b.fill(layout::kernel_load_address, 64, output_guard);

    const auto result = call_decode(b, b.symbol_or_throw("stream_start") + header_size, 4, p, 16);
    EXPECT_EQ(result.violations, 0u);
    ASSERT_EQ(result.outcome, board::Outcome::none) << result.fault;
    EXPECT_EQ(result.v0, 1u) << "data error";
    const auto words = lzma_call::read_words(b, table, cells + 1);
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end() - 1),
              std::vector<std::uint32_t>(cells, 1024));
    EXPECT_EQ(words[cells], garbage);
    EXPECT_EQ(b.read(layout::kernel_load_address, 64), std::string(64, static_cast<char>(output_guard)));
}

// No encoder runs here, so lc + lp may exceed 4. The last case is the largest table: 1846 + (768
// << 12) = 3147574 cells, about 12 MiB.
const properties table_cases[] = {{1, 2, 2}, {0, 0, 0}, {4, 0, 0}, {0, 4, 1}, {8, 4, 4}};
INSTANTIATE_TEST_SUITE_P(Props, LzmaBoardTable, testing::ValuesIn(table_cases), [](const auto& info) {
    return "lc" + std::to_string(info.param.lc) + "_lp" + std::to_string(info.param.lp) + "_pb" +
           std::to_string(info.param.pb);
});

}  // namespace
