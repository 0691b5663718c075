// Start-up on the emulated board: the processor set-up, the copy to the link base and the
// cache maintenance over it (only when loaded elsewhere), the BSS clear, the stack and the
// registers that reach loader_run, for several load addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.hpp"
#include "startup/layout.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace test_support;

// An image whose size is a multiple of 4, so that it can end exactly at the link base.
struct startup_image {
    temp_dir dir;
    image img;
    std::uint32_t size = 0;
    startup_image() {
        const auto kernel = random_bytes(1500, 11);
        img = make_kernel_image(dir, kernel, {}, "probe");
        board::Board b(img.elf);
        size = static_cast<std::uint32_t>(b.segment().size());
        if (size % 4 != 0) {
            // Pad the stream: bytes behind the coded data are never read.
            const std::string seg = b.segment();
            const std::uint32_t stream_offset = b.symbol_or_throw("stream_start") - layout::link_base;
            std::vector<std::uint8_t> stream(seg.begin() + stream_offset, seg.end());
            stream.resize(stream.size() + (4 - size % 4), 0);
            img = make_stream_image(dir, stream, "padded");
            size = static_cast<std::uint32_t>(board::Board(img.elf).segment().size());
        }
    }
};

const startup_image& shared_image() {
    static startup_image image;
    return image;
}

// What loader_run finds at its first instruction.
struct at_loader_run {
    bool reached = false;
    board::CpuState state;
    std::string copy_area;
    std::string bss;
};

struct load_case {
    const char* name;
    std::uint32_t load_address;  // 0: the highest whose image ends at the link base
};

class StartupLoad : public ::testing::TestWithParam<load_case> {};

TEST_P(StartupLoad, CopiesMaintainsClearsAndEntersTheMainRoutine) {
    const startup_image& si = shared_image();
    const std::uint32_t size = si.size;
    const std::uint32_t load = GetParam().load_address ? GetParam().load_address : layout::link_base - size;
    ASSERT_EQ(load % 4, 0u);
    const std::uint32_t copy_end = layout::copy_end(size);
    const std::uint32_t copy_size = copy_end - layout::link_base;
    const bool moves = load != layout::link_base;

    board::Options options;
    options.load_address = load;
    options.ram_size = 128u << 20;
    board::Board b(si.img.elf, options);
    ASSERT_EQ(b.symbol_or_throw("copy_end"), copy_end);

    // Whatever follows the loaded image is copied too; the BSS holds garbage at entry.
    std::string behind(copy_size - size, '\0');
    for (std::size_t i = 0; i < behind.size(); ++i) behind[i] = static_cast<char>(i * 7 + 3);
    if (moves) b.write(load + size, behind);
    b.fill(layout::bss_start(size), layout::bss_size + 4, 0xA5);
    b.fill(layout::initial_stack_pointer(size), 16, 0x5A);

    at_loader_run seen;
    b.add_code_hook(b.symbol_or_throw("loader_run"), [&](board::Board& bb, std::uint32_t) {
        if (seen.reached) return;
        seen.reached = true;
        seen.state = bb.state();
        seen.copy_area = bb.read(layout::link_base, copy_size);
        seen.bss = bb.read(layout::bss_start(size), layout::bss_size + 4);
    });
    const board::Report& r = b.run();
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.violations, 0u);
    ASSERT_TRUE(seen.reached) << board::outcome_name(r.outcome);

    // The copy area: the image, then the bytes behind it (when the image moved).
    EXPECT_TRUE(seen.copy_area.compare(0, size, b.segment()) == 0);
    if (moves && (load & 0x1FFFFFFF) + size < (layout::link_base & 0x1FFFFFFF)) {
        EXPECT_TRUE(seen.copy_area.compare(size, std::string::npos, behind) == 0);
    } else if (moves) {
        // The bytes behind an image that ends at the link base are the copy's own first
        // words, written before they are read: the image repeats.
        for (std::uint32_t j = size; j < copy_size; ++j)
            ASSERT_EQ(seen.copy_area[j], seen.copy_area[j - size]) << j;
    }

    // Cache maintenance by start-up: every line of the copy area, data before
    // instruction, ascending, then one SYNC; nothing at all at the link base.
    std::vector<board::CacheEvent> startup_events;
    for (const auto& e : r.cache_events)
        if (e.pc - load < layout::startup_size) startup_events.push_back(e);
    if (moves) {
        const std::uint32_t lines = copy_size / layout::cache_line;
        ASSERT_EQ(startup_events.size(), 2 * lines + 1);
        for (std::uint32_t i = 0; i < lines; ++i) {
            const std::uint32_t line = layout::link_base + i * layout::cache_line;
            ASSERT_EQ(startup_events[2 * i].kind, board::CacheKind::writeback_inv_d) << i;
            ASSERT_EQ(startup_events[2 * i].address, line) << i;
            ASSERT_EQ(startup_events[2 * i + 1].kind, board::CacheKind::invalidate_i) << i;
            ASSERT_EQ(startup_events[2 * i + 1].address, line) << i;
        }
        EXPECT_EQ(startup_events.back().kind, board::CacheKind::sync);
    } else {
        EXPECT_TRUE(startup_events.empty());
    }

    // BSS cleared, the word behind it and the 16 bytes below the stack top untouched.
    EXPECT_EQ(seen.bss, std::string(layout::bss_size, '\0') + std::string(4, '\xA5'));
    EXPECT_EQ(b.read(layout::initial_stack_pointer(size), 16), std::string(16, '\x5A'));

    const auto& g = seen.state.gpr;
    using namespace board::reg;
    EXPECT_EQ(g[sp], layout::initial_stack_pointer(size));
    EXPECT_EQ(g[ra], load + layout::measure_label_offset);
    EXPECT_EQ(seen.state.pc, b.symbol_or_throw("loader_run"));
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(g[a0 + i], board::entry::default_boot_args[i]) << "a" << i;
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(g[s0 + i], board::entry::s(i)) << "s" << i;
    EXPECT_EQ(g[fp], board::entry::fp);
    EXPECT_EQ(g[gp], board::entry::gp);
    EXPECT_EQ(g[k0], board::entry::k0);
    EXPECT_EQ(g[k1], board::entry::k1);
    EXPECT_EQ(seen.state.cp0.status & 0x1F, 0u) << "interrupts off, kernel mode";
    EXPECT_EQ(seen.state.cp0.cause, 0u);
    EXPECT_EQ(seen.state.cp0.compare, 0u);
    EXPECT_EQ(seen.state.cp0.watchlo, 0u);
    EXPECT_EQ(seen.state.cp0.watchhi, 0u);
}

INSTANTIATE_TEST_SUITE_P(LoadAddresses, StartupLoad,
                         ::testing::Values(load_case{"FileLoadAddress", 0x80001000},
                                           load_case{"LinkBase", 0x82000000},
                                           load_case{"Uncached", 0xA0001000},
                                           load_case{"EndingAtTheLinkBase", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy end depends on the image; this case is set up apart from the table above.
TEST(StartupLoadAtCopyEnd, CopiesAnImageThatStartsAtTheCopyEnd) {
    const startup_image& si = shared_image();
    const std::uint32_t load = layout::copy_end(si.size);
    board::Options options;
    options.load_address = load;
    options.ram_size = 128u << 20;
    board::Board b(si.img.elf, options);
    std::string copy;
    b.add_code_hook(b.symbol_or_throw("loader_run"), [&](board::Board& bb, std::uint32_t) {
        if (copy.empty()) copy = bb.read(layout::link_base, si.size);
    });
    const auto& r = b.run();
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.violations, 0u);
    EXPECT_EQ(copy, b.segment());
    EXPECT_EQ(r.outcome, board::Outcome::kernel);
}

// Status: CU0 set and the five mode bits cleared, every other bit kept. The emulated CPU
// masks bits it does not implement, so the value is read from the register at the write.
TEST(StartupProcessor, StatusWriteSetsCu0AndClearsTheModeBits) {
    const startup_image& si = shared_image();
    struct status_case {
        std::uint32_t before, written;
    };
    const status_case cases[] = {{0x00400004, 0x10400000}, {0xFFFFFFFF, 0xFFFFFFE0}, {0x00000000, 0x10000000}};
    for (const auto& c : cases) {
        board::Board b(si.img.elf);
        const std::uint32_t entry = b.entry_point();
        std::optional<std::uint32_t> written;
        // Instruction 4 reads Status into t0; instruction 9 writes t0 back.
        b.add_code_hook(entry + 4 * 4, [&](board::Board& bb, std::uint32_t) { bb.set_reg(board::reg::t0, c.before); });
        b.add_code_hook(entry + 8 * 4, [&](board::Board& bb, std::uint32_t) {
            if (!written) written = bb.reg(board::reg::t0);
        });
        EXPECT_EQ(b.run().violations, 0u) << std::hex << c.before;
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, c.written) << std::hex << c.before;
    }
}

// The coprocessor-0 writes, in program order: WatchLo, WatchHi, Cause, Status, Count,
// Compare, the hazard barriers between them, and no other coprocessor-0 write.
TEST(StartupProcessor, CoprocessorWritesComeInTheirOrder) {
    const startup_image& si = shared_image();
    board::Board b(si.img.elf);
    const std::string& seg = b.segment();
    auto word = [&](std::uint32_t index) {
        std::uint32_t w;
        std::memcpy(&w, seg.data() + 4 * index, 4);
        return w;
    };
    constexpr std::uint32_t mtc0 = 0x40800000, ehb = 0x000000C0;
    auto mtc0_of = [](unsigned rt, unsigned rd) { return mtc0 | rt << 16 | rd << 11; };
    EXPECT_EQ(word(0), mtc0_of(0, 18));  // WatchLo := 0
    EXPECT_EQ(word(1), mtc0_of(0, 19));  // WatchHi := 0
    EXPECT_EQ(word(2), mtc0_of(0, 13));  // Cause := 0
    EXPECT_EQ(word(8), mtc0_of(board::reg::t0, 12));  // Status
    EXPECT_EQ(word(9), ehb);
    EXPECT_EQ(word(10), mtc0_of(0, 9));   // Count := 0
    EXPECT_EQ(word(11), mtc0_of(0, 11));  // Compare := 0
    EXPECT_EQ(word(12), ehb);
    unsigned writes = 0;
    for (std::uint32_t i = 0; i < layout::startup_size / 4; ++i)
        if ((word(i) & 0xFFE00000) == mtc0) ++writes;
    EXPECT_EQ(writes, 6u);
    // The branch-and-link lands on the measuring label, the 18th instruction.
    EXPECT_EQ(b.symbol_or_throw("measure_label"), layout::link_base + layout::measure_label_offset);
    EXPECT_EQ(b.symbol_or_throw("startup_end"), layout::link_base + layout::startup_size);
}

}  // namespace
