// The board's memory guard on test programs that break one of its rules each
// (fixtures/guard_loader.S, chosen by a0) and on the miniature loader that breaks none.
#include "board/board.hpp"
#include "board/report_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using board::Outcome;

constexpr std::uint32_t link_base = 0x82000000;
constexpr std::uint32_t kernel_area = 0x80001000;
// Must agree with the size the fixture program uses: kernel_area + kernel_size = 0x80001064 is the
// first byte behind the kernel, which cases 5 and 13 expect to be reported.
constexpr std::uint32_t kernel_size = 100;             // guard_loader.S
// With lc + lp = 3 this is 4 * (1846 + 6144) = 31960 bytes, one four-byte cell per LZMA
// probability. The table begins at stack_top, so stack_top + table_bytes is the first address past
// it.
constexpr std::uint32_t table_bytes = 4 * (1846 + (768 << 3));  // lc 1, lp 2

std::string fixture(const std::string& name) { return std::string(BOARD_FIXTURES) + "/" + name + ".elf"; }

board::Options selecting(std::uint32_t which) {
    board::Options options;
    options.boot_args = {which, 0, 0, 0};
    return options;
}

// When kind is "", address is an empty function and size is 0; neither may be used, and calling
// address would throw.
struct GuardCase {
    const char* name;
    std::uint32_t which;  // a0
    const char* kind;     // "" when the access is allowed
    // A function rather than a number, because symbol addresses are known only once a board has
    // loaded the ELF file, long after this static table is built.
    std::function<std::uint32_t(const board::Board&)> address;
    std::uint32_t size;
    bool in_startup;  // runs at the load address
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GuardCase; without it a failing case would be printed as raw bytes.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

// The lambda keeps the pointer, not the text, so symbol must outlive it, as string literals do. A
// negative offset works through unsigned wraparound: -4 becomes 0xFFFFFFFC, and adding that gives
// the symbol's address minus 4.
std::function<std::uint32_t(const board::Board&)> at(const char* symbol, std::int32_t offset = 0) {
    return [=](const board::Board& b) { return b.symbol_or_throw(symbol) + static_cast<std::uint32_t>(offset); };
}
std::function<std::uint32_t(const board::Board&)> fixed(std::uint32_t address) {
    return [=](const board::Board&) { return address; };
}

// The second column selects the code in the fixture and also forms its label, so it can't be
// renumbered here alone. The offset 0x20000000 turns a kseg0 address into its uncached kseg1
// alias; the report is expected to hold the alias as the program used it, not the kseg0 address.
const GuardCase guard_cases[] = {
    {"startup_store_into_the_stack", 1, "store", at("stack_top", -4), 4, true},
    {"startup_load_outside_the_copy_source", 2, "load", at("stack_top"), 4, true},
    {"store_into_the_stream", 3, "store", at("stream_start"), 1, false},
    {"store_into_the_stream_through_kseg1", 4, "store", at("stream_start", 0x20000000), 1, false},
    {"store_behind_kernel_size", 5, "store", fixed(kernel_area + kernel_size), 1, false},
    {"store_below_the_kernel_area", 6, "store", fixed(kernel_area - 4), 4, false},
    {"store_past_the_table", 7, "store", at("stack_top", table_bytes), 4, false},
    {"store_into_the_tables_last_cell", 8, "", {}, 0, false},
    {"store_into_a_table_grown_with_lc", 9, "", {}, 0, false},
    {"store_into_the_bss_through_kseg1", 10, "", {}, 0, false},
    {"load_at_the_image_end", 11, "load", at("image_end"), 1, false},
    {"load_of_the_reserved_area", 12, "load", at("copy_end", -4), 4, false},
    {"load_at_the_output_position", 13, "load", fixed(kernel_area + kernel_size), 1, false},
    {"load_below_the_output_position", 14, "", {}, 0, false},
    {"load_of_thr", 15, "device", fixed(0xBE000C00), 4, false},
    {"store_to_lsr", 16, "device", fixed(0xBE000C14), 4, false},
    {"load_of_another_uart_register", 17, "device", fixed(0xBE000C04), 4, false},
    {"store_into_the_reserved_area", 18, "store", at("copy_end", -4), 4, false},
    {"load_of_the_stack", 19, "", {}, 0, false},
};

class GuardRule : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardRule, ReportsExactlyTheBrokenRule) {
    const GuardCase& c = GetParam();
    board::Board b(fixture("guard_loader"), selecting(c.which));
    const board::Report& r = b.run();
    // A violation is recorded without ending the run, so even the rule-breaking programs must
    // reach the kernel.
    EXPECT_EQ(r.outcome, Outcome::kernel) << r.fault;
    ASSERT_TRUE(r.guarded);
    if (*c.kind == '\0') {
        EXPECT_EQ(r.violations, 0u);
        EXPECT_TRUE(r.first_violations.empty());
        return;
    }
    ASSERT_EQ(r.violations, 1u);
    ASSERT_EQ(r.first_violations.size(), 1u);
    const board::Violation& v = r.first_violations[0];
    // The fixture marks each offending instruction with such a label, for example case3_at for
    // which = 3.
    const std::string label = "case" + std::to_string(c.which) + "_at";
    // Symbols hold link addresses, but startup code executes where the image was loaded. For a
    // load address of 0x80400000 the distance is 0x01C00000, so a label at 0x82000040 is expected
    // as pc 0x80400040.
    const std::uint32_t pc = b.symbol_or_throw(label) - (c.in_startup ? link_base - b.load_address() : 0);
    EXPECT_EQ(v, (board::Violation{pc, c.address(b), c.size, c.kind}))
        << board::hex32(v.pc) << " " << board::hex32(v.address) << " " << v.size << " " << v.kind;
}

// The name column becomes part of the test name, so entries must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GuardRule, ::testing::ValuesIn(guard_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rules follow the layout, not the place the image was loaded at.
TEST(Guard, MiniatureLoaderBreaksNoRuleFromAnyLoadAddress) {
    // The empty optional keeps the board's default address. 0xA0400000 is the uncached alias of
    // 0x80400000, and link_base covers an image that already lies where it was linked.
    for (std::optional<std::uint32_t> load : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0x80400000},
                                               std::optional<std::uint32_t>{0xA0400000},
                                               std::optional<std::uint32_t>{link_base}}) {
        board::Options options;
        options.load_address = load;
        board::Board b(fixture("fake_loader"), options);
        const board::Report& r = b.run();
        EXPECT_EQ(r.outcome, Outcome::kernel) << r.fault;
        EXPECT_TRUE(r.guarded);
        EXPECT_EQ(r.violations, 0u) << board::hex32(b.load_address());
    }
}

TEST(Guard, TheKernelIsNotWatched) {
    board::Options options = selecting(0);
    options.run_kernel = true;
    board::Board b(fixture("guard_loader"), options);
    const board::Report& r = b.run();
    EXPECT_EQ(r.console, "K") << "the kernel ran its store and went on";
    // The console and this byte show that the store took place, so the zero count below can't come
    // from a store that never ran. The one-character string is built by count because the literal
    // "\0" would convert to an empty string.
    EXPECT_EQ(b.read(b.symbol_or_throw("stream_start"), 1), std::string(1, '\0'));
    EXPECT_EQ(r.violations, 0u);
}

TEST(Guard, CountsEveryViolationAndKeepsTheFirstSixteen) {
    // This 20 is a case number; the 20 expected below is the number of violations.
    board::Board b(fixture("guard_loader"), selecting(20));
    const board::Report& r = b.run();
    EXPECT_EQ(r.violations, 20u);
    ASSERT_EQ(r.first_violations.size(), board::violations_kept);
    // One instruction hits the same address over and over, so equal violations must be counted and
    // kept separately, not merged. The count goes on after the list is full.
    for (const board::Violation& v : r.first_violations) {
        EXPECT_EQ(v, (board::Violation{b.symbol_or_throw("case20_at"), b.symbol_or_throw("stream_start"), 1, "store"}));
    }
    const nlohmann::json j = board::report_to_json(r);
    EXPECT_EQ(j.at("guarded"), true);
    EXPECT_EQ(j.at("violations"), 20);
    ASSERT_EQ(j.at("first_violations").size(), board::violations_kept);
    EXPECT_EQ(j.at("first_violations").at(0),
              (nlohmann::json{{"pc", board::hex32(b.symbol_or_throw("case20_at"))},
                              {"address", board::hex32(b.symbol_or_throw("stream_start"))},
                              {"size", 1},
                              {"kind", "store"}}));
}

TEST(Guard, SwitchedOffOrWithoutSymbolsNothingIsChecked) {
    // Case 3 gives one violation with the guard on, so the zero here comes from switching it off.
    // The guarded flag is what tells an unchecked run from one that broke no rule.
    board::Options options = selecting(3);
    options.guard = false;
    board::Board off(fixture("guard_loader"), options);
    EXPECT_FALSE(off.run().guarded);
    EXPECT_EQ(off.report().violations, 0u);

    board::Board plain(fixture("uart_bytes"));
    EXPECT_FALSE(plain.run().guarded);
    const nlohmann::json j = board::report_to_json(plain.report());
    EXPECT_EQ(j.at("violations"), 0);
    // The key must be present even with nothing recorded, since at() throws on a missing one.
    EXPECT_TRUE(j.at("first_violations").empty());
}

struct CallCase {
    const char* name;
    const char* routine;
    // Unlike in GuardCase this is needed for allowed accesses too, as the address is passed to the
    // routine.
    std::function<std::uint32_t(const board::Board&)> address;
    const char* kind;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

// In a call the caller places inputs and outputs anywhere; the image, what lies behind
// it and the device registers stay guarded.
const CallCase call_cases[] = {
    {"store_into_the_code", "poke", at("loader_run"), "store"},
    {"store_into_the_reserved_area", "poke", at("copy_end", -4), "store"},
    {"store_into_free_ram", "poke", fixed(0x80800000), ""},
    {"store_into_the_table", "poke", at("stack_top", table_bytes), ""},
    {"load_of_the_stream", "peek", at("stream_start", 1), ""},
    {"load_behind_the_image", "peek", at("copy_end", -4), "load"},
    {"load_of_free_ram", "peek", fixed(0x80800000), ""},
    {"load_of_thr", "peek", fixed(0xBE000C00), "device"},
    {"load_of_lsr", "peek", fixed(0xBE000C14), ""},
    {"store_to_thr", "poke", fixed(0xBE000C00), ""},
};

class GuardCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(GuardCall, ChecksOnlyWhatNoRoutineMayDo) {
    const CallCase& c = GetParam();
    board::Board b(fixture("guard_loader"));
    const std::uint32_t address = c.address(b);
    // Both routines get the same two arguments, the address first. Outcome::none is expected
    // because a call ends by returning, not by reaching the kernel or halting.
    const board::CallResult result = b.call(c.routine, {address, 0x5A});
    EXPECT_EQ(result.outcome, Outcome::none) << result.fault;
    if (*c.kind == '\0') {
        EXPECT_EQ(result.violations, 0u);
        return;
    }
    EXPECT_EQ(result.violations, 1u);
    ASSERT_EQ(result.first_violations.size(), 1u);
    // The access is the routine's second instruction, hence + 4, and both routines access a full
    // word.
    EXPECT_EQ(result.first_violations[0], (board::Violation{b.symbol_or_throw(c.routine) + 4, address, 4, c.kind}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardCall, ::testing::ValuesIn(call_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the separation in both directions: the run's violation must not leak into a later call,
// and a call's violation must not be added to the run's report.
TEST(Guard, ACallsViolationsAreItsOwn) {
    board::Board b(fixture("guard_loader"), selecting(3));
    ASSERT_EQ(b.run().violations, 1u);
    const board::CallResult clean = b.call("peek", {0x80800000});
    EXPECT_EQ(clean.violations, 0u) << "the run's violation is not the call's";
    const board::CallResult dirty = b.call("poke", {b.symbol_or_throw("loader_run"), 0});
    EXPECT_EQ(dirty.violations, 1u);
    EXPECT_EQ(b.report().violations, 1u) << "the run's report stays as it was";
}

}  // namespace
