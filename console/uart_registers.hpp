// The UART as the console uses it: the two 16550 registers it touches, the one status
// bit it tests, and the only two device accesses of the loader. The MT7621 UART has
// 32-bit registers 4 bytes apart, reached through the uncached window (KSEG1).
#pragma once

#include <cstdint>

#include "startup/layout.hpp"

namespace uart {

constexpr std::uint32_t register_stride = 4;

// Register numbers.
constexpr std::uint32_t THR = 0;  // transmit holding register (write)
constexpr std::uint32_t LSR = 5;  // line status register (read)

// LSR bits: only TEMT (holding register and shift register both empty) is tested.
constexpr std::uint32_t LSR_TEMT = 0x40;

constexpr std::uint32_t register_address(std::uint32_t number) {
    return layout::uart_base + number * register_stride;
}
static_assert(register_address(THR) == 0xBE000C00);
static_assert(register_address(LSR) == 0xBE000C14);

// NOTE: every access must reach the device, in program order: volatile 32-bit only.
inline std::uint32_t read_register(std::uint32_t number) {
    return *reinterpret_cast<volatile std::uint32_t*>(static_cast<std::uintptr_t>(register_address(number)));
}

inline void write_register(std::uint32_t number, std::uint32_t value) {
    *reinterpret_cast<volatile std::uint32_t*>(static_cast<std::uintptr_t>(register_address(number))) = value;
}

}  // namespace uart
