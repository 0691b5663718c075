// Tests of the emulated board itself, on small MIPS programs assembled at build time
// (tests/board/fixtures): entry state, UART model, cache and SYNC recording, instruction
// counting, the three outcomes, call(), the JSON report and board-run's exit codes.
#include "board/board.hpp"
#include "board/report_json.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace board {
// Sits in namespace board so that googletest finds it by argument-dependent lookup. A failed
// comparison of event vectors then prints fields instead of raw bytes. The kind is cast to int
// because a scoped enum has no stream operator.
void PrintTo(const CacheEvent& e, std::ostream* out) {
    *out << "{kind " << int(e.kind) << ", op " << hex32(e.op) << ", address " << hex32(e.address) << ", pc "
         << hex32(e.pc) << "}";
}
}  // namespace board

namespace {

namespace fs = std::filesystem;
using board::CacheEvent;
using board::CacheKind;
using board::Outcome;

// The tests turn a symbol's link address into the address it has in the loaded image by
// subtracting link_base and adding load_address. A symbol at 0x82000040, for example, is found at
// 0x80001040 while start-up still runs in place.
constexpr std::uint32_t load_address = 0x80001000;
constexpr std::uint32_t link_base = 0x82000000;
constexpr std::uint32_t fake_stack_top = 0x82100000;  // tests/board/fixtures/linked.ld
// Deliberately not a multiple of the 32-byte cache line: 100 bytes take four lines, the last at
// 0x80001060, so rounding in the cache maintenance shows up in the expected events.
constexpr std::uint32_t fake_kernel_size = 100;       // fake_loader.S

std::string fixture(const std::string& name) { return std::string(BOARD_FIXTURES) + "/" + name + ".elf"; }

// A file that cannot be opened gives an empty string, not an error, so a missing output surfaces
// in the caller as a failed comparison or a JSON parse exception.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as the declaration of
    // a function. Binary mode and stream buffer iterators keep every byte, including newlines and
    // NULs.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the path is handed to a board or a child process.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the digest as lowercase hexadecimal, two characters for each of the 32 bytes, which is the
// 64-character form the report's sha256 field is compared with.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // Two digits and the terminating NUL. The 02 in the format keeps the leading zero of bytes
        // below 0x10, without which the text would come out short.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// The first PT_LOAD segment's file bytes, read straight from the file with <elf.h>.
std::string segment_of(const std::string& path) {
    const std::string file = read_file(path);
    Elf32_Ehdr header;
    // The headers are copied out rather than read through a cast pointer, since the string's
    // buffer promises no alignment or type for an ELF structure. The file must hold at least a
    // whole header; the callers pass only the good fixtures.
    std::memcpy(&header, file.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program;
        std::memcpy(&program, file.data() + header.e_phoff + i * sizeof program, sizeof program);
        if (program.p_type == PT_LOAD) {
            // Takes p_filesz, not p_memsz, so zero-filled memory that has no bytes in the file is
            // left out. Offset 0 of the result is the segment's first byte, which is what lets
            // image offsets index it directly.
            return file.substr(program.p_offset, program.p_filesz);
        }
    }
    return {};
}

// A fresh directory per test, removed at the end.
class TempDir {
public:
    // Works only while a test is running, because current_test_info is null outside one. Helpers
    // take the object by const reference: the destructor of a copy would delete the folder while
    // it is still in use.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            // Parameterized tests have slashes in their suite and test names, which would
            // otherwise turn into nested folders. The cast is needed because isalnum is undefined
            // for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        // The process id separates test processes that run at the same time, and the test's name
        // separates tests within one process.
        path_ = fs::temp_directory_path() / ("board_test_" + std::to_string(::getpid()) + "_" + name);
        // Process ids are reused, so a folder left by a run that died before its destructor could
        // still be here. Clearing it matters to the test that lists the folder's contents.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets only the instruction bound and leaves every other option at its default. Programs that
// never reach a halt need it, as the bound is what ends their run.
board::Options with_bound(std::uint64_t bound) {
    board::Options options;
    options.max_instructions = bound;
    return options;
}

// ---- entry state and loading ----------------------------------------------------------

TEST(BoardEntry, RegistersAndStatusAreTheBootLoaders) {
    board::Options options;
    // Four different values, among them both ends of the sign boundary, so that swapped registers
    // or a sign slip would be seen.
    options.boot_args = {0x00000001, 0x80F00000, 0x7FFFFFFF, 0xFFFFFFFF};
    board::Board b(fixture("halt"), options);
    const board::Report& r = b.run();
    ASSERT_EQ(r.outcome, Outcome::halted);
    EXPECT_EQ(r.pc, load_address + 8) << "entered at e_entry, two words into the segment";
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(r.registers.gpr[board::reg::a0 + i], options.boot_args[i]) << "a" << i;
    }
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(r.registers.gpr[board::reg::s0 + i], board::entry::s(i)) << "s" << i;
    }
    EXPECT_EQ(r.registers.gpr[board::reg::fp], board::entry::fp);
    EXPECT_EQ(r.registers.gpr[board::reg::gp], board::entry::gp);
    EXPECT_EQ(r.registers.gpr[board::reg::k0], board::entry::k0);
    EXPECT_EQ(r.registers.gpr[board::reg::k1], board::entry::k1);
    EXPECT_EQ(r.registers.gpr[board::reg::ra], board::entry::boot_loader_return);
    EXPECT_EQ(r.registers.cp0.status, 0x00400004u);
    // The entry point is already the halt loop, so reaching it takes no counted instruction. The
    // board-run case halted_moved relies on the same zero in its expected text.
    EXPECT_EQ(r.instructions, 0u) << "the halt loop itself is not counted";
}

// The other tests tell registers apart by these values. If two were equal, a routine that mixed up
// the two registers would still pass, and a zero could not be told from a register that was
// cleared.
TEST(BoardEntry, DistinctiveValuesDifferFromEachOther) {
    std::vector<std::uint32_t> values(board::entry::default_boot_args.begin(), board::entry::default_boot_args.end());
    for (unsigned i = 0; i < 8; ++i) values.push_back(board::entry::s(i));
    values.insert(values.end(), {board::entry::fp, board::entry::gp, board::entry::k0, board::entry::k1});
    // adjacent_find sees only neighbours, so the sort is what brings any duplicates together.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
    EXPECT_EQ(std::count(values.begin(), values.end(), 0u), 0);
}

// An empty load_address leaves the option unset, and the segment then goes to the address in its
// own program header. placed_at is where it must end up in either case.
struct LoadCase {
    const char* name;
    std::optional<std::uint32_t> load_address;
    std::uint32_t placed_at;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class BoardLoadAddress : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BoardLoadAddress, SegmentPlacedAndEnteredThere) {
    const LoadCase& c = GetParam();
    board::Options options;
    options.load_address = c.load_address;
    board::Board b(fixture("halt"), options);
    // The placement is checked before run, while memory still holds exactly what the constructor
    // loaded, so a failure here points at loading and not at execution.
    EXPECT_EQ(b.load_address(), c.placed_at);
    EXPECT_EQ(b.read(c.placed_at, b.segment().size()), segment_of(fixture("halt")));
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted);
    EXPECT_EQ(r.pc, c.placed_at + 8) << "e_entry - p_vaddr + load address";
}

// Covers the segment's own address, two other cached addresses and one in the uncached KSEG1
// window. The names become part of the test names, so they may hold only letters, digits and
// underscores and must differ.
const LoadCase load_cases[] = {
    {"own_address", std::nullopt, 0x80001000},
    {"moved_up", 0x80400000, 0x80400000},
    {"at_link_base", 0x82000000, 0x82000000},
    {"uncached", 0xA0400000, 0xA0400000},
};
INSTANTIATE_TEST_SUITE_P(Cases, BoardLoadAddress, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardLoad, SegmentMustFitInRam) {
    board::Options options;
    // RAM seen through KSEG0 runs from 0x80000000 up to, but not including, 0x84000000. Starting
    // at 0x83FFFFF0, the segment takes the last 16 bytes exactly.
    options.load_address = 0x84000000 - 16;  // the 16-byte segment ends at the end of 64 MiB
    EXPECT_EQ(board::Board(fixture("halt"), options).run().outcome, Outcome::halted);
    // Now the segment would end at 0x84000004, one word too far. The address is still a multiple
    // of 4, so the alignment rule cannot be what refuses it.
    options.load_address = 0x84000000 - 12;
    try {
        board::Board b(fixture("halt"), options);
        FAIL() << "loaded past the end of RAM";
    } catch (const board::LoadError& error) {
        EXPECT_NE(std::string(error.what()).find("does not fit in RAM"), std::string::npos) << error.what();
    }
}

// Both addresses drop to physical 0x00200000. The fill goes through the cached window and the
// write through the uncached one, directly behind it, so a read of 12 bytes sees both only if they
// share memory.
TEST(BoardMemory, Kseg0AndKseg1ReachTheSameRam) {
    board::Board b(fixture("halt"));
    b.fill(0x80200000, 8, 0xAB);
    b.write(0xA0200008, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(b.read(0xA0200000, 12), std::string(8, '\xAB') + "\x01\x02\x03\x04");
    // The bytes 01 02 03 04 read as a word give 0x04030201, which fixes the board as
    // little-endian.
    EXPECT_EQ(b.read_word(0x80200008), 0x04030201u);
}

// ---- UART -----------------------------------------------------------------------------

TEST(BoardUart, RecordsEveryByteAndCountsAccesses) {
    // Declared before the board, whose callback holds a reference to it, so it outlives every call
    // of that callback.
    std::string streamed;
    board::Options options;
    options.on_console_byte = [&](std::uint8_t byte) { streamed.push_back(static_cast<char>(byte)); };
    board::Board b(fixture("uart_bytes"), options);
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted);
    // The newline must arrive without a carriage return added, and 0x80 must survive as one byte,
    // although it is negative where char is signed.
    EXPECT_EQ(r.console, std::string("Hi\n\x80", 4));
    EXPECT_EQ(streamed, r.console);
    EXPECT_EQ(r.uart.thr_stores, 4u);
    EXPECT_EQ(r.uart.lsr_loads, 1u + 4 * 2) << "one probe load, then one before and one after each byte";
    EXPECT_EQ(r.registers.gpr[board::reg::v1], 0x60u) << "LSR: holding register and transmitter empty";
}

TEST(BoardUart, StuckModeNeverReportsTransmitterEmpty) {
    // The program waits for a bit that never comes, so only this bound ends the run. 20000
    // instructions leave ample room for the more than 1000 polls expected below.
    board::Options options = with_bound(20000);
    options.uart_stuck = true;
    board::Board b(fixture("uart_bytes"), options);
    std::optional<std::uint32_t> lsr;
    // The instruction after the probe load: v1 holds what LSR returned.
    b.add_code_hook(load_address + 8, [&](board::Board& board, std::uint32_t) { lsr = board.reg(board::reg::v1); });
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::timeout);
    ASSERT_TRUE(lsr.has_value());
    // Compared with the 0x60 of the normal UART, bit 0x40 is missing: the holding register reports
    // empty while the transmitter never does. A program that waited for 0x20 alone would not be
    // held up by this mode.
    EXPECT_EQ(*lsr, 0x20u);
    EXPECT_EQ(r.uart.thr_stores, 0u);
    EXPECT_EQ(r.console, "");
    EXPECT_GT(r.uart.lsr_loads, 1000u) << "the program kept polling";
}

// ---- CACHE and SYNC -------------------------------------------------------------------

TEST(BoardCache, RecordsOpAddressAndPcInProgramOrder) {
    board::Board b(fixture("cache_ops"));
    const board::Report& r = b.run();
    ASSERT_EQ(r.outcome, Outcome::halted);
    // Each event keeps the address exactly as the instruction formed it, unaligned ones included.
    // SYNC has no operand, so its op and address are zero. Comparing the whole vector also checks
    // the order of execution.
    const std::vector<CacheEvent> expected = {
        {CacheKind::writeback_inv_d, 0x15, 0x80100010, load_address + 0x08},
        {CacheKind::invalidate_i, 0x10, 0x80100030, load_address + 0x0C},
        {CacheKind::writeback_inv_d, 0x15, 0x800FFFFC, load_address + 0x10},
        {CacheKind::sync, 0, 0, load_address + 0x14},
        {CacheKind::other, 0x01, 0x80100014, load_address + 0x18},
    };
    EXPECT_EQ(r.cache_events, expected);
    EXPECT_EQ(r.cache.writeback_inv_d.count, 2u);
    // The summaries round down to 32-byte lines: 0x800FFFFC becomes 0x800FFFE0 and 0x80100010
    // becomes 0x80100000. The lower address came second in the program, so low and high are the
    // extremes and not the first and last event.
    EXPECT_EQ(r.cache.writeback_inv_d.low, 0x800FFFE0u) << "line addresses";
    EXPECT_EQ(r.cache.writeback_inv_d.high, 0x80100000u);
    EXPECT_EQ(r.cache.invalidate_i.count, 1u);
    EXPECT_EQ(r.cache.invalidate_i.low, 0x80100020u);
    EXPECT_EQ(r.cache.invalidate_i.high, 0x80100020u);
    EXPECT_EQ(r.cache.sync, 1u);
    EXPECT_EQ(r.cache.other, 1u);
    EXPECT_EQ(r.cache_startup.writeback_inv_d.count, 2u) << "every pc lies in the first 0x100 bytes";
    EXPECT_EQ(r.cache_loader.writeback_inv_d.count + r.cache_loader.invalidate_i.count + r.cache_loader.sync, 0u);
}

// ---- instruction count and outcomes ---------------------------------------------------

TEST(BoardCount, CountsEveryInstructionExecuted) {
    board::Board b(fixture("count"));
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted);
    EXPECT_EQ(r.pc, load_address + 16);
    // The board-run cases one_below_the_count and exactly_the_count use 30 and 31 as bounds for
    // this same program. A change to the fixture's length has to be carried over to them.
    EXPECT_EQ(r.instructions, 31u);
    EXPECT_EQ(r.registers.gpr[board::reg::t0], 0u);
}

class BoardTimeout : public ::testing::TestWithParam<std::uint64_t> {};

// The run stops before a block that would exceed the bound, so the count is the bound rounded down
// to a multiple of 3: a bound of 1 gives 0, 100 gives 99, and 12345 is used up exactly.
TEST_P(BoardTimeout, StopsAtTheBound) {
    const std::uint64_t bound = GetParam();
    board::Board b(fixture("spin"), with_bound(bound));
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::timeout);
    // Checked before the subtraction below, which is unsigned and would wrap to a huge number if
    // the count had passed the bound.
    EXPECT_LE(r.instructions, bound);
    EXPECT_LT(bound - r.instructions, 3u) << "the loop is three instructions long";
    EXPECT_EQ(r.instructions % 3, 0u) << "whole passes: the block that would pass the bound does not run";
    // The register starts at a known nonzero entry value, scratch plus its own number. Subtracting
    // that leaves the increments, which ties the instruction count to work the program really did.
    EXPECT_EQ(r.registers.gpr[board::reg::t0] - (board::entry::scratch + board::reg::t0), r.instructions / 3)
        << "one increment per pass counted";
    EXPECT_EQ(r.pc, load_address);
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoardTimeout, ::testing::Values(1u, 100u, 1000u, 12345u, 1000000u));

class BoardFault : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardFault, UnhandledExceptionIsAFaultNotAHalt) {
    board::Board b(fixture(GetParam()));
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::fault);
    // The last hexadecimal digit is left open on purpose: the text matches any address from
    // 0x80001000 to 0x8000100F, so one check serves both programs.
    EXPECT_NE(r.fault.find("0x8000100"), std::string::npos) << r.fault;
    EXPECT_EQ(board::report_to_json(r).at("outcome"), "fault");
}

INSTANTIATE_TEST_SUITE_P(Programs, BoardFault, ::testing::Values("fault_read", "fault_syscall"));

// ---- the loader's road: fake_loader.S -------------------------------------------------

class FakeLoader : public ::testing::Test {
protected:
    // Cuts the expected kernel out of the image itself. Subtracting link_base from the symbol
    // gives an offset in the segment, and 13 more bytes skip the stream header. It works because
    // this fixture stores its kernel uncompressed behind that header.
    static std::string kernel_bytes() {
        board::Board probe(fixture("fake_loader"));
        const std::uint32_t offset = *probe.symbol("stream_start") - link_base + 13;
        return segment_of(fixture("fake_loader")).substr(offset, fake_kernel_size);
    }
};

// The run must stop after the jump to the kernel but before its first instruction has any effect.
// The values below are therefore the state a kernel would be handed, not what it leaves behind.
TEST_F(FakeLoader, KernelOutcomeCapturesTheFirstInstructionsState) {
    board::Options options;
    options.boot_args = {0x11, 0x22, 0x33, 0x44};
    board::Board b(fixture("fake_loader"), options);
    ASSERT_TRUE(b.has_symbols());
    const board::Report& r = b.run();
    ASSERT_EQ(r.outcome, Outcome::kernel) << r.fault;
    EXPECT_EQ(r.pc, 0x80001000u);
    EXPECT_EQ(r.console, "PPP") << "stopped before the kernel printed";
    EXPECT_EQ(r.registers.gpr[board::reg::a0], 0x11u) << "the kernel's first instruction bumps a0";
    EXPECT_EQ(r.registers.gpr[board::reg::a3], 0x44u);
    EXPECT_EQ(r.registers.gpr[board::reg::t9], 0x80001000u);
    EXPECT_EQ(r.registers.gpr[board::reg::sp], fake_stack_top - 16);
    EXPECT_EQ(r.registers.cp0.status, 0x10000000u);
    EXPECT_EQ(r.registers.cp0.cause, 0x00000300u);
    EXPECT_EQ(r.registers.cp0.compare, 0x00001234u);
    EXPECT_EQ(r.console_printf_calls, 3u);
    // Start-up leaves the pointer 16 bytes below the top, and frames of 64 and 32 bytes follow:
    // 0x82100000 - 112 = 0x820FFF90. The JSON test expects that same address as text, so a change
    // of either frame touches both tests.
    EXPECT_EQ(r.stack_low_water, fake_stack_top - 16 - 64 - 32) << "loader_run's frame plus console_printf's";
    EXPECT_EQ(r.instructions, r.instructions_to_kernel);
    EXPECT_EQ(r.uart.thr_stores, 3u);
    const std::string kernel = kernel_bytes();
    // The kernel did not run here, so memory still holds it as it was copied. After a run with
    // run_kernel set, the kernel could have changed its own bytes.
    EXPECT_EQ(b.read(0x80001000, fake_kernel_size), kernel);
    EXPECT_TRUE(r.kernel.known);
    EXPECT_EQ(r.kernel.size, fake_kernel_size);
    EXPECT_EQ(r.kernel.sha256, sha256_hex(kernel));
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.violations, 0u);
}

// The kernel is written over start-up's own instructions, which already ran: the CPU must
// execute the new bytes, and the outcome stays "kernel" whatever the kernel does.
TEST_F(FakeLoader, RunKernelExecutesTheNewCodeAndKeepsTheOutcome) {
    board::Options options;
    options.run_kernel = true;
    board::Board b(fixture("fake_loader"), options);
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::kernel) << r.fault;
    EXPECT_EQ(r.console, "PPPK");
    // The report's registers are frozen at kernel entry, while b.reg below reads the CPU as it
    // stands after the kernel halted. The difference of one is the kernel's own increment.
    EXPECT_EQ(r.registers.gpr[board::reg::a0], board::entry::default_boot_args[0]) << "captured at entry";
    EXPECT_EQ(b.reg(board::reg::a0), board::entry::default_boot_args[0] + 1) << "the kernel ran on";
    // addiu, addiu, then putc: lui, four to poll once, sw, four to poll once; the halt is not counted.
    EXPECT_EQ(r.instructions - r.instructions_to_kernel, 12u) << "the kernel's first block counted once";
    EXPECT_EQ(r.console_printf_calls, 3u);
}

TEST_F(FakeLoader, BoundAfterTheKernelStartedKeepsTheOutcome) {
    board::Board first(fixture("fake_loader"));
    // The distance to the kernel is measured, not written down, so the fixture can change length
    // without breaking the bounds derived from it. This relies on two runs of the same image
    // executing the same number of instructions.
    const std::uint64_t to_kernel = first.run().instructions_to_kernel;
    board::Options options = with_bound(to_kernel + 2);
    options.run_kernel = true;
    board::Board b(fixture("fake_loader"), options);
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::kernel);
    EXPECT_EQ(r.instructions_to_kernel, to_kernel);
    EXPECT_EQ(r.console, "PPP") << "the kernel ran two instructions, not its putc";
    EXPECT_LE(r.instructions, to_kernel + 2);

    // One instruction fewer than the way to the kernel needs, so the kernel is never entered and
    // the outcome falls back to timeout. run_kernel is still set and must make no difference.
    options.max_instructions = to_kernel - 1;
    EXPECT_EQ(board::Board(fixture("fake_loader"), options).run().outcome, Outcome::timeout);
}

// startup_at is the address start-up executes from. copies tells whether it has to move the image
// to the link base, which is false only when the image is loaded there already.
struct FakeLoadCase {
    const char* name;
    std::optional<std::uint32_t> load_address;
    std::uint32_t startup_at;
    bool copies;
};

void PrintTo(const FakeLoadCase& c, std::ostream* out) { *out << c.name; }

// Takes the parameter interface separately because FakeLoader already derives from Test.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class FakeLoaderAt : public FakeLoader, public ::testing::WithParamInterface<FakeLoadCase> {};

TEST_P(FakeLoaderAt, CacheEventsSplitIntoStartupAndLoader) {
    const FakeLoadCase& c = GetParam();
    board::Options options;
    options.load_address = c.load_address;
    board::Board b(fixture("fake_loader"), options);
    const board::Report& r = b.run();
    ASSERT_EQ(r.outcome, Outcome::kernel) << r.fault;
    EXPECT_EQ(r.console, "PPP");

    const std::uint32_t image_size = static_cast<std::uint32_t>(b.segment().size());
    const std::uint32_t image_lines = (image_size + 31) / 32;
    // Rounds up to whole lines: (100 + 31) / 32 = 4. Without the added 31 the last four bytes of
    // the kernel would have no line of their own in the expectation.
    const std::uint32_t kernel_lines = (fake_kernel_size + 31) / 32;
    std::vector<CacheEvent> startup_events, loader_events;
    // The pc decides which list an event joins, with start-up owning the 0x100 bytes from where it
    // runs. In the case loaded at the link base the loader's code sits in the same image, so this
    // window is all that separates the two.
    for (const CacheEvent& e : r.cache_events) {
        (e.pc >= c.startup_at && e.pc < c.startup_at + 0x100 ? startup_events : loader_events).push_back(e);
    }
    std::vector<CacheEvent> expected_startup, expected_loader;
    // Start-up executes where the image was loaded, not where it was linked, so its recorded pc
    // values follow startup_at. The loader's flush routine further down needs no such shift.
    const std::uint32_t maintain = b.symbol_or_throw("maintain") - link_base + c.startup_at;
    for (std::uint32_t line = 0; c.copies && line < image_lines; ++line) {
        // Each line is written back from the data cache before its instruction cache line is
        // invalidated. In the reverse order an instruction fetch could refill the line from memory
        // that does not hold the new code yet.
        expected_startup.push_back({CacheKind::writeback_inv_d, 0x15, link_base + line * 32, maintain});
        expected_startup.push_back({CacheKind::invalidate_i, 0x10, link_base + line * 32, maintain + 4});
    }
    // An image already at its link address expects neither cache operations nor a SYNC from
    // start-up, so expected_startup stays empty.
    if (c.copies) {
        expected_startup.push_back({CacheKind::sync, 0, 0, b.symbol_or_throw("startup_sync") - link_base + c.startup_at});
    }
    const std::uint32_t flush = b.symbol_or_throw("flush_kernel");  // runs at the link base
    for (std::uint32_t line = 0; line < kernel_lines; ++line) {
        expected_loader.push_back({CacheKind::writeback_inv_d, 0x15, 0x80001000 + line * 32, flush});
        expected_loader.push_back({CacheKind::invalidate_i, 0x10, 0x80001000 + line * 32, flush + 4});
    }
    EXPECT_EQ(startup_events, expected_startup);
    EXPECT_EQ(loader_events, expected_loader);

    EXPECT_EQ(r.cache_startup.writeback_inv_d.count, c.copies ? image_lines : 0u);
    EXPECT_EQ(r.cache_startup.sync, c.copies ? 1u : 0u);
    EXPECT_EQ(r.cache_loader.writeback_inv_d.count, kernel_lines);
    EXPECT_EQ(r.cache_loader.writeback_inv_d.low, 0x80001000u);
    EXPECT_EQ(r.cache_loader.writeback_inv_d.high, 0x80001060u);
    EXPECT_EQ(r.cache_loader.invalidate_i.high, 0x80001060u);
    EXPECT_EQ(r.cache_loader.sync, 0u);
    // Every event must be counted in exactly one of the two parts. A pc that fell into both or
    // neither would break this sum even if each part looked plausible alone.
    EXPECT_EQ(r.cache.writeback_inv_d.count, r.cache_startup.writeback_inv_d.count + kernel_lines);
}

const FakeLoadCase fake_load_cases[] = {
    {"own_address", std::nullopt, 0x80001000, true},
    {"moved_up", 0x80400000, 0x80400000, true},
    {"at_link_base", 0x82000000, 0x82000000, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, FakeLoaderAt, ::testing::ValuesIn(fake_load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeLoader, CodeHookReadsTheSourceRegisterOfMtc0Status) {
    board::Board b(fixture("fake_loader"));
    const std::uint32_t at = *b.symbol("mtc0_status") - link_base + load_address;
    std::vector<std::uint32_t> seen;
    // The hook fires before the instruction at its address executes, so t0 already holds the value
    // about to be written to Status.
    b.add_code_hook(at, [&](board::Board& board, std::uint32_t pc) {
        EXPECT_EQ(pc, at);
        seen.push_back(board.reg(board::reg::t0));
    });
    b.run();
    // The braces make a vector with one element. With parentheses the same number would be taken
    // as a length. A single element also proves that the instruction ran once.
    EXPECT_EQ(seen, std::vector<std::uint32_t>{0x10000000}) << "start-up runs once, at the load address";
}

// state() runs a probe on the CPU; from inside a hook it must leave the run undisturbed.
TEST_F(FakeLoader, StateInsideAHookLeavesTheRunAlone) {
    // An undisturbed run of the same image serves as the baseline. Any trace of the probe, such as
    // an extra counted instruction or a changed register, would show as a difference between the
    // two reports.
    board::Board plain(fixture("fake_loader"));
    const board::Report& expected = plain.run();

    board::Board b(fixture("fake_loader"));
    std::optional<board::CpuState> seen;
    b.add_code_hook(b.symbol_or_throw("loader_run"), [&](board::Board& board, std::uint32_t) { seen = board.state(); });
    const board::Report& r = b.run();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pc, b.symbol_or_throw("loader_run"));
    EXPECT_EQ(seen->gpr[board::reg::sp], fake_stack_top - 16);
    EXPECT_EQ(seen->cp0.status, 0x10000000u);
    EXPECT_EQ(seen->cp0.cause, 0x00000300u);
    EXPECT_EQ(seen->cp0.compare, 0x00001234u);
    EXPECT_EQ(r.outcome, Outcome::kernel);
    EXPECT_EQ(r.console, expected.console);
    EXPECT_EQ(r.instructions, expected.instructions);
    EXPECT_EQ(r.cache_events, expected.cache_events);
    EXPECT_EQ(r.registers.gpr, expected.registers.gpr);
}

TEST_F(FakeLoader, WithoutSymbolFileBootsButKnowsNoStream) {
    // Only the image is copied, so there is no lonely.sym.elf beside it for the board to pick up.
    // What depends on routine or stream addresses, such as the printf count and the kernel's size,
    // must then stay at zero or unknown.
    TempDir dir;
    const std::string image = dir.file("lonely.elf");
    fs::copy_file(fixture("fake_loader"), image);
    board::Board b(image);
    EXPECT_FALSE(b.has_symbols());
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, Outcome::kernel) << "the link base is known without symbols";
    EXPECT_EQ(r.console, "PPP");
    EXPECT_FALSE(r.kernel.known);
    EXPECT_EQ(r.kernel.size, 0u);
    EXPECT_EQ(r.kernel.sha256, "");
    EXPECT_EQ(r.console_printf_calls, 0u);
    EXPECT_LE(r.stack_low_water, fake_stack_top - 16 - 64 - 32) << "tracked from the first instruction";
    // At its own address the image is copied once and the kernel flushed once, so the total is the
    // image's lines plus the kernel's four. Counting cache operations needs no symbols.
    EXPECT_EQ(r.cache.writeback_inv_d.count, (b.segment().size() + 31) / 32 + (fake_kernel_size + 31) / 32);
}

TEST_F(FakeLoader, StaleSymbolFileIsRefused) {
    TempDir dir;
    fs::copy_file(fixture("fake_loader"), dir.file("stale.elf"));
    // The symbols are a valid ELF file, but they belong to a different program. The error must
    // name the symbol file, since the image itself is fine.
    fs::copy_file(fixture("halt"), dir.file("stale.sym.elf"));
    try {
        board::Board b(dir.file("stale.elf"));
        FAIL() << "booted with symbols of another program";
    } catch (const board::LoadError& error) {
        EXPECT_NE(std::string(error.what()).find("stale.sym.elf"), std::string::npos) << error.what();
    }
}

// ---- call() ---------------------------------------------------------------------------

struct AddCase {
    std::uint32_t a0, a1, a2, a3, sum;
};

void PrintTo(const AddCase& c, std::ostream* out) {
    *out << "add4(" << board::hex32(c.a0) << ", " << board::hex32(c.a1) << ", " << board::hex32(c.a2) << ", "
         << board::hex32(c.a3) << ") = " << board::hex32(c.sum);
}

class BoardCallAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(BoardCallAdd, ReturnsV0) {
    const AddCase& c = GetParam();
    board::Board b(fixture("fake_loader"));
    // The boot is skipped: only the routine runs, with the four words in a0 to a3. Outcome none
    // means that it returned, and v0 is then its result.
    const board::CallResult result = b.call("add4", {c.a0, c.a1, c.a2, c.a3});
    EXPECT_EQ(result.outcome, Outcome::none) << result.fault;
    EXPECT_EQ(result.v0, c.sum);
    EXPECT_EQ(result.instructions, 4u);
    EXPECT_EQ(result.console, "");
}

// The sums wrap modulo 2^32. 0xFFFFFFFF + 1 gives 0, and two times 0x80000000 also gives 0, which
// leaves 0x12345678 from the third argument.
const AddCase add_cases[] = {
    {1, 2, 3, 4, 10},
    {0xFFFFFFFF, 1, 0, 0, 0},
    {0x80000000, 0x80000000, 0x12345678, 0, 0x12345678},
};
INSTANTIATE_TEST_SUITE_P(Cases, BoardCallAdd, ::testing::ValuesIn(add_cases));

TEST(BoardCall, RoutineReadsBytesThatTheTestWrote) {
    board::Board b(fixture("fake_loader"));
    // Six characters and the terminator make 7 bytes. The explicit length keeps the NUL, which
    // put_string needs in order to stop, and which is not sent or counted.
    b.write(0x80100000, std::string("ab\ncd\x80", 7));  // with its NUL
    const board::CallResult first = b.call("put_string", {0x80100000});
    EXPECT_EQ(first.outcome, Outcome::none) << first.fault;
    EXPECT_EQ(first.v0, 6u);
    EXPECT_EQ(first.console, std::string("ab\ncd\x80", 6));
    EXPECT_EQ(first.thr_stores, 6u);
    EXPECT_EQ(first.lsr_loads, 12u);

    // Length 2 again takes the terminator along. The second string goes to another address and is
    // shorter, so leftovers of the first call in the console text or the UART counters would be
    // noticed.
    b.write(0x80100100, std::string("z", 2));
    const board::CallResult second = b.call("put_string", {0x80100100});
    EXPECT_EQ(second.console, "z") << "each call reports only its own bytes";
    EXPECT_EQ(second.thr_stores, 1u);
    EXPECT_EQ(second.lsr_loads, 2u);
}

TEST(BoardCall, RunsAtTheLinkAddressWithAFreshStack) {
    board::Board b(fixture("fake_loader"));
    std::optional<std::uint32_t> sp, ra;
    b.add_code_hook(b.symbol_or_throw("console_printf"), [&](board::Board& board, std::uint32_t) {
        sp = board.reg(board::reg::sp);
        ra = board.reg(board::reg::ra);
    });
    const board::CallResult result = b.call("console_printf");
    EXPECT_EQ(result.outcome, Outcome::none) << result.fault;
    EXPECT_EQ(result.console, "P");
    // Compares the optional itself, so a hook that never fired fails the check instead of reading
    // an empty value. ra is dereferenced below and therefore needs the assertion first.
    EXPECT_EQ(sp, fake_stack_top - 16);
    ASSERT_TRUE(ra.has_value());
    EXPECT_EQ(result.pc, *ra) << "returning to ra ends the call";
    EXPECT_EQ(b.reg(board::reg::s0), board::entry::s(0));
}

TEST(BoardCall, RoutineThatNeverReturnsEndsHalted) {
    board::Board b(fixture("fake_loader"));
    // No instruction bound is given here. The call ends because the board treats a loop that jumps
    // to itself as a halt, the same as in a full run.
    const board::CallResult result = b.call("spin_forever");
    EXPECT_EQ(result.outcome, Outcome::halted);
    EXPECT_EQ(result.pc, b.symbol_or_throw("spin_forever"));
}

// Calls must work on a board that has already booted, and also after a call that ended halted
// rather than by returning. The order of the three calls is the point of the test.
TEST(BoardCall, AfterARunToTheKernel) {
    board::Board b(fixture("fake_loader"));
    ASSERT_EQ(b.run().outcome, Outcome::kernel);
    EXPECT_EQ(b.call("add4", {5, 6, 7, 8}).v0, 26u);
    EXPECT_EQ(b.call("spin_forever").outcome, Outcome::halted);
    const board::CallResult result = b.call("console_printf");
    EXPECT_EQ(result.outcome, Outcome::none);
    EXPECT_EQ(result.console, "P");
    EXPECT_EQ(b.report().console, "PPP") << "the run's report stays as it was";
}

TEST(BoardCall, InstructionBoundEndsTheCall) {
    board::Board b(fixture("fake_loader"));
    // Adding the character '\0' appends a real NUL. Every byte costs at least one store and two
    // LSR loads, so 64 bytes need well over 50 instructions and the bound must strike in the
    // middle of the string.
    b.write(0x80100000, std::string(64, 'x') + '\0');
    board::CallOptions options;
    options.max_instructions = 50;
    const board::CallResult result = b.call("put_string", {0x80100000}, options);
    EXPECT_EQ(result.outcome, Outcome::timeout);
    EXPECT_LE(result.instructions, 50u);
    EXPECT_LT(result.console.size(), 64u);
}

TEST(BoardCall, UnknownSymbolThrows) {
    board::Board b(fixture("fake_loader"));
    EXPECT_THROW(b.call("no_such_routine"), std::invalid_argument);
    board::Board plain(fixture("halt"));
    EXPECT_THROW(plain.call("add4", {1, 2}), std::invalid_argument);
}

// ---- the JSON report ------------------------------------------------------------------

bool is_hex32(const nlohmann::json& value) {
    // Built once, on the first call, since compiling a regex is slow. regex_match has to cover the
    // whole string, so capitals, missing leading zeros and extra digits are all refused.
    static const std::regex pattern("0x[0-9a-f]{8}");
    return value.is_string() && std::regex_match(value.get<std::string>(), pattern);
}

TEST(BoardReport, FieldShapes) {
    board::Board b(fixture("fake_loader"));
    const nlohmann::json j = board::report_to_json(b.run());
    EXPECT_EQ(j.at("outcome"), "kernel");
    EXPECT_EQ(j.at("pc"), "0x80001000");
    // The console goes into the report as hexadecimal so that any byte fits into JSON. The letter
    // P is 0x50, and the fixture prints three of them.
    EXPECT_EQ(j.at("console_hex"), "505050");
    for (const char* name : {"a0", "a1", "a2", "a3", "t9", "sp", "ra", "s0", "s1", "s2", "s3", "s4", "s5", "s6",
                             "s7", "fp", "gp", "k0", "k1"}) {
        EXPECT_TRUE(is_hex32(j.at("registers").at(name))) << name;
    }
    EXPECT_EQ(j.at("registers").at("a0"), "0x0a0a0a0a");
    EXPECT_EQ(j.at("registers").at("sp"), "0x820ffff0");
    for (const char* name : {"status", "cause", "compare", "watchlo", "watchhi"}) {
        EXPECT_TRUE(is_hex32(j.at("cp0").at(name))) << name;
    }
    EXPECT_EQ(j.at("cp0").at("compare"), "0x00001234");
    EXPECT_EQ(j.at("uart").at("lsr_loads"), 6);
    EXPECT_EQ(j.at("uart").at("thr_stores"), 3);
    // The empty name stands for the totals, which lie directly in the cache object, while the two
    // parts are nested inside it. All three saw both operations in this run, so none of their
    // addresses is null.
    for (const char* part : {"", "startup", "loader"}) {
        const nlohmann::json& cache = *part ? j.at("cache").at(part) : j.at("cache");
        for (const char* op : {"writeback_inv_d", "invalidate_i"}) {
            EXPECT_TRUE(cache.at(op).is_number_unsigned()) << part << " " << op;
            EXPECT_TRUE(is_hex32(cache.at(std::string(op) + "_low"))) << part << " " << op;
            EXPECT_TRUE(is_hex32(cache.at(std::string(op) + "_high"))) << part << " " << op;
        }
        EXPECT_TRUE(cache.at("sync").is_number_unsigned()) << part;
    }
    EXPECT_EQ(j.at("cache").at("loader").at("writeback_inv_d_high"), "0x80001060");
    EXPECT_EQ(j.at("cache").at("startup").at("sync"), 1);
    EXPECT_EQ(j.at("cache").at("loader").at("sync"), 0);
    EXPECT_EQ(j.at("kernel").at("size"), fake_kernel_size);
    EXPECT_TRUE(std::regex_match(j.at("kernel").at("sha256").get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(j.at("instructions").is_number_unsigned());
    EXPECT_EQ(j.at("console_printf_calls"), 3);
    EXPECT_EQ(j.at("stack_low_water"), "0x820fff90");
}

TEST(BoardReport, AbsentValuesAreNull) {
    board::Board b(fixture("halt"));
    const nlohmann::json j = board::report_to_json(b.run());
    EXPECT_EQ(j.at("outcome"), "halted");
    EXPECT_EQ(j.at("console_hex"), "");
    EXPECT_EQ(j.at("cache").at("writeback_inv_d"), 0);
    // With no operation recorded there is no lowest or highest address. Null keeps that apart from
    // a real address of zero, while the count beside it remains a plain 0.
    EXPECT_TRUE(j.at("cache").at("writeback_inv_d_low").is_null());
    EXPECT_TRUE(j.at("cache").at("startup").at("invalidate_i_high").is_null());
    EXPECT_EQ(j.at("kernel").at("size"), 0);
    EXPECT_TRUE(j.at("kernel").at("sha256").is_null());
    EXPECT_EQ(j.at("console_printf_calls"), 0);
}

// ---- board-run ------------------------------------------------------------------------

struct CliResult {
    int status;
    std::string out, err;
};

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. Arguments with spaces, tabs or newlines
// reach board-run unchanged, which the usage cases depend on.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

CliResult run_cli(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = quoted(BOARD_RUN);
    for (const std::string& arg : args) {
        command.append(" ").append(quoted(arg));
    }
    // Both outputs land in the test's own folder under these names. The test that lists the folder
    // counts on exactly these two files, besides the report.
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    command.append(" >").append(quoted(out)).append(" 2>").append(quoted(err));
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit. Otherwise -1 is returned, which no case
    // expects, so the test fails.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// stderr_start is only a prefix, because most outcome lines go on with an instruction count or an
// address that the fixture decides. Where the count is known, the prefix includes it.
struct CliCase {
    const char* name;
    std::vector<std::string> args;  // "@name" is fixture(name)
    int status;
    const char* stderr_start;
    std::string console;
};

void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

// Turns "@halt" into the path of the halt fixture and passes everything else through. The tables
// can so name fixtures briefly next to ordinary options.
std::vector<std::string> expand(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        out.push_back(arg.starts_with("@") ? fixture(arg.substr(1)) : arg);
    }
    return out;
}

class BoardRunOutcome : public ::testing::TestWithParam<CliCase> {};

TEST_P(BoardRunOutcome, ExitStatusOutcomeLineAndConsole) {
    const CliCase& c = GetParam();
    TempDir dir;
    const CliResult result = run_cli(dir, expand(c.args));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(result.err.starts_with(c.stderr_start)) << result.err;
    // Exactly one newline means that the outcome line is all that goes to stderr. The guest's
    // console output belongs on stdout alone.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, c.console);
}

// Exit status 0 stands for reaching the kernel, 3 for halted, 4 for timeout and 5 for a fault. The
// two cases with the count fixture put the bound on either side of its 31 instructions: 30 times
// out, 31 still halts.
const CliCase outcome_cases[] = {
    {"kernel", {"@fake_loader"}, 0, "board: kernel at 0x80001000 after ", "PPP"},
    {"kernel_run_on", {"@fake_loader", "--run-kernel"}, 0, "board: kernel at 0x80001000 after ", "PPPK"},
    {"halted", {"@uart_bytes"}, 3, "board: halted at 0x800010", std::string("Hi\n\x80", 4)},
    {"halted_moved", {"@halt", "--load-address", "0x80400000"}, 3, "board: halted at 0x80400008 after 0 ", ""},
    {"timeout", {"@spin", "--max-instructions", "1000"}, 4, "board: timeout at 0x800010", ""},
    {"one_below_the_count", {"@count", "--max-instructions", "30"}, 4, "board: timeout", ""},
    {"exactly_the_count", {"@count", "--max-instructions", "31"}, 3, "board: halted at 0x80001010 after 31 ", ""},
    {"uart_stuck", {"@uart_bytes", "--uart-stuck", "--max-instructions", "0x1000"}, 4, "board: timeout", ""},
    {"fault", {"@fault_read"}, 5, "board: fault: ", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, BoardRunOutcome, ::testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bad file is made from a good one by the function, which returns the path to run.
struct BadFileCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    const char* message;
};

void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// Moves the first program header's segment (and the entry with it) to `address`.
void set_segment_address(std::string& b, std::uint32_t address) {
    Elf32_Ehdr header;
    std::memcpy(&header, b.data(), sizeof header);
    Elf32_Phdr program;
    std::memcpy(&program, b.data() + header.e_phoff, sizeof program);
    // Must come before p_vaddr is overwritten, as it needs the old address. The entry keeps its
    // offset: 0x80001008 moved to 0xC0001000 becomes 0xC0001008. It stays inside the segment, so
    // the bad address is what gets reported, not the entry point.
    header.e_entry = header.e_entry - program.p_vaddr + address;
    program.p_vaddr = program.p_paddr = address;
    std::memcpy(&b[0], &header, sizeof header);
    std::memcpy(&b[header.e_phoff], &program, sizeof program);
}

// Starts each time from the intact halt fixture and applies one change, so the case's patch is the
// only reason for the file to be refused.
std::string patched(const TempDir& dir, const std::function<void(std::string&)>& patch) {
    std::string bytes = read_file(fixture("halt"));
    patch(bytes);
    const std::string path = dir.file("bad.elf");
    write_file(path, bytes);
    return path;
}

// Each case breaks a single property and expects the message for it. The header cut to 40 bytes is
// shorter than the 52 of an Elf32_Ehdr, and 0x9F000000 still lies in KSEG0, so only the RAM limit
// can refuse it.
const BadFileCase bad_file_cases[] = {
    {"missing", [](const TempDir& dir) { return dir.file("missing.elf"); }, "cannot open the file"},
    {"empty", [](const TempDir& dir) { return patched(dir, [](std::string& b) { b.clear(); }); },
     "truncated"},
    {"not_elf", [](const TempDir& dir) { return patched(dir, [](std::string& b) { b = "#!/bin/sh\necho hello\n"; }); },
     "not an ELF file"},
    {"truncated_header", [](const TempDir& dir) { return patched(dir, [](std::string& b) { b.resize(40); }); },
     "truncated"},
    {"truncated_segment",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { b.resize(0x1004); }); }, "truncated"},
    {"not_mips",
     [](const TempDir& dir) {
         // Changes one byte of a two-byte field. That is enough because the file is little-endian
         // and both machine numbers are below 256, so the high byte is zero before and after.
         return patched(dir, [](std::string& b) { b[offsetof(Elf32_Ehdr, e_machine)] = EM_X86_64; });
     },
     "not a MIPS ELF file"},
    {"big_endian",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { b[EI_DATA] = ELFDATA2MSB; }); },
     "not a little-endian"},
    {"elf64", [](const TempDir& dir) { return patched(dir, [](std::string& b) { b[EI_CLASS] = ELFCLASS64; }); },
     "not a 32-bit"},
    {"relocatable",
     [](const TempDir& dir) {
         return patched(dir, [](std::string& b) { b[offsetof(Elf32_Ehdr, e_type)] = ET_REL; });
     },
     "not an executable ELF file"},
    {"entry_outside_segment",
     [](const TempDir& dir) {
         return patched(dir, [](std::string& b) {
             const std::uint32_t entry = 0x80001000 + 0x100;  // the segment holds 16 bytes
             std::memcpy(&b[offsetof(Elf32_Ehdr, e_entry)], &entry, sizeof entry);
         });
     },
     "entry point 0x80001100 lies outside the loadable segment"},
    {"no_pt_load",
     [](const TempDir& dir) {
         return patched(dir, [](std::string& b) {
             Elf32_Ehdr header;
             std::memcpy(&header, b.data(), sizeof header);
             // Retypes every program header, so that no loadable one remains whatever their
             // number. p_type is the first field of Elf32_Phdr, which is why the copy goes to the
             // start of each entry.
             for (unsigned i = 0; i < header.e_phnum; ++i) {
                 const std::uint32_t note = PT_NOTE;
                 std::memcpy(&b[header.e_phoff + i * sizeof(Elf32_Phdr)], &note, sizeof note);
             }
         });
     },
     "no PT_LOAD segment"},
    {"segment_in_kuseg",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { set_segment_address(b, 0x00001000); }); },
     "segment address 0x00001000 is not in KSEG0 or KSEG1"},
    {"segment_in_kseg2",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { set_segment_address(b, 0xC0001000); }); },
     "segment address 0xc0001000 is not in KSEG0 or KSEG1"},
    {"segment_past_ram",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { set_segment_address(b, 0x9F000000); }); },
     "does not fit in RAM"},
    {"segment_not_word_aligned",
     [](const TempDir& dir) { return patched(dir, [](std::string& b) { set_segment_address(b, 0x80001002); }); },
     "load address 0x80001002 is not a multiple of 4"},
    {"a_folder", [](const TempDir& dir) { return dir.path().string(); }, "cannot read the file: it is a folder"},
};

class BoardRunBadFile : public ::testing::TestWithParam<BadFileCase> {};

// A file that cannot be loaded shares exit status 2 with bad usage, but the message starts with
// the program's name and the path. Nothing may reach stdout, since no guest code ran.
TEST_P(BoardRunBadFile, ExitsTwoNamingTheFile) {
    const BadFileCase& c = GetParam();
    TempDir dir;
    const std::string path = c.make(dir);
    const CliResult result = run_cli(dir, {path});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("board-run: " + path + ": ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardRunBadFile, ::testing::ValuesIn(bad_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class BoardRunUsage : public ::testing::TestWithParam<UsageCase> {};

// Usage errors must show both the specific reason and the usage text, in whatever order, so both
// are searched for anywhere in stderr.
TEST_P(BoardRunUsage, ExitsTwoWithUsage) {
    const UsageCase& c = GetParam();
    TempDir dir;
    const CliResult result = run_cli(dir, expand(c.args));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: board-run IMAGE.elf"), std::string::npos) << result.err;
}

// The limits are one past the largest value: 0x100000000 for a 32-bit word and
// 18446744073709551616, which is 2^64, for the count. Leading blanks and signs are listed because
// the strtoul family accepts them, also right after a stripped 0x.
const UsageCase usage_cases[] = {
    {"no_image", {}, "no image given"},
    {"unknown_option", {"@halt", "--frobnicate"}, "unknown option --frobnicate"},
    {"missing_value", {"@halt", "--load-address"}, "--load-address needs a value"},
    {"not_a_number", {"@halt", "--max-instructions", "lots"}, "not a number"},
    {"negative", {"@halt", "--max-instructions", "-5"}, "not a number"},
    {"hex_without_digits", {"@halt", "--load-address", "0x"}, "not a number"},
    {"word_too_big", {"@halt", "--load-address", "0x100000000"}, "not a number in range"},
    {"count_too_big", {"@halt", "--max-instructions", "18446744073709551616"},
     "--max-instructions: not a number in range: '18446744073709551616'"},
    {"leading_space", {"@halt", "--max-instructions", " 5"}, "--max-instructions: not a number: ' 5'"},
    {"leading_tab", {"@halt", "--max-instructions", "\t5"}, "--max-instructions: not a number: '\t5'"},
    {"leading_newline", {"@halt", "--max-instructions", "\n5"}, "--max-instructions: not a number: '\n5'"},
    {"trailing_space", {"@halt", "--max-instructions", "5 "}, "--max-instructions: not a number: '5 '"},
    {"plus_sign", {"@halt", "--max-instructions", "+5"}, "--max-instructions: not a number: '+5'"},
    {"hex_digits_without_0x", {"@halt", "--max-instructions", "5f"}, "--max-instructions: not a number: '5f'"},
    {"hex_with_a_sign", {"@halt", "--load-address", "0x+80001000"}, "--load-address: not a number: '0x+80001000'"},
    {"hex_with_a_tab", {"@halt", "--load-address", "0x\t80001000"}, "--load-address: not a number: '0x\t80001000'"},
    {"capital_0x", {"@halt", "--load-address", "0X80001000"}, "--load-address: not a number: '0X80001000'"},
    {"boot_arg_with_a_tab", {"@halt", "--boot-args", "1,\t2,3,4"}, "--boot-args: not a number: '\t2'"},
    {"boot_arg_with_a_sign", {"@halt", "--boot-args", "1,2,-3,4"}, "--boot-args: not a number: '-3'"},
    {"three_boot_args", {"@halt", "--boot-args", "1,2,3"}, "four numbers"},
    {"five_boot_args", {"@halt", "--boot-args", "1,2,3,4,5"}, "four numbers"},
    {"two_images", {"@halt", "@count"}, "more than one image"},
    {"load_address_not_a_word", {"@halt", "--load-address", "0x80001002"}, "--load-address: 0x80001002 is not a multiple of 4"},
    {"load_address_in_kuseg", {"@halt", "--load-address", "0x7ffff000"}, "--load-address: 0x7ffff000 is not"},
    {"load_address_in_kseg2", {"@halt", "--load-address", "0xc0000000"}, "--load-address: 0xc0000000 is not"},
};
INSTANTIATE_TEST_SUITE_P(Cases, BoardRunUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardRun, ReportFileCarriesTheOptions) {
    TempDir dir;
    const std::string report = dir.file("report.json");
    // Mixes hexadecimal and decimal on purpose: the plain 20 must come out as 0x00000014 below,
    // while 0x10 stays 0x00000010.
    const CliResult result = run_cli(dir, {fixture("halt"), "--boot-args", "0x10,20,0x30,0xFFFFFFFF",
                                           "--load-address", "0x80400000", "--report", report});
    EXPECT_EQ(result.status, 3) << result.err;
    const nlohmann::json j = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(j.at("outcome"), "halted");
    EXPECT_EQ(j.at("pc"), "0x80400008");
    EXPECT_EQ(j.at("registers").at("a0"), "0x00000010");
    EXPECT_EQ(j.at("registers").at("a1"), "0x00000014");
    EXPECT_EQ(j.at("registers").at("a2"), "0x00000030");
    EXPECT_EQ(j.at("registers").at("a3"), "0xffffffff");
    std::vector<std::string> names;
    // The whole folder is listed to show that writing the report leaves nothing else behind.
    // directory_iterator gives no fixed order, hence the sort before the comparison.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report.json", "stderr", "stdout"})) << "no temporary file left";
}

TEST(BoardRun, UnwritableReportIsAnError) {
    TempDir dir;
    // The parent folders do not exist, so the report cannot be created. The failure takes
    // precedence over the program's own outcome: halt alone would give status 3.
    const CliResult result = run_cli(dir, {fixture("halt"), "--report", dir.file("no/such/dir/report.json")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write the report"), std::string::npos) << result.err;
}

// ---- a real image: mkloader and the loader around a tiny kernel -------------------------

TEST(BoardWithMkloader, BootsARealImageToItsKernel) {
    TempDir dir;
    // Repeats the calculation of FakeLoader::kernel_bytes, which is protected and so out of reach
    // for a plain TEST. The cut-out kernel is handed to mkloader as an ordinary input file.
    const std::string kernel = [] {
        board::Board probe(fixture("fake_loader"));
        const std::uint32_t offset = *probe.symbol("stream_start") - link_base + 13;
        return segment_of(fixture("fake_loader")).substr(offset, fake_kernel_size);
    }();
    write_file(dir.file("kernel.bin"), kernel);
    const std::string image = dir.file("image.elf");
    // Both outputs of mkloader go into a log file, so that a failed build shows its reason in the
    // assertion message below.
    const std::string command = quoted(MKLOADER) + " --kernel " + quoted(dir.file("kernel.bin")) + " -o " +
                                quoted(image) + " >" + quoted(dir.file("mkloader.log")) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("mkloader.log"));

    board::Options options;
    options.run_kernel = true;
    options.boot_args = {0xA0, 0xA1, 0xA2, 0xA3};
    board::Board b(image, options);
    ASSERT_TRUE(b.has_symbols());
    const board::Report& r = b.run();
    ASSERT_EQ(r.outcome, Outcome::kernel) << r.fault << "\n" << r.console;
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.violations, 0u);
    // The loader's own messages come first and are not fixed here. The final K can only come from
    // the kernel, which proves that it ran after being unpacked and did not just pass the hash
    // check.
    EXPECT_TRUE(r.console.ends_with("K")) << r.console;
    EXPECT_EQ(r.kernel.size, fake_kernel_size);
    EXPECT_EQ(r.kernel.sha256, sha256_hex(kernel));
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(r.registers.gpr[board::reg::a0 + i], 0xA0 + i);
    }
    EXPECT_GT(r.console_printf_calls, 0u);
}

}  // namespace

namespace {

// A UART whose transmitter never empties holds the real loader at its first byte: it
// polls LSR for ever, stores nothing to THR, and the bound ends the run.
TEST(BoardRun, StuckUartHoldsTheLoaderBeforeItsFirstByte) {
    TempDir dir;
    const std::string report = dir.file("report.json");
    const CliResult result = run_cli(dir, {std::string(BUILD_DIR) + "/loader.elf", "--uart-stuck", "--max-instructions",
                                           "5000000", "--report", report});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_TRUE(result.err.starts_with("board: timeout at ")) << result.err;
    EXPECT_EQ(result.out, "");
    // The report must be written after a timeout too, not only after a run that reached its end.
    const nlohmann::json j = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(j.at("outcome"), "timeout");
    EXPECT_EQ(j.at("console_hex"), "");
    EXPECT_EQ(j.at("uart").at("thr_stores"), 0);
    // Tells a loader that is still polling from one that got stuck elsewhere or gave up on the
    // UART. With a bound of 5000000 instructions, 10000 loads is a loose lower limit that does not
    // depend on the length of the polling loop.
    EXPECT_GT(j.at("uart").at("lsr_loads").get<std::uint64_t>(), 10000u) << "still polling at the bound";
    EXPECT_EQ(j.at("guarded"), true);
    EXPECT_EQ(j.at("violations"), 0);
}

}  // namespace
