// lp_Print on the host: the bytes on the line for the conversions and the odd corners
// of the conversion syntax, the 256-byte limits and the fatal path, the wrapped
// widths, and the console_write calls each format makes.
#include <string>
#include <vector>

#include "tests/unit/console/recording_console.hpp"

using namespace std::string_literals;
using console_test::address_word;
using console_test::word;

namespace {

// Feeds formats and argument words to lp_Print through the fixture's print, which returns false
// when the engine halts, and then inspects what was recorded. One table holds formats that return,
// one holds formats that break a limit, and one lists the exact console_write calls. The fixture
// clears the record before each test, so a test sees only its own output. String arguments travel
// as addresses inside the words, which is why these texts live at namespace scope for the whole
// run.
const char abc[] = "abc";
const char ab[] = "ab";
const char z[] = "z";
const char empty[] = "";
// The two long texts must stay above the tables. Objects in one source file are initialized in
// order of definition, and the tables call c_str() on them. They must also stay unmodified, or the
// stored addresses could dangle.
const std::string text_256(256, 's');
const std::string text_257(257, 's');
const std::string fatal = "fatal error in lp_Print!";

// Used by two tables. For formats that halt, line holds only what was sent before the fatal
// message.
struct print_case {
    const char* name;
    std::string format;
    // lp_Print gets a pointer without a count, so there must be a word for every conversion that
    // takes one. A closing %d often shows how many were taken: "[%B][%d]" with the single word 3
    // prints "[B][3]", so %B took none.
    std::vector<console::arg_word> words;
    std::string line;  // LF already followed by CR, as the UART sees it
};

// gtest names a failing case by its name, not by its bytes.
void PrintTo(const print_case& example, std::ostream* out) { *out << example.name; }

class print_fixture : public console_test::console_fixture {
protected:
    // Every call made so far had the context 0.
    void expect_context_zero() {
        // With no recorded calls this loop passes without checking anything, so the tests also
        // check that calls were made.
        for (const console_test::write_call& call : writes()) {
            EXPECT_EQ(call.context, 0u);
        }
    }
};

// ---- Formats that print and return ----

const std::vector<print_case> print_cases = {
    {"start_message", "Starting kernel at %08x...\n\n", {0x80001000}, "Starting kernel at 80001000...\n\r\n\r"},
    {"d_negative", "[%d]", {word(-42)}, "[-42]"},
    {"d_width", "[%5d]", {word(-42)}, "[  -42]"},
    {"d_left", "[%-5d]", {word(-42)}, "[-42  ]"},
    {"d_zero_pad", "[%05d]", {word(-42)}, "[-0042]"},
    {"zero_flag_then_zero_digit", "[%005d]", {42}, "[00042]"},
    {"left_then_zero", "[%-05d]", {42}, "[42   ]"},
    {"zero_then_left_is_no_flag", "[%0-5d][%d]", {42}, "[-5d][42]"},
    {"d_most_negative", "[%d]", {0x80000000}, "[-2147483648]"},
    {"D_like_d", "[%D]", {word(-7)}, "[-7]"},
    {"u_all_ones", "[%u]", {0xFFFFFFFF}, "[4294967295]"},
    {"U_like_u", "[%U]", {0xFFFFFFFF}, "[4294967295]"},
    {"x_and_X", "[%x][%X]", {0xABC, 0xDEF}, "[abc][DEF]"},
    {"X_zero_pad_x_left", "[%08X][%-08x]", {0x1F, 0x1F}, "[0000001F][1f      ]"},
    {"octal_and_binary", "[%o][%O][%b][%3b]", {8, 0x1FF, 5, 1}, "[10][777][101][  1]"},
    {"B_is_no_conversion", "[%B][%d]", {3}, "[B][3]"},
    {"never_cut", "[%2x]", {0xABC}, "[abc]"},
    {"length_modifier", "[%ld][%lx][%l-5d]", {42, 42, 3}, "[42][2a][3    ]"},
    {"second_l_and_late_l", "[%lld][%-ld][%d]", {9}, "[ld][ld][9]"},
    {"precision_ignored", "[%5.2d][%..d][%d]", {42, 43}, "[   42][.d][43]"},
    {"precision_without_digits", "[%.d][%-0.123x]", {1, 0x1F}, "[1][1f]"},
    {"unknown_conversions", "[%%][%5%][%k][%i][%d]", {6}, "[%][%][k][i][6]"},
    {"unknown_blank_lf_high", "[% ][%\n][%\xE9]", {}, "[ ][\n\r][\xE9]"},
    {"ends_after_percent", "abc%", {}, "abc"},
    {"ends_after_l", "a%l", {}, "a"},
    {"ends_after_flags_width_precision", "a%-012.3", {}, "a"},
    {"c_low_byte_only", "[%c][%5c][%-5c][%05c]", {0x141, 0x41, 0x41, 0x41}, "[A][    A][A    ][    A]"},
    {"c_nul_alone_sends_nothing", "a%cb", {0}, "ab"},
    {"c_nul_in_wider_field", "[%3c]", {0}, "[  \0]"s},
    {"s_widths", "[%5s][%-5s][%05s][%2s][%.2s]",
     {address_word(abc), address_word(abc), address_word(abc), address_word(abc), address_word(abc)},
     "[  abc][abc  ][  abc][abc][abc]"},
    {"s_empty", "[%3s][%s]", {address_word(empty), address_word(empty)}, "[   ][]"},
    {"mixed_conversions", "[%d %u %x %X %o %b %c %s]",
     {word(-5), word(-5), word(-5), word(-5), 8, 2, 0x21, address_word(z)},
     "[-5 4294967291 fffffffb FFFFFFFB 10 10 ! z]"},
    {"high_bytes_literal", "\x80\xFF\t\r", {}, "\x80\xFF\t\r"},
    {"empty_format", "", {}, ""},

    // At the limits: each run and each field may hold 256 bytes.
    {"literal_256", text_256, {}, text_256},
    {"literal_256_then_field", text_256 + "%d", {1}, text_256 + "1"},
    {"d_width_256", "[%256d]", {1}, "[" + std::string(255, ' ') + "1]"},
    {"d_left_width_256", "[%-256d]", {word(-1)}, "[-1" + std::string(254, ' ') + "]"},
    {"c_width_256", "[%256c]", {0x41}, "[" + std::string(255, ' ') + "A]"},
    {"c_left_width_256", "[%-256c]", {0x41}, "[A" + std::string(255, ' ') + "]"},
    {"s_width_256", "[%256s]", {address_word(ab)}, "[" + std::string(254, ' ') + "ab]"},
    {"s_length_256", "[%s]", {address_word(text_256.c_str())}, "[" + text_256 + "]"},

    // Widths wrap modulo 2^32 and then count as signed.
    {"width_2_32_is_0", "[%4294967296d]", {42}, "[42]"},
    {"width_2_31_is_negative", "[%2147483648d]", {42}, "[42]"},
    {"width_minus_1_string", "[%4294967295s]", {address_word(ab)}, "[ab]"},
    {"width_minus_1_char_takes_its_word", "[%4294967295c][%d]", {0x41, 7}, "[][7]"},
    {"width_2_32_plus_1_char", "[%4294967297c]", {0x41}, "[A]"},
    {"width_2_32_plus_5_number", "[%4294967301d]", {1}, "[    1]"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one from the fixture.
class print_table : public print_fixture, public ::testing::WithParamInterface<print_case> {};

TEST_P(print_table, puts_exactly_these_bytes_on_the_line) {
    const print_case& example = GetParam();
    // Stops here after a halt, since the line would then end in the fatal message and the later
    // checks would only repeat the failure.
    ASSERT_TRUE(print(example.format.c_str(), example.words)) << "halted";
    // Compares by length, so NUL bytes count: "[%3c]" with 0 must put two blanks and a NUL between
    // the brackets, while "a%cb" with 0 gives just "ab", because a chunk of one NUL sends nothing.
    EXPECT_EQ(line(), example.line);
    expect_context_zero();
    // Every print closes with the one-byte NUL chunk.
    ASSERT_FALSE(writes().empty());
    // The record keeps the pointer and not the bytes, so the closing chunk is read after lp_Print
    // has returned and its storage must outlive the call.
    EXPECT_EQ(writes().back().length, 1);
    EXPECT_EQ(writes().back().chunk[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(table, print_table, ::testing::ValuesIn(print_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Formats that break a limit: the fatal message, then the halt ----

const std::vector<print_case> fatal_cases = {
    {"literal_257", text_257, {}, ""},
    {"literal_257_after_field", "ab%d" + text_257, {5}, "ab5"},
    {"d_width_257", "[%257d]", {1}, "["},
    {"d_left_width_257", "[%-257d]", {1}, "["},
    {"D_width_257", "[%257D]", {1}, "["},
    {"u_width_257", "[%257u]", {1}, "["},
    {"U_width_257", "[%257U]", {1}, "["},
    {"b_width_257", "[%257b]", {1}, "["},
    {"o_width_257", "[%257o]", {1}, "["},
    {"O_width_257", "[%257O]", {1}, "["},
    {"x_width_257", "[%257x]", {1}, "["},
    {"X_width_257", "[%257X]", {1}, "["},
    {"d_wrapped_width_above_limit", "[%5000000000d]", {1}, "["},
    {"c_width_257", "[%257c]", {0x41}, "["},
    {"c_left_width_257", "[%-257c]", {0x41}, "["},
    {"s_width_257", "[%257s]", {address_word(ab)}, "["},
    {"s_left_width_257", "[%-257s]", {address_word(ab)}, "["},
    {"s_length_257", "[%s]", {address_word(text_257.c_str())}, "["},
    {"s_left_length_257", "[%-s]", {address_word(text_257.c_str())}, "["},
    {"s_width_10_length_257", "[%10s]", {address_word(text_257.c_str())}, "["},
    {"earlier_messages_stay", "x\n%300c", {0x41}, "x\n\r"},
};

// Each format here must end in console::halt, which throws on the host and so leaves lp_Print in
// the middle of the format.
class fatal_table : public print_fixture, public ::testing::WithParamInterface<print_case> {};

TEST_P(fatal_table, prints_what_came_before_then_only_the_fatal_message) {
    const print_case& example = GetParam();
    ASSERT_FALSE(print(example.format.c_str(), example.words)) << "returned instead of halting";
    // A field that is too wide must not be sent even in part. "[%257d]" leaves "[" and then the
    // message; neither padding nor the final "]" appears.
    EXPECT_EQ(line(), example.line + fatal);
    expect_context_zero();
    ASSERT_FALSE(writes().empty());
    // The message has to arrive as one chunk and be the last call, so no closing NUL chunk may
    // follow it.
    EXPECT_EQ(std::string(writes().back().chunk, writes().back().length), fatal);
}

INSTANTIATE_TEST_SUITE_P(table, fatal_table, ::testing::ValuesIn(fatal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The console_write calls of a format ----

// A call expected from lp_Print: a chunk inside the format at `offset`, a field in the
// work buffer, or the closing one-byte NUL chunk.
enum class chunk_from { format, field, closing };
// Offset and length count bytes of the format. In "Starting kernel at %08x...\n\n" the first run
// is 19 bytes long, "%08x" takes 4, and the next run starts at 23 with length 5. For the other two
// kinds the offset is ignored and written as 0.
struct expected_call {
    chunk_from from;
    std::ptrdiff_t offset;  // into the format, for chunk_from::format
    std::int32_t length;
};

// Lengths are those passed to console_write, before it adds a CR after each LF: "done!\n" is one
// call of length 6, though 7 bytes reach the line.
struct sequence_case {
    const char* name;
    const char* format;
    std::vector<console::arg_word> words;
    std::vector<expected_call> calls;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// sequence_case.
void PrintTo(const sequence_case& example, std::ostream* out) { *out << example.name; }

// Empty runs still cause a call of length 0: "%d%c" has them at offsets 0, 2 and 4. An unknown
// conversion character is sent as its own one-byte chunk from the format, like the 'k' at offset 4
// of "a%-5kb". A %c whose width wraps to -1 makes no field call at all.
const std::vector<sequence_case> sequence_cases = {
    {"start_message",
     "Starting kernel at %08x...\n\n",
     {0x80001000},
     {{chunk_from::format, 0, 19}, {chunk_from::field, 0, 8}, {chunk_from::format, 23, 5}, {chunk_from::closing, 0, 1}}},
    {"literal_only", "done!\n", {}, {{chunk_from::format, 0, 6}, {chunk_from::closing, 0, 1}}},
    {"empty_format", "", {}, {{chunk_from::format, 0, 0}, {chunk_from::closing, 0, 1}}},
    {"empty_runs_around_fields",
     "%d%c",
     {1, 0x41},
     {{chunk_from::format, 0, 0},
      {chunk_from::field, 0, 1},
      {chunk_from::format, 2, 0},
      {chunk_from::field, 0, 1},
      {chunk_from::format, 4, 0},
      {chunk_from::closing, 0, 1}}},
    {"unknown_character_from_the_format",
     "a%-5kb",
     {},
     {{chunk_from::format, 0, 1}, {chunk_from::format, 4, 1}, {chunk_from::format, 5, 1}, {chunk_from::closing, 0, 1}}},
    {"dropped_specification", "ab%05", {}, {{chunk_from::format, 0, 2}, {chunk_from::format, 5, 0}, {chunk_from::closing, 0, 1}}},
    {"nul_character_field", "%c", {0}, {{chunk_from::format, 0, 0}, {chunk_from::field, 0, 1}, {chunk_from::format, 2, 0}, {chunk_from::closing, 0, 1}}},
    {"negative_width_char_writes_no_field", "%4294967295c", {0x41}, {{chunk_from::format, 0, 0}, {chunk_from::format, 12, 0}, {chunk_from::closing, 0, 1}}},
};

class sequence_table : public print_fixture, public ::testing::WithParamInterface<sequence_case> {};

TEST_P(sequence_table, makes_exactly_these_console_write_calls) {
    const sequence_case& example = GetParam();
    // lp_Print must get this very copy, because the recorded chunk pointers are compared with
    // addresses inside it.
    const std::string format_text = example.format;
    const char* const format = format_text.c_str();
    // One past the terminating NUL, so the terminator counts as part of the format. A closing
    // chunk that merely pointed at the format's own NUL would therefore fail.
    const char* const format_end = format + format_text.size() + 1;
    ASSERT_TRUE(print(format, example.words));
    expect_context_zero();
    // Must stop on a mismatch, as the loop uses one index for both vectors.
    ASSERT_EQ(writes().size(), example.calls.size());
    for (std::size_t index = 0; index < example.calls.size(); ++index) {
        const console_test::write_call& call = writes()[index];
        const expected_call& expected = example.calls[index];
        SCOPED_TRACE("call " + std::to_string(index));
        EXPECT_EQ(call.length, expected.length);
        const bool in_format = call.chunk >= format && call.chunk < format_end;
        switch (expected.from) {
        case chunk_from::format:
            EXPECT_EQ(call.chunk, format + expected.offset);
            break;
        // For these two only the address is checked, to lie outside the format. The bytes of a
        // field are not read, since later fields may have overwritten the work buffer; the table
        // of printed lines covers them.
        case chunk_from::field:
        case chunk_from::closing:
            EXPECT_FALSE(in_format);
            break;
        }
        if (expected.from == chunk_from::closing) {
            EXPECT_EQ(call.chunk[0], '\0');
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, sequence_table, ::testing::ValuesIn(sequence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
