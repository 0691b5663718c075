// Whole boots of real images on the emulated board: the console bytes of each path, the
// number of console_printf calls, the registers and memory the kernel receives, and the
// cache maintenance over the kernel.
#include <gtest/gtest.h>
#include <lzma.h>

#include <array>

#include "board/board.hpp"
#include "startup/layout.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace test_support;

// The tests compare whole console strings, so wording and the line feed before carriage return
// must match the loader byte for byte. The three strings below are built from this one at
// start-up, in definition order, so it must stay above them.
const std::string banner =
    "\n\r\n\rBrisvel kernel loader for MIPS based SoC\n\r"
    "Self-relocating LZMA kernel loader, MIPS32r2 little-endian\n\r";
const std::string success_line = banner + "Decompressing kernel... done!\n\rStarting kernel at 80001000...\n\r\n\r";
const std::string refused_line = banner + "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
const std::string data_error_line = banner + "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";

// Builds the 13-byte LZMA header: the properties byte, the dictionary size 0x00200000 (2 MiB) in
// little-endian order, then the 64-bit output size, lowest byte first. Nothing is checked, so
// tests can pass values the loader must refuse.
std::vector<std::uint8_t> header_of(std::uint8_t properties, std::uint64_t size) {
    std::vector<std::uint8_t> h{properties, 0x00, 0x00, 0x20, 0x00};
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    return h;
}

// liblzma's alone encoder: the header records no size and the data end with the marker.
std::vector<std::uint8_t> stream_with_end_marker(const std::vector<std::uint8_t>& data) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&strm, &options), LZMA_OK);
    std::vector<std::uint8_t> out;
    // The output limit is the input size plus 1024 bytes, which leaves room for the header, the
    // end marker and the slight growth of data that does not compress.
    EXPECT_TRUE(lzma_run_to_end(strm, data, out, data.size() + 1024));
    return out;
}

// The stream that mkloader --kernel made for `kernel`, taken back out of the image.
std::vector<std::uint8_t> stream_of(const image& img) {
    board::Board b(img.elf);
    const std::string& seg = b.segment();
    // The symbol is a link-time address, so subtracting the link base turns it into an offset in
    // the segment. The stream is taken to run from there to the segment's end.
    const std::uint32_t at = b.symbol_or_throw("stream_start") - layout::link_base;
    return {seg.begin() + at, seg.end()};
}

// Keeps the events issued from code at or above the link base, in their original order. The
// success test relies on that order when it checks pairs by index.
std::vector<board::CacheEvent> loader_cache_events(const board::Report& r) {
    std::vector<board::CacheEvent> events;
    for (const auto& e : r.cache_events)
        if (e.pc >= layout::link_base) events.push_back(e);
    return events;
}

// Text for a failed check: kind, access size, target address and the program counter of the first
// violation, or an empty string if there was none.
std::string first_violation(const board::Report& r) {
    if (r.first_violations.empty()) return "";
    const board::Violation& v = r.first_violations.front();
    return v.kind + " of " + std::to_string(v.size) + " at " + board::hex32(v.address) + " by " + board::hex32(v.pc);
}

// Runs one image to its end in the constructor and makes the checks common to all paths, so each
// test starts with a finished report. The board stays alive in the object for later memory reads.
struct boot {
    board::Options options;
    std::unique_ptr<board::Board> b;
    board::CpuState at_main;
    const board::Report* r = nullptr;
    explicit boot(const image& img, board::Options o = {}) : options(o) {
        b = std::make_unique<board::Board>(img.elf, options);
        // The hook must be registered before run(). It saves the CPU state on reaching loader_run,
        // which lets a test compare registers at that point with those the kernel receives. It
        // captures this, so the object has to stay in place during the run.
        b->add_code_hook(b->symbol_or_throw("loader_run"),
                         [this](board::Board& bb, std::uint32_t) { at_main = bb.state(); });
        r = &b->run();
        EXPECT_TRUE(r->guarded);
        EXPECT_EQ(r->violations, 0u) << first_violation(*r);
    }
    std::uint32_t image_size() const { return static_cast<std::uint32_t>(b->segment().size()); }
};

// A failure path: the board halted with `line` on the console after `calls` messages,
// and the main routine maintained no cache line and entered nothing.
void expect_halted(const board::Report& r, const std::string& line, std::uint64_t calls, const char* name) {
    EXPECT_EQ(r.outcome, board::Outcome::halted) << name;
    EXPECT_EQ(r.console, line) << name;
    EXPECT_EQ(r.console_printf_calls, calls) << name;
    EXPECT_TRUE(loader_cache_events(r).empty()) << name;
}

class BootArguments : public ::testing::TestWithParam<std::array<std::uint32_t, 4>> {};

TEST_P(BootArguments, SuccessHandsTheKernelItsStateUntouched) {
    temp_dir dir;
    const auto kernel = random_bytes(70000, 21);
    const image img = make_kernel_image(dir, kernel);
    board::Options options;
    options.boot_args = GetParam();
    boot run(img, options);
    const board::Report& r = *run.r;

    // A fatal check: if the kernel was not reached, the register and memory checks below would
    // only add noise, so the test stops and shows the console.
    ASSERT_EQ(r.outcome, board::Outcome::kernel) << r.console;
    EXPECT_EQ(r.console, success_line);
    EXPECT_EQ(r.console_printf_calls, 5u);
    EXPECT_EQ(r.pc, layout::kernel_load_address);

    using namespace board::reg;
    const auto& g = r.registers.gpr;
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(g[a0 + i], GetParam()[i]) << "a" << i;
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(g[s0 + i], board::entry::s(i)) << "s" << i;
    EXPECT_EQ(g[fp], board::entry::fp);
    EXPECT_EQ(g[gp], board::entry::gp);
    EXPECT_EQ(g[k0], board::entry::k0);
    EXPECT_EQ(g[k1], board::entry::k1);
    EXPECT_EQ(g[ra], layout::load_address + layout::measure_label_offset);
    EXPECT_EQ(g[sp], layout::initial_stack_pointer(run.image_size()));
    EXPECT_EQ(g[t9], layout::kernel_load_address);
    // Compared with the value saved at loader_run rather than a constant, so the check holds
    // whatever start-up put in Status.
    EXPECT_EQ(r.registers.cp0.status, run.at_main.cp0.status) << "the main routine leaves Status alone";
    // The low five bits of Status are IE, EXL, ERL and the two-bit mode field. All zero means
    // kernel mode, outside any exception level, with interrupts disabled.
    EXPECT_EQ(r.registers.cp0.status & 0x1F, 0u) << "interrupts off";

    // The kernel area holds the kernel; the caches are maintained over each of its lines.
    EXPECT_EQ(run.b->read(layout::kernel_load_address, kernel.size()), std::string(kernel.begin(), kernel.end()));
    EXPECT_EQ(r.kernel.size, kernel.size());
    EXPECT_EQ(r.kernel_area_stores, kernel.size()) << "one store per output byte";
    EXPECT_EQ(r.kernel_area_wide_stores, 0u) << "every output byte is a byte store";
    const auto events = loader_cache_events(r);
    // Rounds up to whole 32-byte lines: 70000 bytes give 70031 / 32 = 2188 lines, hence 4376
    // events.
    const std::uint32_t lines = (kernel.size() + 31) / 32;
    ASSERT_EQ(events.size(), 2 * lines);
    for (std::uint32_t i = 0; i < lines; ++i) {
        // For each line the data cache is written back before the instruction cache is
        // invalidated. In the reverse order, an instruction fetch in between could refill the line
        // with stale memory.
        ASSERT_EQ(events[2 * i].kind, board::CacheKind::writeback_inv_d) << i;
        ASSERT_EQ(events[2 * i].address, layout::kernel_load_address + 32 * i) << i;
        ASSERT_EQ(events[2 * i + 1].kind, board::CacheKind::invalidate_i) << i;
        ASSERT_EQ(events[2 * i + 1].address, layout::kernel_load_address + 32 * i) << i;
    }
    EXPECT_EQ(r.cache.sync, 1u) << "start-up's SYNC only";

    // Every instruction up to the kernel belongs to one phase; each phase ran.
    const board::PhaseCounts& p = r.phases;
    // The sum must match exactly, so an instruction counted twice or in no phase fails here.
    EXPECT_EQ(p.startup + p.decoding + p.cache_maintenance + p.console + p.other, r.instructions_to_kernel);
    EXPECT_EQ(p.kernel, 0u);
    EXPECT_GT(p.startup, layout::copy_end(run.image_size()) - layout::link_base) << "a word copied per instruction at most";
    EXPECT_GT(p.decoding, kernel.size()) << "random data: at least one instruction per byte";
    // The bounds allow four to eight instructions per line, two of them the cache operations. For
    // 2188 lines that is 8752 to 17504.
    EXPECT_GE(p.cache_maintenance, 4 * lines);
    EXPECT_LE(p.cache_maintenance, 8 * lines);
    EXPECT_GT(p.console, 2 * success_line.size()) << "two LSR polls per byte";
    EXPECT_GT(p.other, 0u);

    // The stack stays within its 8 KiB and well under 512 bytes deep.
    const std::uint32_t top = layout::stack_top(run.image_size());
    EXPECT_GT(r.stack_low_water, layout::initial_stack_pointer(run.image_size()) - 512);
    // The upper bound proves the stack was really used: the lowest address touched lies at least
    // 16 bytes below the top.
    EXPECT_LE(r.stack_low_water, top - 16);
}

// The first two sets hold four equal values and cannot reveal swapped registers; the third has
// four different ones and can.
INSTANTIATE_TEST_SUITE_P(Sets, BootArguments,
                         ::testing::Values(std::array<std::uint32_t, 4>{0, 0, 0, 0},
                                           std::array<std::uint32_t, 4>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                           std::array<std::uint32_t, 4>{3, 0x87F00000, 0x87F00100, 0x12345678}));

// Long matches at long distances, word-aligned and not: the copies a compiler is most
// tempted to widen into word stores.
TEST(Boot, EveryOutputByteIsOneByteStore) {
    temp_dir dir;
    std::vector<std::uint8_t> kernel;
    const auto block = random_bytes(3000, 31);
    for (int round = 0; round < 40; ++round) {
        kernel.insert(kernel.end(), block.begin(), block.end());
        // Odd rounds add one byte, so the distance back to the previous copy of the block
        // alternates between 3000, a multiple of four, and 3001, which is not. The total is 40 *
        // 3000 + 20 = 120020 bytes.
        if (round % 2) kernel.push_back(static_cast<std::uint8_t>(round));
    }
    boot run(make_kernel_image(dir, kernel));
    const board::Report& r = *run.r;
    ASSERT_EQ(r.outcome, board::Outcome::kernel) << r.console;
    EXPECT_EQ(run.b->read(layout::kernel_load_address, kernel.size()), std::string(kernel.begin(), kernel.end()));
    EXPECT_EQ(r.kernel_area_stores, kernel.size());
    EXPECT_EQ(r.kernel_area_wide_stores, 0u);
}

TEST(Boot, RefusedHeadersPrintTheRefusalAndHalt) {
    struct refused_case {
        const char* name;
        std::uint8_t properties;
        std::uint64_t size;
    };
    // The properties byte encodes (pb * 5 + lp) * 9 + lc, so 225 is the first value out of range.
    // 0x5D is valid (lc 3, lp 0, pb 2), which leaves the size as the only cause of refusal in its
    // cases. The last size has 1000 in its low word, so a loader that ignored the high word would
    // accept it.
    const refused_case cases[] = {
        {"properties 225", 225, 1000},  {"properties 255", 255, 1000},
        {"size 0", 0x5D, 0},            {"size unknown", 0x5D, ~0ull},
        {"size over the kernel area", 0x5D, layout::kernel_area_limit + 1ull},
        {"size with high bits", 0x5D, (1ull << 32) | 1000},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        auto stream = header_of(c.properties, c.size);
        const auto coded = random_bytes(200, 5);
        stream.insert(stream.end(), coded.begin(), coded.end());
        boot run(make_stream_image(dir, stream));
        expect_halted(*run.r, refused_line, 4, c.name);
    }
}

// 224 = (4 * 5 + 4) * 9 + 8 is the highest valid properties byte, the neighbour of the refused
// 225.
TEST(Boot, PropertiesByte224IsAccepted) {
    temp_dir dir;
    auto stream = header_of(224, 1000);
    const auto coded = random_bytes(300, 9);
    stream.insert(stream.end(), coded.begin(), coded.end());
    boot run(make_stream_image(dir, stream));
    // Only the start of the console is compared. The coded bytes are random, so the test takes no
    // position on how decoding ends, just that the header got past the refusal.
    EXPECT_EQ(run.r->console.rfind(banner + "Decompressing kernel... ", 0), 0u) << run.r->console;
}

TEST(Boot, DataErrorsPrintTheFailureAndHalt) {
    temp_dir dir;
    const auto kernel = random_bytes(20000, 4);
    const auto full = stream_of(make_kernel_image(dir, kernel, {}, "good"));
    struct error_case {
        const char* name;
        std::vector<std::uint8_t> stream;
    };
    std::vector<error_case> cases;
    // Each stream keeps the full 13-byte header. The range decoder needs five bytes to initialise,
    // so 0, 1 and 4 coded bytes all end before the first symbol, 4 being one short.
    for (std::size_t coded : {0, 1, 4}) cases.push_back({"coded data short", {full.begin(), full.begin() + 13 + coded}});
    // Here decoding starts normally and runs out of input while the header still promises 20000
    // bytes.
    cases.push_back({"cut in the middle", {full.begin(), full.begin() + full.size() / 2}});
    // Coded bytes of 0xFF decode to a repeated match as the first symbol, which reaches
    // before the first byte.
    auto first_rep = header_of(0x5D, 1000);
    first_rep.insert(first_rep.end(), 64, 0xFF);
    cases.push_back({"distance beyond the output", first_rep});

    for (const auto& c : cases) {
        temp_dir d;
        boot run(make_stream_image(d, c.stream));
        expect_halted(*run.r, data_error_line, 6, c.name);
    }
}

TEST(Boot, CacheMaintenanceCoversEveryLineOfTheHeaderSize) {
    struct size_case {
        std::uint32_t size, lines;
    };
    // Sizes around a line boundary: (1 + 31) / 32 = 1, (32 + 31) / 32 = 1 and (33 + 31) / 32 = 2.
    // Rounding down would miss the first case, and always adding a line would fail the second.
    for (const auto& c : {size_case{1, 1}, size_case{32, 1}, size_case{33, 2}}) {
        temp_dir dir;
        const auto kernel = random_bytes(c.size, c.size);
        boot run(make_kernel_image(dir, kernel));
        const board::Report& r = *run.r;
        ASSERT_EQ(r.outcome, board::Outcome::kernel) << c.size;
        EXPECT_EQ(loader_cache_events(r).size(), 2 * c.lines) << c.size;
        // The highest address is the start of the last line, not its end: for 33 bytes it is the
        // load address plus 32.
        EXPECT_EQ(r.cache_loader.writeback_inv_d.high, layout::kernel_load_address + 32 * (c.lines - 1)) << c.size;
        EXPECT_EQ(run.b->read(layout::kernel_load_address, c.size), std::string(kernel.begin(), kernel.end()));
    }
}

TEST(Boot, EndMarkerBeforeTheHeaderSizeSucceedsAndMaintainsTheHeaderSize) {
    temp_dir dir;
    const auto kernel = random_bytes(3000, 8);
    auto stream = stream_with_end_marker(kernel);
    const std::uint32_t header_size = 5000;
    // Overwrites header bytes 5 to 12, the size field, and leaves the properties, dictionary size
    // and coded data as encoded. The stream now declares 5000 bytes but its marker ends it after
    // 3000.
    for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<std::uint8_t>(std::uint64_t{header_size} >> (8 * i));
    boot run(make_stream_image(dir, stream));
    const board::Report& r = *run.r;
    ASSERT_EQ(r.outcome, board::Outcome::kernel) << r.console;
    EXPECT_EQ(r.console, success_line);
    // 5000 bytes make 157 lines and 314 events; the 3000 bytes really written would make only 94
    // lines, so the count shows which size was used.
    EXPECT_EQ(loader_cache_events(r).size(), 2 * ((header_size + 31) / 32));
    EXPECT_EQ(run.b->read(layout::kernel_load_address, kernel.size()), std::string(kernel.begin(), kernel.end()));
}

TEST(Boot, ProbeKernelReportsWhatItReceived) {
    board::Options options;
    // With this set, the kernel's own output follows the loader's on the console, so the final
    // comparison covers both. The four arguments differ so that a swap would show in the printed
    // line.
    options.run_kernel = true;
    options.boot_args = {0x11, 0x22, 0x33, 0x44};
    board::Board b(build_dir() + "/loader.elf", options);
    const board::Report& r = b.run();
    EXPECT_EQ(r.outcome, board::Outcome::kernel);
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.violations, 0u) << first_violation(r);
    char line[160];
    std::snprintf(line, sizeof line,
                  "Probe kernel: a0=00000011 a1=00000022 a2=00000033 a3=00000044 sp=%08x t9=80001000 ra=80001044\n\r",
                  layout::initial_stack_pointer(static_cast<std::uint32_t>(b.segment().size())));
    EXPECT_EQ(r.console, success_line + line);
}

}  // namespace
