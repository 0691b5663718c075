// The boot itself, run from loader_run's frame: banner, stream header, decoding, cache
// maintenance over the kernel and the start message. Returns the kernel's entry address;
// every failure prints its messages and halts here.
#include <cstdint>

#include "console/console.hpp"
#include "console/halt.hpp"
#include "loader/bss.hpp"
#include "loader/cache.hpp"
#include "loader/lzma_decode.hpp"
#include "loader/stream_header.hpp"
#include "startup/layout.hpp"

extern "C" {
// Ends of the embedded stream, placed by the linker script.
extern const std::uint8_t stream_start[];
extern const std::uint8_t image_end[];
}

namespace {

// The messages, in the order of the read-only data, each 4-aligned.
#define LOADER_TEXT(name, order, text) \
    [[gnu::section(".rodata.msg." order)]] alignas(4) constexpr char name[] = text

LOADER_TEXT(banner_text, "02", "\n\nBrisvel kernel loader for MIPS based SoC\n");
LOADER_TEXT(banner_detail_text, "03", "Self-relocating LZMA kernel loader, MIPS32r2 little-endian\n");
LOADER_TEXT(properties_text, "04", "Incorrect LZMA stream properties!\n");
LOADER_TEXT(halted_text, "05", "\nSystem halted!\n");
LOADER_TEXT(decompressing_text, "06", "Decompressing kernel... ");
LOADER_TEXT(done_text, "07", "done!\n");
LOADER_TEXT(failed_text, "08", "failed, ");
LOADER_TEXT(data_error_text, "09", "data error!\n");
LOADER_TEXT(starting_text, "10", "Starting kernel at %08x...\n\n");

#undef LOADER_TEXT

// The second banner line is free text: one line, printed as a literal run of the format.
constexpr bool is_one_plain_line(const char* text, std::uint32_t length) {
    for (std::uint32_t i = 0; i + 1 < length; ++i)
        if (text[i] == '%' || text[i] == '\n') return false;
    return length >= 1 && text[length - 1] == '\n';
}
static_assert(is_one_plain_line(banner_detail_text, sizeof banner_detail_text - 1));
static_assert(sizeof banner_detail_text - 1 <= console::field_limit);

[[noreturn]] void halt_with(const char* message) {
    console_printf(message);
    console_printf(halted_text);
    console::halt();
}

}  // namespace

extern "C" std::uint32_t loader_boot() {
    console_printf(banner_text);
    console_printf(banner_detail_text);
    kernel_load_address = layout::kernel_load_address;

    if (stream_read_header(stream_start, static_cast<std::uint32_t>(image_end - stream_start)) ==
        header_result::refused)
        halt_with(properties_text);

    console_printf(decompressing_text);
    if (lzma_decode(stream_cursor, stream_remaining, stream_lc, stream_lp, stream_pb, kernel_size) !=
        decode_result::success) {
        console_printf(failed_text);
        halt_with(data_error_text);
    }
    console_printf(done_text);

    const std::uint32_t entry = kernel_load_address;
    cache::maintain_range(entry, kernel_size);
    console_printf(starting_text, entry);
    return entry;
}
