// The console's real MIPS routines on the emulated board: every UART access of
// uart_put_char in order (with a UART that is busy for a while, or for ever), the bytes
// console_write and lp_Print put on the line, the read-only texts, the fatal halt, and
// console_printf called by an o32 caller with words in registers and on the stack.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.hpp"
#include "startup/layout.hpp"
#include "tests/support/support.hpp"

using namespace std::string_literals;

namespace {

// Free RAM for the test's own bytes, well below the loader's link base.
constexpr std::uint32_t caller_code = 0x80700000;
constexpr std::uint32_t data_area = 0x80800000;
constexpr std::uint32_t format_address = data_area;
constexpr std::uint32_t words_address = data_area + 0x1000;
constexpr std::uint32_t string_pool = data_area + 0x2000;

constexpr std::uint32_t thr_address = layout::uart_base + 0x00;
constexpr std::uint32_t lsr_address = layout::uart_base + 0x14;
constexpr std::uint32_t lsr_thre = 0x20;  // holding register empty; not enough to send

// Strings for 's' conversions, at fixed places in the pool.
constexpr std::uint32_t abc_address = string_pool + 0x00;
constexpr std::uint32_t ab_address = string_pool + 0x10;
constexpr std::uint32_t z_address = string_pool + 0x20;
constexpr std::uint32_t empty_address = string_pool + 0x30;
constexpr std::uint32_t long_address = string_pool + 0x100;  // 257 bytes
const std::string long_text(257, 'q');

const std::string fatal = "fatal error in lp_Print!";

std::uint32_t negative(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// A few MIPS32 encodings, enough for a caller that follows the o32 convention.
namespace mips {
constexpr std::uint32_t lui(unsigned rt, std::uint32_t value) { return 0x0Fu << 26 | rt << 16 | (value >> 16); }
constexpr std::uint32_t ori(unsigned rt, unsigned rs, std::uint32_t value) {
    return 0x0Du << 26 | rs << 21 | rt << 16 | (value & 0xFFFF);
}
constexpr std::uint32_t addiu(unsigned rt, unsigned rs, std::int32_t value) {
    return 0x09u << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(value) & 0xFFFF);
}
constexpr std::uint32_t sw(unsigned rt, std::int32_t offset, unsigned base) {
    return 0x2Bu << 26 | base << 21 | rt << 16 | (static_cast<std::uint32_t>(offset) & 0xFFFF);
}
constexpr std::uint32_t lw(unsigned rt, std::int32_t offset, unsigned base) {
    return 0x23u << 26 | base << 21 | rt << 16 | (static_cast<std::uint32_t>(offset) & 0xFFFF);
}
constexpr std::uint32_t jal(std::uint32_t target) { return 0x03u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jr(unsigned rs) { return rs << 21 | 0x08; }
constexpr std::uint32_t nop = 0;
constexpr std::uint32_t jr_ra = jr(board::reg::ra);

constexpr std::uint32_t opcode(std::uint32_t word) { return word >> 26; }
constexpr unsigned rs(std::uint32_t word) { return (word >> 21) & 31; }
constexpr unsigned rt(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::int32_t offset(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
constexpr std::uint32_t op_lw = 0x23, op_sw = 0x2B, op_cache = 0x2F, op_pref = 0x33;
}  // namespace mips

// Writes a routine at caller_code that calls `routine` the way compiled o32 code does:
// words 0..3 in a0..a3, the rest in the outgoing argument area from 16(sp) up.
void write_o32_caller(board::Board& b, std::uint32_t routine, const std::vector<std::uint32_t>& words) {
    using namespace board::reg;
    const std::uint32_t stacked = words.size() > 4 ? static_cast<std::uint32_t>(words.size() - 4) : 0;
    const std::int32_t frame = static_cast<std::int32_t>((16 + 4 * stacked + 4 + 7) & ~7u);
    std::vector<std::uint32_t> code{mips::addiu(sp, sp, -frame), mips::sw(ra, frame - 4, sp)};
    for (std::size_t index = 4; index < words.size(); ++index) {
        code.push_back(mips::lui(t0, words[index]));
        code.push_back(mips::ori(t0, t0, words[index]));
        code.push_back(mips::sw(t0, static_cast<std::int32_t>(16 + 4 * (index - 4)), sp));
    }
    for (std::size_t index = 0; index < words.size() && index < 4; ++index) {
        const unsigned target = a0 + static_cast<unsigned>(index);
        code.push_back(mips::lui(target, words[index]));
        code.push_back(mips::ori(target, target, words[index]));
    }
    code.insert(code.end(), {mips::jal(routine), mips::nop, mips::lw(ra, frame - 4, sp), mips::jr(ra),
                             mips::addiu(sp, sp, frame)});
    b.write(caller_code, code.data(), code.size() * sizeof code[0]);
}

void write_string(board::Board& b, std::uint32_t address, const std::string& text) {
    b.write(address, text);
    b.fill(address + static_cast<std::uint32_t>(text.size()), 1, 0);
}

void write_words(board::Board& b, std::uint32_t address, const std::vector<std::uint32_t>& words) {
    for (std::size_t index = 0; index < words.size(); ++index) {
        b.write_word(address + static_cast<std::uint32_t>(4 * index), words[index]);
    }
}

// One UART register access made by uart_put_char, as the CPU executed it.
struct uart_access {
    bool store;
    std::uint32_t opcode;
    std::uint32_t address;
    std::uint32_t value;  // the word stored; for loads, what the routine was given
};

// Watches every instruction of uart_put_char. It records each access to the UART's
// registers and can make LSR read "holding register empty, transmitter busy" (0x20) for
// the first `busy_before` loads before a store and `busy_after` loads after it.
class uart_watch {
public:
    uart_watch(board::Board& b, std::uint32_t busy_before = 0, std::uint32_t busy_after = 0)
        : busy_before_(busy_before), busy_after_(busy_after) {
        const std::uint32_t start = b.symbol_or_throw("uart_put_char");
        const std::string& segment = b.segment();
        for (std::uint32_t pc = start;; pc += 4) {
            const std::uint32_t word = word_at(segment, pc);
            b.add_code_hook(pc, [this, word](board::Board& board, std::uint32_t at) { step(board, at, word); });
            if (word == mips::jr_ra) {  // and its delay slot
                b.add_code_hook(pc + 4, [this, next = word_at(segment, pc + 4)](board::Board& board,
                                                                                 std::uint32_t at) {
                    step(board, at, next);
                });
                break;
            }
        }
    }

    const std::vector<uart_access>& accesses() const { return accesses_; }

    // 'L' for an LSR load, 'S' for a THR store, '?' for anything else on the UART.
    std::string pattern() const {
        std::string letters;
        for (const uart_access& access : accesses_) {
            letters += access.store ? (access.address == thr_address ? 'S' : '?')
                                    : (access.address == lsr_address ? 'L' : '?');
        }
        return letters;
    }

    std::vector<std::uint32_t> stored_words() const {
        std::vector<std::uint32_t> words;
        for (const uart_access& access : accesses_) {
            if (access.store) words.push_back(access.value);
        }
        return words;
    }

private:
    static std::uint32_t word_at(const std::string& segment, std::uint32_t address) {
        const std::uint32_t offset = address - layout::link_base;
        std::uint32_t word = 0;
        for (unsigned byte = 0; byte < 4; ++byte) {
            word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(segment.at(offset + byte))) << (8 * byte);
        }
        return word;
    }

    void step(board::Board& b, std::uint32_t, std::uint32_t word) {
        // The load before this instruction has written its register: replace what it read.
        if (pending_register_ != 0) {
            b.set_reg(pending_register_, lsr_thre);
            accesses_.back().value = lsr_thre;
            pending_register_ = 0;
        }
        const std::uint32_t op = mips::opcode(word);
        if (op < 0x20 || op == mips::op_cache || op == mips::op_pref) {
            return;
        }
        const std::uint32_t address = b.reg(mips::rs(word)) + static_cast<std::uint32_t>(mips::offset(word));
        if (address < layout::uart_base || address >= layout::uart_base + 0x20) {
            return;
        }
        const bool store = op >= 0x28;
        accesses_.push_back({store, op, address, store ? b.reg(mips::rt(word)) : 0x60});
        if (store) {
            stored_ = true;
            loads_since_store_ = 0;
            return;
        }
        const std::uint32_t busy = stored_ ? busy_after_ : busy_before_;
        std::uint32_t& seen = stored_ ? loads_since_store_ : loads_before_store_;
        if (seen++ < busy) {
            pending_register_ = mips::rt(word);
        }
    }

    std::uint32_t busy_before_;
    std::uint32_t busy_after_;
    bool stored_ = false;
    std::uint32_t loads_before_store_ = 0;
    std::uint32_t loads_since_store_ = 0;
    unsigned pending_register_ = 0;
    std::vector<uart_access> accesses_;
};

// One console_write call, as lp_Print made it.
struct write_call {
    std::uint32_t context, chunk, length;
};

class console_board : public ::testing::Test {
protected:
    // One image for the whole suite: any mkloader image links the console whole.
    static void SetUpTestSuite() {
        directory_ = new test_support::temp_dir;
        image_ = new test_support::image(
            test_support::make_kernel_image(*directory_, test_support::random_bytes(4096, 7)));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete directory_;
        image_ = nullptr;
        directory_ = nullptr;
    }

    static board::Board* new_board(board::Options options = {}) {
        auto* b = new board::Board(image_->elf, options);
        write_string(*b, abc_address, "abc");
        write_string(*b, ab_address, "ab");
        write_string(*b, z_address, "z");
        write_string(*b, empty_address, "");
        write_string(*b, long_address, long_text);
        return b;
    }

    void SetUp() override { board_.reset(new_board()); }

    board::Board& b() { return *board_; }

    void record_console_writes() {
        b().add_code_hook(b().symbol_or_throw("console_write"), [this](board::Board& board, std::uint32_t) {
            writes_.push_back({board.reg(board::reg::a0), board.reg(board::reg::a1), board.reg(board::reg::a2)});
        });
    }

    std::unique_ptr<board::Board> board_;
    std::vector<write_call> writes_;

    static inline test_support::temp_dir* directory_ = nullptr;
    static inline test_support::image* image_ = nullptr;
};

// ---- uart_put_char ----

struct put_case {
    const char* name;
    std::uint32_t a0;  // the character as an o32 caller passes a signed char: sign-extended
    std::uint32_t stored;
    std::string sent;
};

// gtest names a failing case by its name, not by its bytes.
void PrintTo(const put_case& example, std::ostream* out) { *out << example.name; }

const put_case put_cases[] = {
    {"letter", 0x41, 0x00000041, "A"},
    {"nul", 0x00, 0x00000000, "\0"s},
    {"lf_alone_no_cr", 0x0A, 0x0000000A, "\n"},
    {"byte_0x7F", 0x7F, 0x0000007F, "\x7F"},
    {"byte_0x80", negative(-128), 0xFFFFFF80, "\x80"},
    {"byte_0xFF", negative(-1), 0xFFFFFFFF, "\xFF"},
};

class uart_put_char_board : public console_board, public ::testing::WithParamInterface<put_case> {};

TEST_P(uart_put_char_board, waits_stores_one_sign_extended_word_and_waits_again) {
    const put_case& example = GetParam();
    uart_watch watch(b());
    const board::CallResult c = b().call("uart_put_char", {example.a0});
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(watch.pattern(), "LSL");
    EXPECT_EQ(watch.stored_words(), std::vector<std::uint32_t>{example.stored});
    for (const uart_access& access : watch.accesses()) {
        EXPECT_EQ(access.opcode, access.store ? mips::op_sw : mips::op_lw) << "not a 32-bit access";
    }
    EXPECT_EQ(c.console, example.sent);
    EXPECT_EQ(c.thr_stores, 1u);
    EXPECT_EQ(c.lsr_loads, 2u);
}

INSTANTIATE_TEST_SUITE_P(table, uart_put_char_board, ::testing::ValuesIn(put_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holding register empty (0x20) is not enough: the routine keeps loading LSR until
// TEMT (0x40), before the store and again after it.
TEST_F(console_board, uart_put_char_polls_until_transmitter_empty_on_both_sides) {
    uart_watch watch(b(), 3, 2);
    const board::CallResult c = b().call("uart_put_char", {0x41});
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(watch.pattern(), "LLLLSLLL");
    EXPECT_EQ(watch.stored_words(), std::vector<std::uint32_t>{0x41});
    EXPECT_EQ(c.console, "A");
}

TEST_F(console_board, stuck_uart_never_sees_a_store) {
    board::Options options;
    options.uart_stuck = true;
    board_.reset(new_board(options));
    board::CallOptions call_options;
    call_options.max_instructions = 20000;
    const board::CallResult c = b().call("uart_put_char", {0x41}, call_options);
    EXPECT_EQ(c.violations, 0u);
    EXPECT_EQ(c.outcome, board::Outcome::timeout);
    EXPECT_EQ(c.thr_stores, 0u);
    EXPECT_GT(c.lsr_loads, 1000u);  // still polling when stopped
    EXPECT_EQ(c.console, "");
}

// ---- console_write ----

struct write_case {
    const char* name;
    std::string chunk;
    std::uint32_t length;
    std::string sent;
};

void PrintTo(const write_case& example, std::ostream* out) { *out << example.name; }

const write_case write_cases[] = {
    {"lf_gets_cr", "ab\nc", 4, "ab\n\rc"},
    {"cr_lf", "\r\n", 2, "\r\n\r"},
    {"two_nul_bytes", "\0\0"s, 2, "\0\0"s},
    {"high_bytes", "\x80\xFF\n", 3, "\x80\xFF\n\r"},
    {"only_inside_length", "abcdef", 3, "abc"},
    {"one_byte_nul_chunk", "\0"s, 1, ""},
    {"length_zero", "abc", 0, ""},
    {"length_minus_one", "abc", 0xFFFFFFFF, ""},
    {"length_top_bit", "abc", 0x80000000, ""},
};

class console_write_board : public console_board, public ::testing::WithParamInterface<write_case> {};

TEST_P(console_write_board, sends_the_chunk_with_lf_cr_and_nothing_for_empty_chunks) {
    const write_case& example = GetParam();
    b().write(data_area, example.chunk);
    uart_watch watch(b());
    const board::CallResult c = b().call("console_write", {0x12345678, data_area, example.length});
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(c.console, example.sent);
    EXPECT_EQ(c.thr_stores, example.sent.size());
    if (example.sent.empty()) {
        EXPECT_EQ(c.lsr_loads, 0u) << "touched the UART";
    }
    // Each byte goes out as a sign-extended word (lb, then one sw).
    std::vector<std::uint32_t> expected_words;
    for (const char byte : example.sent) {
        expected_words.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte))));
    }
    EXPECT_EQ(watch.stored_words(), expected_words);
}

INSTANTIATE_TEST_SUITE_P(table, console_write_board, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- lp_Print and the read-only texts ----

TEST_F(console_board, read_only_data_starts_with_the_empty_string_and_the_fatal_text) {
    const std::uint32_t start = b().symbol_or_throw("rodata_start");
    const std::uint32_t offset = start - layout::link_base;
    EXPECT_EQ(offset % 4, 0u);
    EXPECT_EQ(b().segment().substr(offset, 32), "\0\0\0\0"s + fatal + "\0\0\0\0"s);
}

struct print_case {
    const char* name;
    std::string format;
    std::vector<std::uint32_t> words;
    std::string line;
    bool halts;
};

void PrintTo(const print_case& example, std::ostream* out) { *out << example.name; }

const std::vector<print_case> print_cases = {
    {"start_message", "Starting kernel at %08x...\n\n", {0x80001000}, "Starting kernel at 80001000...\n\r\n\r", false},
    {"signed_numbers", "[%d][%5d][%-5d][%05d][%d]", {negative(-42), negative(-42), negative(-42), negative(-42), 0x80000000},
     "[-42][  -42][-42  ][-0042][-2147483648]", false},
    {"unsigned_bases", "[%u][%x][%X][%o][%O][%b][%3b]", {0xFFFFFFFF, 0xABC, 0xDEF, 8, 0x1FF, 5, 1},
     "[4294967295][abc][DEF][10][777][101][  1]", false},
    {"syntax_corners", "[%0-5d][%lld][%5.2d][%%][%k][%\xE9]", {42}, "[-5d][ld][   42][%][k][\xE9]", false},
    {"characters", "[%c][%5c][%-5c]a%cb[%3c]", {0x141, 0x41, 0x41, 0, 0}, "[A][    A][A    ]ab[  \0]"s, false},
    {"strings", "[%5s][%-5s][%2s][%3s][%s]", {abc_address, abc_address, abc_address, empty_address, empty_address},
     "[  abc][abc  ][abc][   ][]", false},
    {"wrapped_widths", "[%4294967296d][%2147483648d][%4294967295s][%4294967295c][%4294967297c]",
     {42, 42, ab_address, 0x41, 0x41}, "[42][42][ab][][A]", false},
    {"limits_256", "[%256d][%-256c]", {1, 0x41}, "[" + std::string(255, ' ') + "1][A" + std::string(255, ' ') + "]", false},
    {"ends_inside_specification", "abc%-0", {}, "abc", false},
    {"literal_257", std::string(257, 'r'), {}, "", true},
    {"field_257", "ab%d[%257x]", {5, 1}, "ab5[", true},
    {"char_257", "[%-257c]", {0x41}, "[", true},
    {"string_257", "[%s]", {long_address}, "[", true},
};

class lp_print_board : public console_board, public ::testing::WithParamInterface<print_case> {};

TEST_P(lp_print_board, prints_the_format_through_console_write) {
    const print_case& example = GetParam();
    write_string(b(), format_address, example.format);
    write_words(b(), words_address, example.words);
    record_console_writes();
    const board::CallResult c = b().call("lp_Print", {format_address, words_address});
    EXPECT_EQ(c.violations, 0u);
    if (example.halts) {
        ASSERT_EQ(c.outcome, board::Outcome::halted) << c.fault;
        EXPECT_EQ(c.console, example.line + fatal);
        ASSERT_FALSE(writes_.empty());
        EXPECT_EQ(writes_.back().length, 24u);
        EXPECT_EQ(b().read(writes_.back().chunk, 24), fatal);
    } else {
        ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
        EXPECT_EQ(c.console, example.line);
        // Closed by the empty string at the start of the read-only data.
        ASSERT_FALSE(writes_.empty());
        EXPECT_EQ(writes_.back().chunk, b().symbol_or_throw("rodata_start"));
        EXPECT_EQ(writes_.back().length, 1u);
    }
    for (const write_call& call : writes_) {
        EXPECT_EQ(call.context, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(table, lp_print_board, ::testing::ValuesIn(print_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// How deep a call went below its starting stack pointer: the stack is filled with a
// pattern first, and the lowest byte that changed marks the deepest frame.
std::uint32_t stack_depth(board::Board& b, std::uint32_t routine, std::initializer_list<std::uint32_t> args) {
    const std::uint32_t top = b.symbol_or_throw("stack_top");
    const std::uint32_t bottom = top - layout::stack_size;
    b.fill(bottom, layout::stack_size, 0xA5);
    const board::CallResult c = b.call(routine, args);
    EXPECT_EQ(c.violations, 0u);
    EXPECT_NE(c.outcome, board::Outcome::fault) << c.fault;
    const std::string stack = b.read(bottom, layout::stack_size);
    const std::size_t lowest = stack.find_first_not_of('\xA5');
    return lowest == std::string::npos ? 0 : (top - layout::stack_pointer_gap) - (bottom + static_cast<std::uint32_t>(lowest));
}

// The fatal path writes its message from lp_Print's own frame: it goes no deeper than a
// print that formats a field, so the loader's stack budget holds on every path.
TEST_F(console_board, fatal_path_goes_no_deeper_than_a_normal_print) {
    const std::uint32_t lp_print = b().symbol_or_throw("lp_Print");
    write_words(b(), words_address, {1});
    write_string(b(), format_address, "[%d]\n");
    const std::uint32_t normal = stack_depth(b(), lp_print, {format_address, words_address});
    write_string(b(), format_address, "[%257d]");
    const std::uint32_t fatal_field = stack_depth(b(), lp_print, {format_address, words_address});
    write_string(b(), format_address, std::string(257, 'r'));
    const std::uint32_t fatal_run = stack_depth(b(), lp_print, {format_address, words_address});
    EXPECT_GT(normal, 256u) << "the work buffer lies in lp_Print's frame";
    EXPECT_LE(fatal_field, normal);
    EXPECT_LE(fatal_run, normal);
    EXPECT_LT(normal, 512u);
}

// ---- console_printf, called as compiled code calls it ----

TEST_F(console_board, console_printf_start_message_makes_four_writes_and_ends_on_an_empty_transmitter) {
    const std::string format = "Starting kernel at %08x...\n\n";
    write_string(b(), format_address, format);
    write_o32_caller(b(), b().symbol_or_throw("console_printf"), {format_address, 0x80001000});
    record_console_writes();
    uart_watch watch(b());
    const board::CallResult c = b().call(caller_code);
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(c.console, "Starting kernel at 80001000...\n\r\n\r");

    ASSERT_EQ(writes_.size(), 4u);
    const std::uint32_t lengths[] = {19, 8, 5, 1};
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(writes_[index].context, 0u);
        EXPECT_EQ(writes_[index].length, lengths[index]);
    }
    EXPECT_EQ(writes_[0].chunk, format_address);
    EXPECT_EQ(writes_[2].chunk, format_address + 23);
    EXPECT_EQ(writes_[3].chunk, b().symbol_or_throw("rodata_start"));

    // Every byte waits, is stored, waits again; the last store is the CR after the second LF.
    const std::string pattern = watch.pattern();
    std::string expected_pattern;
    for (std::size_t index = 0; index < c.console.size(); ++index) expected_pattern += "LSL";
    EXPECT_EQ(pattern, expected_pattern);
    ASSERT_FALSE(watch.stored_words().empty());
    EXPECT_EQ(watch.stored_words().back(), 0x0Du);
}

// Nine words: the format and three words in a1..a3, five more on the caller's stack.
TEST_F(console_board, console_printf_walks_register_and_stack_words_in_call_order) {
    write_string(b(), format_address, "[%d %u %x %X %o %b %c %s]");
    write_o32_caller(b(), b().symbol_or_throw("console_printf"),
                     {format_address, negative(-5), negative(-5), negative(-5), negative(-5), 8, 2, 0x21, z_address});
    const board::CallResult c = b().call(caller_code);
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(c.console, "[-5 4294967291 fffffffb FFFFFFFB 10 10 ! z]");
}

// format_number takes eight arguments, four of them on the stack.
TEST_F(console_board, format_number_builds_the_field_in_the_callers_buffer) {
    const std::uint32_t buffer = data_area + 0x3000;
    b().fill(buffer, 16, 0x5A);
    write_o32_caller(b(), b().symbol_or_throw("format_number"), {buffer, 42, 10, 1, 5, 0, '0', 0});
    const board::CallResult c = b().call(caller_code);
    EXPECT_EQ(c.violations, 0u);
    ASSERT_EQ(c.outcome, board::Outcome::none) << c.fault;
    EXPECT_EQ(c.v0, 5u);
    EXPECT_EQ(b().read(buffer, 16), "-0042" + std::string(11, '\x5A'));
    EXPECT_EQ(c.thr_stores + c.lsr_loads, 0u);
}

}  // namespace
