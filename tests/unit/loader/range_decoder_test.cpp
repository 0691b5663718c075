// The range decoder's direct bits at the corners of code and range: the bit is 1 exactly
// when code >= range after the halving, for any code, including a code at or above the
// range, which corrupt data can bring about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/range_decoder.hpp"

namespace {

struct direct_case {
    std::string name;
    std::uint32_t range, code;
    std::vector<std::uint8_t> input;  // bytes a normalisation may read
    std::uint32_t count;
    std::uint32_t value_after, code_after, range_after;
    std::uint32_t bytes_read;
};

void PrintTo(const direct_case& c, std::ostream* out) { *out << c.name; }

class DirectBits : public testing::TestWithParam<direct_case> {};

TEST_P(DirectBits, AreOneExactlyWhenCodeIsAtLeastTheHalvedRange) {
    const direct_case& c = GetParam();
    lzma::range_decoder rc{c.input.data(), c.input.data() + c.input.size(), c.range, c.code};
    std::uint32_t value = 1;
    ASSERT_TRUE(lzma::rc_direct_bits(rc, c.count, value));
    EXPECT_EQ(value, c.value_after);
    EXPECT_EQ(rc.code, c.code_after);
    EXPECT_EQ(rc.range, c.range_after);
    EXPECT_EQ(rc.cursor - c.input.data(), static_cast<std::ptrdiff_t>(c.bytes_read));
}

const direct_case direct_cases[] = {
    {"below_half_is_0", 0x80000000, 0x3FFFFFFF, {}, 1, 0b10, 0x3FFFFFFF, 0x40000000, 0},
    {"at_half_is_1", 0x80000000, 0x40000000, {}, 1, 0b11, 0x00000000, 0x40000000, 0},
    {"alternating", 0x80000000, 0x50000000, {}, 3, 0b1101, 0x00000000, 0x10000000, 0},
    // An odd range leaves code equal to the range after a 1; from then on every bit is 1.
    {"odd_range_leaves_code_at_the_range", 0x01000001, 0x01000000, {0x12}, 2, 0b111, 0x40000012, 0x40000000, 1},
    {"code_equal_to_the_range", 0x80000000, 0x80000000, {}, 2, 0b111, 0x20000000, 0x20000000, 0},
    // code - range has its top bit set although code >= range: still a 1.
    {"code_far_above_the_range", 0x02000000, 0xF0000000, {}, 1, 0b11, 0xEF000000, 0x01000000, 0},
};
INSTANTIATE_TEST_SUITE_P(Corners, DirectBits, testing::ValuesIn(direct_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
