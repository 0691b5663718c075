// Link layout of the loader: the fixed addresses and sizes, and the rules that derive
// the figures that depend on the embedded stream's length. The linker script applies
// the same rules; mkloader, the board and the tests use these to check and report them.
#pragma once

#include <cstdint>

namespace layout {

constexpr std::uint32_t load_address = 0x80001000;         // where the boot loader places the image
constexpr std::uint32_t kernel_load_address = load_address;  // where the kernel is decoded and entered
constexpr std::uint32_t link_base = 0x82000000;             // run address of image offset 0
constexpr std::uint32_t kernel_area_limit = link_base - kernel_load_address;  // most bytes a kernel may hold

constexpr std::uint32_t measure_label_offset = 0x44;  // start-up's branch-and-link target
constexpr std::uint32_t startup_size = 0x100;         // 64 instructions

constexpr std::uint32_t cache_line = 32;
constexpr std::uint32_t reserved_size = 0x80000;  // copied behind the image, never read
constexpr std::uint32_t bss_words = 8;
constexpr std::uint32_t bss_size = bss_words * 4;
constexpr std::uint32_t stack_size = 0x2000;
constexpr std::uint32_t stack_pointer_gap = 16;  // start-up leaves sp this far below the top

constexpr std::uint32_t uart_base = 0xBE000C00;  // KSEG1 view of the UART at physical 0x1E000C00

// The probability table: the groups that every stream has, then 768 cells per literal coder.
constexpr std::uint32_t fixed_cells = 1846;
constexpr std::uint32_t literal_coder_cells = 0x300;

constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Figures of one image, all derived from the image's size.
constexpr std::uint32_t image_end(std::uint32_t image_size) { return link_base + image_size; }
constexpr std::uint32_t copy_end(std::uint32_t image_size) {
    return align_up(image_end(image_size), cache_line) + reserved_size;
}
constexpr std::uint32_t bss_start(std::uint32_t image_size) { return copy_end(image_size); }
constexpr std::uint32_t bss_end(std::uint32_t image_size) { return bss_start(image_size) + bss_size; }
constexpr std::uint32_t stack_top(std::uint32_t image_size) { return bss_end(image_size) + stack_size; }
constexpr std::uint32_t initial_stack_pointer(std::uint32_t image_size) {
    return stack_top(image_size) - stack_pointer_gap;
}
constexpr std::uint32_t probability_cells(std::uint32_t lc, std::uint32_t lp) {
    return fixed_cells + (literal_coder_cells << (lc + lp));
}
constexpr std::uint32_t probability_table_end(std::uint32_t image_size, std::uint32_t lc, std::uint32_t lp) {
    return stack_top(image_size) + 4 * probability_cells(lc, lp);
}

// The BSS words, in address order, as offsets from the BSS start.
namespace bss {
constexpr std::uint32_t stream_remaining = 0x00;
constexpr std::uint32_t stream_cursor = 0x04;
constexpr std::uint32_t stream_lc = 0x08;
constexpr std::uint32_t stream_lp = 0x0C;
constexpr std::uint32_t stream_pb = 0x10;
constexpr std::uint32_t probability_table = 0x14;
constexpr std::uint32_t kernel_size = 0x18;
constexpr std::uint32_t kernel_load_address = 0x1C;
static_assert(kernel_load_address + 4 == bss_size);
}  // namespace bss

// The reference image: 0x366454 bytes, lc 1, lp 2.
static_assert(copy_end(0x366454) == 0x823E6460);
static_assert(stack_top(0x366454) == 0x823E8480);
static_assert(initial_stack_pointer(0x366454) == 0x823E8470);
static_assert(probability_table_end(0x366454, 1, 2) == 0x823F0158);
static_assert(probability_table_end(0x366454, 8, 4) == 0x82FEA158);
static_assert(kernel_area_limit == 0x01FFF000);
static_assert(copy_end(0) % cache_line == 0 && reserved_size % cache_line == 0);

}  // namespace layout
