// format_number on the host: the worked examples as a table, and a sweep against the C
// library's printf, which builds the same fields for bases 8, 10 and 16.
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "console/console.hpp"

namespace {

// Checks format_number in two ways: a table of hand-written fields, and a sweep in which
// printf_field turns the same arguments into a printf format and supplies the expected text.
// Before each call the buffer is filled with this sentinel. The returned length then marks where
// the field ends, and a changed byte behind it shows a write too far. Neither check looks for a
// terminating NUL; one written behind the field would count as an error.
constexpr char sentinel = '\x5A';
// The widest field in both tests is 256 bytes, so at least 44 sentinel bytes remain behind it.
// format_number receives no buffer size, so a wider case needs a larger buffer here.
constexpr std::size_t buffer_size = 300;  // more than any field, to see bytes behind it

// The members from value to upper_case stand in the order of format_number's parameters after the
// buffer.
struct number_case {
    const char* name;
    std::uint32_t value;
    std::uint32_t base;
    // The sign travels apart from the value, which holds the magnitude: 0x80000000 with negative
    // set gives "-2147483648".
    std::uint32_t negative;
    std::int32_t width;
    std::uint32_t left_adjust;
    char pad;
    std::uint32_t upper_case;
    std::string field;
};

// gtest names a failing case by its name, not by its bytes.
void PrintTo(const number_case& example, std::ostream* out) { *out << example.name; }

// The sign counts towards the width. With width 5, -42 becomes "-0042" when padded with zeros, but
// "  -42" with blanks, where the padding goes before the sign. Left adjustment fills with blanks
// even if the pad is '0'.
const number_case number_cases[] = {
    {"load_address", 0x80001000, 16, 0, 8, 0, '0', 0, "80001000"},
    {"negative_zero_pad_5", 42, 10, 1, 5, 0, '0', 0, "-0042"},
    {"negative_zero_pad_4", 42, 10, 1, 4, 0, '0', 0, "-042"},
    {"negative_zero_pad_3", 42, 10, 1, 3, 0, '0', 0, "-42"},
    {"negative_zero_pad_0", 42, 10, 1, 0, 0, '0', 0, "-42"},
    {"negative_blank_pad", 42, 10, 1, 5, 0, ' ', 0, "  -42"},
    {"negative_left_ignores_zero_pad", 42, 10, 1, 5, 1, '0', 0, "-42  "},
    {"zero_pad", 42, 10, 0, 5, 0, '0', 0, "00042"},
    {"blank_pad", 42, 10, 0, 5, 0, ' ', 0, "   42"},
    {"left_ignores_zero_pad", 42, 10, 0, 5, 1, '0', 0, "42   "},
    {"negative_width", 42, 10, 0, -1, 0, '0', 0, "42"},
    {"hex_left", 0x1F, 16, 0, 8, 1, '0', 0, "1f      "},
    {"hex_upper_zero_pad", 0x1F, 16, 0, 8, 0, '0', 1, "0000001F"},
    {"hex_lower", 0xABCDEF, 16, 0, 0, 0, ' ', 0, "abcdef"},
    {"hex_upper", 0xABCDEF, 16, 0, 0, 0, ' ', 1, "ABCDEF"},
    {"hex_all_ones", 0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
    {"binary_zero_pad", 5, 2, 0, 8, 0, '0', 0, "00000101"},
    {"binary_all_ones", 0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
    {"binary_all_ones_negative", 0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
    {"octal_all_ones", 0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {"decimal_all_ones", 0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {"most_negative", 0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {"most_negative_zero_pad", 0x80000000, 10, 1, 12, 0, '0', 0, "-02147483648"},
    {"zero", 0, 10, 0, 0, 0, ' ', 0, "0"},
    {"zero_zero_pad", 0, 10, 0, 3, 0, '0', 0, "000"},
    {"never_cut", 1234567, 10, 0, 5, 0, ' ', 0, "1234567"},
    {"width_256", 1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
    {"width_256_negative_zero_pad", 7, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "7"},
    {"width_256_left", 7, 10, 1, 256, 1, ' ', 0, "-7" + std::string(254, ' ')},
    {"other_pad_copied", 42, 10, 1, 5, 0, '*', 0, "**-42"},
    {"digits_same_in_upper", 0x1234, 16, 0, 0, 0, ' ', 1, "1234"},
};

class format_number_examples : public ::testing::TestWithParam<number_case> {};

TEST_P(format_number_examples, builds_the_field_and_writes_nothing_behind_it) {
    const number_case& example = GetParam();
    std::array<char, buffer_size> buffer;
    buffer.fill(sentinel);
    const std::int32_t length = format_number(buffer.data(), example.value, example.base, example.negative,
                                              example.width, example.left_adjust, example.pad, example.upper_case);
    // This has to stop the test on a mismatch, because the last check uses length as an offset and
    // subtracts it from the buffer size.
    ASSERT_EQ(length, static_cast<std::int32_t>(example.field.size()));
    EXPECT_EQ(std::string(buffer.data(), example.field.size()), example.field);
    // Covers the whole rest of the buffer: for "42" the bytes 2 to 299 must still be the sentinel.
    EXPECT_EQ(std::string(buffer.data() + length, buffer_size - length), std::string(buffer_size - length, sentinel));
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, format_number_examples, ::testing::ValuesIn(number_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same field by printf: '-' and '0' flags, a decimal width, d/u/o/x/X. A width of 0
// or less sets no minimum, which printf spells as no width at all.
std::string printf_field(std::uint32_t value, std::uint32_t base, bool negative, std::int32_t width, bool left,
                         char pad, bool upper) {
    // For 42 with negative set, width 5 and pad '0' this builds "%05lld", which prints "-0042".
    std::string format = "%";
    if (left) {
        format += '-';
    }
    // If '-' is there too, printf ignores the '0' flag, which matches the left-adjusted cases of
    // the table. Pads other than '0' come out as blanks, so the sweep uses only these two.
    if (pad == '0') {
        format += '0';
    }
    if (width > 0) {
        format += std::to_string(width);
    }
    format += "ll";
    // Bases other than 8 and 16 fall through to decimal, so base 2 is left to the table.
    format += base == 8 ? 'o' : base == 16 ? (upper ? 'X' : 'x') : negative ? 'd' : 'u';
    char text[512];
    // Widening comes before the negation: 0xFFFFFFFF has to become -4294967295, which 32 bits
    // cannot hold.
    const long long number = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    std::snprintf(text, sizeof text, format.c_str(), number);
    return text;
}

TEST(format_number_oracle, agrees_with_printf) {
    const std::uint32_t values[] = {0,          1,          7,          9,          10,         15,
                                    16,         42,         255,        256,        999999999,  1000000000,
                                    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678};
    const std::int32_t widths[] = {INT32_MIN, -5, 0, 1, 2, 8, 10, 11, 12, 33, 100, 256};
    std::uint32_t random = 0x2545F491;  // fixed seed: the sweep is the same on every run
    // Round 0 takes the values as listed. Round 1 XORs each with a new generator state; value is a
    // copy, so the array stays as it is.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t value : values) {
            if (round == 1) {
                random = random * 1664525u + 1013904223u;
                value ^= random;
            }
            for (const std::uint32_t base : {8u, 10u, 16u}) {
                for (const std::int32_t width : widths) {
                    for (const bool left : {false, true}) {
                        for (const char pad : {' ', '0'}) {
                            for (const bool upper : {false, true}) {
                                for (const bool negative : {false, true}) {
                                    // printf gives no reference for these: negated zero prints
                                    // without a sign, and %x or %o of a negative long long shows
                                    // its 64-bit two's complement.
                                    if (negative && (base != 10 || value == 0)) {
                                        continue;  // the engine signs non-zero base-10 values only
                                    }
                                    std::array<char, buffer_size> buffer;
                                    buffer.fill(sentinel);
                                    const std::int32_t length = format_number(buffer.data(), value, base, negative,
                                                                              width, left, pad, upper);
                                    const std::string expected =
                                        printf_field(value, base, negative, width, left, pad, upper);
                                    // A length of 0 or less gives an empty string, which never
                                    // equals the expected field, so the test ends here before
                                    // length is used as an index.
                                    ASSERT_EQ(std::string(buffer.data(), length > 0 ? length : 0), expected)
                                        << "value " << value << " base " << base << " negative " << negative
                                        << " width " << width << " left " << left << " pad '" << pad << "'";
                                    ASSERT_EQ(buffer[length], sentinel);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
