// lzma_decode against liblzma's LZMA1 encoder: for every case the decoder's output is
// the encoder's input byte for byte, and nothing is written past the output or the table.
// Wide literal contexts (lc + lp above 4, which liblzma refuses) come from the test encoder.
#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/lzma_model.hpp"
#include "lzma_fixtures.hpp"
#include "test_encoder.hpp"

namespace {

using fixtures::bytes;
using fixtures::data_kind;

testing::AssertionResult same_bytes(const bytes& actual, const bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << (diff.first - actual.begin());
}

testing::AssertionResult cells_in_range(const std::vector<std::uint32_t>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] < 31 || cells[i] > 2017) {
            return testing::AssertionFailure() << "cell " << i << " holds " << cells[i];
        }
    }
    return testing::AssertionSuccess();
}

struct oracle_case {
    std::string name;
    data_kind kind;
    std::uint32_t size;
    fixtures::lzma_settings settings;
};

std::string props_name(test_encoder::properties p) {
    return std::to_string(p.lc) + "_" + std::to_string(p.lp) + "_" + std::to_string(p.pb);
}

std::vector<oracle_case> oracle_cases() {
    const data_kind kinds[] = {data_kind::zeros, data_kind::random, data_kind::text, data_kind::mips};
    const test_encoder::properties corners[] = {{0, 0, 0}, {1, 2, 2}, {3, 0, 2},
                                                {4, 0, 0}, {0, 4, 0}, {0, 4, 4}};
    std::vector<oracle_case> cases;
    bool end_marker = false;
    for (const auto props : corners) {
        for (const auto kind : kinds) {
            end_marker = !end_marker;
            cases.push_back({"lclppb_" + props_name(props) + "_" + fixtures::kind_name(kind) +
                                 (end_marker ? "_eopm" : ""),
                             kind,
                             40000,
                             {props, 1u << 20, 6, end_marker}});
        }
    }
    for (const std::uint32_t size : {1u, 32u, 33u, 4097u}) {
        for (const auto kind : kinds) {
            for (const bool marker : {false, true}) {
                cases.push_back({"size_" + std::to_string(size) + "_" + fixtures::kind_name(kind) +
                                     (marker ? "_eopm" : ""),
                                 kind,
                                 size,
                                 {{1, 2, 2}, 2u << 20, 9 | LZMA_PRESET_EXTREME, marker}});
            }
        }
    }
    // Presets (hash chains and binary trees) and dictionaries smaller and larger than the data.
    cases.push_back({"mips_preset0_dict4k", data_kind::mips, 512 << 10, {{3, 0, 2}, 4u << 10, 0, false}});
    cases.push_back({"mips_preset3_dict64k", data_kind::mips, 512 << 10, {{1, 2, 2}, 64u << 10, 3, true}});
    cases.push_back({"mips_preset9e_dict2m",
                     data_kind::mips,
                     512 << 10,
                     {{1, 2, 2}, 2u << 20, 9 | LZMA_PRESET_EXTREME, false}});
    cases.push_back({"text_preset6_dict8m", data_kind::text, 384 << 10, {{3, 0, 2}, 8u << 20, 6, true}});
    cases.push_back({"mips_preset1_2m", data_kind::mips, 2 << 20, {{1, 2, 2}, 1u << 20, 1, true}});
    cases.push_back({"zeros_preset6_3m", data_kind::zeros, 3 << 20, {{0, 0, 0}, 1u << 20, 6, false}});
    return cases;
}

void PrintTo(const oracle_case& c, std::ostream* out) { *out << c.name; }

class LzmaOracle : public testing::TestWithParam<oracle_case> {};

// One encoding per case (liblzma's encoder takes most of the time), decoded with the
// output size of the data, a larger one and a smaller one.
TEST_P(LzmaOracle, DecodesToTheEncodersInput) {
    const oracle_case& c = GetParam();
    const test_encoder::properties props = c.settings.props;
    const bytes data = fixtures::make_data(c.kind, c.size);
    const bytes coded = fixtures::liblzma_encode(data, c.settings);
    {
        SCOPED_TRACE("output size of the data");
        const auto run = fixtures::run_decoder(coded, props, c.size);
        EXPECT_EQ(run.result, decode_result::success);
        EXPECT_TRUE(same_bytes(run.output, data));
        EXPECT_TRUE(run.output_guard_intact);
        EXPECT_TRUE(run.table_guard_intact);
        EXPECT_TRUE(run.table_word_set);
        EXPECT_TRUE(cells_in_range(run.cells));
    }
    {
        // With the end marker the decoder stops there and leaves the rest untouched;
        // without it, it goes on into the flush bytes, whatever comes of that.
        SCOPED_TRACE("output size beyond the data");
        constexpr std::uint8_t fill = 0x3C;
        const auto run = fixtures::run_decoder(coded, props, c.size + 100, fill);
        if (c.settings.end_marker) {
            bytes expected = data;
            expected.resize(c.size + 100, fill);
            EXPECT_EQ(run.result, decode_result::success);
            EXPECT_TRUE(same_bytes(run.output, expected));
        } else {
            EXPECT_TRUE(same_bytes(bytes(run.output.begin(), run.output.begin() + c.size), data));
        }
        EXPECT_TRUE(run.output_guard_intact);
    }
    if (c.size >= 2) {
        // Cut in the middle of a symbol or not, and the input left unused.
        SCOPED_TRACE("output size below the data");
        const std::uint32_t cut = c.size / 2 + 1;
        const auto run = fixtures::run_decoder(coded, props, cut);
        EXPECT_EQ(run.result, decode_result::success);
        EXPECT_TRUE(same_bytes(run.output, bytes(data.begin(), data.begin() + cut)));
        EXPECT_TRUE(run.output_guard_intact);
    }
}

INSTANTIATE_TEST_SUITE_P(Liblzma, LzmaOracle, testing::ValuesIn(oracle_cases()),
                         [](const auto& info) { return info.param.name; });

struct wide_case {
    test_encoder::properties props;
    data_kind kind;
};

void PrintTo(const wide_case& c, std::ostream* out) {
    PrintTo(c.props, out);
    *out << ", " << fixtures::kind_name(c.kind);
}

class WideLiteralContext : public testing::TestWithParam<wide_case> {};

// Round trip through the test encoder; its table after encoding is the one the decoder
// must end with, cell for cell, since both took the same cells.
TEST_P(WideLiteralContext, RoundTripsThroughTheTestEncoder) {
    const wide_case& c = GetParam();
    const bytes data = fixtures::make_data(c.kind, 60000);
    std::vector<std::uint32_t> encoder_cells;
    const bytes coded = test_encoder::encode_greedy(data, c.props, false, &encoder_cells);
    const auto run = fixtures::run_decoder(coded, c.props, static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_TRUE(same_bytes(run.output, data));
    EXPECT_TRUE(run.output_guard_intact);
    EXPECT_TRUE(run.table_guard_intact);
    EXPECT_EQ(run.cells, encoder_cells);
}

const wide_case wide_cases[] = {
    {{8, 0, 0}, data_kind::text}, {{8, 4, 4}, data_kind::mips},   {{8, 4, 4}, data_kind::text},
    {{5, 3, 1}, data_kind::mips}, {{2, 4, 3}, data_kind::random}, {{1, 2, 2}, data_kind::mips},
};
INSTANTIATE_TEST_SUITE_P(TestEncoder, WideLiteralContext, testing::ValuesIn(wide_cases),
                         [](const auto& info) {
                             return "lclppb_" + props_name(info.param.props) + "_" +
                                    fixtures::kind_name(info.param.kind);
                         });

}  // namespace
