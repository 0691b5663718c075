// Corrupt images on the real instruction set: valid streams with one byte changed
// (header included), cut short or with bytes appended. Every boot must end in the
// kernel or halted with the refusal or data-error text on the line: never at the
// instruction bound, never in a CPU fault, never with an access the layout forbids.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "board/board.hpp"
#include "startup/layout.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace test_support;
using bytes = std::vector<std::uint8_t>;

const std::string banner =
    "\n\r\n\rBrisvel kernel loader for MIPS based SoC\n\r"
    "Self-relocating LZMA kernel loader, MIPS32r2 little-endian\n\r";
const std::string success_line = banner + "Decompressing kernel... done!\n\rStarting kernel at 80001000...\n\r\n\r";
const std::string refused_line = banner + "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
const std::string data_error_line = banner + "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";

constexpr std::uint32_t header_size = 13;
constexpr std::uint32_t size_offset = 5;

// Words from a small vocabulary: the shape of text, with long and short repeats.
bytes text_like(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ", "kernel ", "loader ", "stream ", "of ", "MIPS ", "board\n", "cache ",
                                        "line ", "0x80001000 ", "decoded ", "and ", "a ", "table "};
    std::mt19937 random(seed);
    bytes out;
    while (out.size() < size) {
        const char* word = words[random() % std::size(words)];
        out.insert(out.end(), word, word + std::strlen(word));
    }
    out.resize(size);
    return out;
}

// Text with incompressible chunks between.
bytes mixed(std::size_t size, std::uint32_t seed) {
    bytes out = text_like(size, seed);
    const bytes noise = random_bytes(size, seed + 1);
    for (std::size_t at = 0; at + 512 <= size; at += 2048) {
        std::copy(noise.begin() + at, noise.begin() + at + 512, out.begin() + at);
    }
    return out;
}

struct StreamCase {
    const char* name;
    std::function<bytes()> kernel;
    std::vector<std::string> flags;  // mkloader's
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

const StreamCase stream_cases[] = {
    {"random_1k", [] { return random_bytes(1024, 1); }, {}},
    {"text_8k_lc0_lp0_pb0", [] { return text_like(8192, 2); }, {"--lc", "0", "--lp", "0", "--pb", "0"}},
    {"zeros_20k_lc3_lp1_pb1", [] { return bytes(20480, 0); }, {"--lc", "3", "--lp", "1", "--pb", "1"}},
    {"mixed_12k_lc1_lp2_pb2", [] { return mixed(12288, 3); }, {"--lc", "1", "--lp", "2", "--pb", "2"}},
    {"text_3k_lc4_lp0_pb4", [] { return text_like(3000, 4); }, {"--lc", "4", "--lp", "0", "--pb", "4"}},
};

std::string describe(const board::Report& r) {
    std::string text = std::string(board::outcome_name(r.outcome)) + " at " + board::hex32(r.pc) + " after " +
                       std::to_string(r.instructions) + " instructions, " + std::to_string(r.violations) +
                       " violations";
    if (!r.first_violations.empty()) {
        const board::Violation& v = r.first_violations.front();
        text += " (first: " + v.kind + " of " + std::to_string(v.size) + " at " + board::hex32(v.address) + " by " +
                board::hex32(v.pc) + ")";
    }
    if (!r.fault.empty()) text += ", " + r.fault;
    return text;
}

struct Tally {
    unsigned kernel = 0, refused = 0, data_error = 0;
};

// One corrupt boot: an accepted end, nothing touched that the layout forbids.
void expect_accepted_end(const board::Report& r, const std::string& what, Tally& tally) {
    EXPECT_TRUE(r.guarded) << what;
    EXPECT_EQ(r.violations, 0u) << what << ": " << describe(r);
    if (r.outcome == board::Outcome::kernel && r.console == success_line) {
        ++tally.kernel;
    } else if (r.outcome == board::Outcome::halted && r.console == refused_line) {
        ++tally.refused;
    } else if (r.outcome == board::Outcome::halted && r.console == data_error_line) {
        ++tally.data_error;
    } else {
        ADD_FAILURE() << what << ": " << describe(r) << "\nconsole: " << r.console;
    }
}

class CorruptStream : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        img_ = make_kernel_image(dir_, GetParam().kernel(), GetParam().flags, "good");
        ASSERT_EQ(img_.build.exit_code, 0) << img_.build.err;
        board::Board b(img_.elf);
        const std::string& segment = b.segment();
        stream_offset_ = b.symbol_or_throw("stream_start") - layout::link_base;
        stream_.assign(segment.begin() + stream_offset_, segment.end());
        const board::Report& good = b.run();
        ASSERT_EQ(good.outcome, board::Outcome::kernel) << describe(good);
        ASSERT_EQ(good.violations, 0u) << describe(good);
        // Generous beside the good boot, but a decoder that never stops ends here and fails.
        options_.max_instructions = 4 * good.instructions + 20'000'000;
    }

    // Boots the good image with `patch` written over the stream's bytes from `at`.
    const board::Report& boot_patched(std::uint32_t at, const bytes& patch) {
        board_ = std::make_unique<board::Board>(img_.elf, options_);
        board_->write(board_->load_address() + stream_offset_ + at, patch.data(), patch.size());
        return board_->run();
    }

    temp_dir dir_;
    image img_;
    bytes stream_;
    std::uint32_t stream_offset_ = 0;
    board::Options options_;
    std::unique_ptr<board::Board> board_;
};

TEST_P(CorruptStream, OneByteChangedAnywhere) {
    std::mt19937 random(0xC0FFEE + stream_.size());
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t at = 0; at < header_size; ++at) offsets.push_back(at);  // every header byte
    for (int i = 0; i < 60; ++i) offsets.push_back(random() % stream_.size());
    Tally tally;
    for (std::uint32_t at : offsets) {
        const auto flipped = static_cast<std::uint8_t>(stream_[at] ^ (1 + random() % 255));
        const board::Report& r = boot_patched(at, {flipped});
        expect_accepted_end(r, "byte " + std::to_string(at) + " := " + std::to_string(flipped), tally);
    }
    EXPECT_GT(tally.data_error + tally.refused, 0u) << "no corruption was noticed: was any applied?";
}

// The largest size the header may give, over a stream that holds much less.
TEST_P(CorruptStream, HeaderSizeAtTheKernelAreaLimit) {
    bytes size(4);
    for (int i = 0; i < 4; ++i) size[i] = static_cast<std::uint8_t>(layout::kernel_area_limit >> (8 * i));
    Tally tally;
    expect_accepted_end(boot_patched(size_offset, size), "size 0x01fff000", tally);
    EXPECT_EQ(tally.data_error, 1u) << "the input runs out long before the size";
}

TEST_P(CorruptStream, CutShortOrWithBytesAppended) {
    struct Variant {
        std::string name;
        bytes stream;
    };
    std::vector<Variant> variants;
    // mkloader refuses a stream shorter than its header, so cuts start there.
    for (std::size_t length : {std::size_t{13}, std::size_t{14},
                               std::size_t{17}, std::size_t{18}, stream_.size() / 2, stream_.size() - 1}) {
        variants.push_back({"cut to " + std::to_string(length), bytes(stream_.begin(), stream_.begin() + length)});
    }
    for (std::size_t tail : {1, 16, 1000}) {
        bytes longer = stream_;
        const bytes extra = random_bytes(tail, static_cast<std::uint32_t>(tail));
        longer.insert(longer.end(), extra.begin(), extra.end());
        variants.push_back({std::to_string(tail) + " bytes appended", longer});
    }
    Tally tally;
    for (const Variant& v : variants) {
        temp_dir dir;
        const image img = make_stream_image(dir, v.stream);
        ASSERT_EQ(img.build.exit_code, 0) << v.name << ": " << img.build.err;
        board::Board b(img.elf, options_);
        expect_accepted_end(b.run(), v.name, tally);
    }
    EXPECT_EQ(tally.kernel, 3u) << "bytes behind the coded data are never read";
}

INSTANTIATE_TEST_SUITE_P(Streams, CorruptStream, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
