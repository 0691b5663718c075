// Cache operations by address on one 32-byte line; the only cache code outside start-up.
#pragma once

#include <cstdint>

namespace cache {

constexpr std::uint32_t line_size = 32;

// Hit_Writeback_Inv_D: the data-cache line holding `address` is written back if dirty,
// then invalidated.
inline void writeback_invalidate_data(std::uint32_t address) {
    asm volatile("cache 0x15, 0(%0)" : : "r"(address) : "memory");
}

// Hit_Invalidate_I: the instruction-cache line holding `address` is invalidated.
inline void invalidate_instruction(std::uint32_t address) {
    asm volatile("cache 0x10, 0(%0)" : : "r"(address) : "memory");
}

// Both operations on every line of [base, base + size), the last line included; size >= 1.
inline void maintain_range(std::uint32_t base, std::uint32_t size) {
    const std::uint32_t last = (base + size - 1) & ~(line_size - 1);
    for (std::uint32_t line = base & ~(line_size - 1);; line += line_size) {
        writeback_invalidate_data(line);
        invalidate_instruction(line);
        if (line == last) break;
    }
}

}  // namespace cache
