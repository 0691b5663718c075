// The boot console's interface: one byte to the UART, one chunk to the line (LF sent as
// LF CR), the print engine lp_Print, its variadic front console_printf and the number
// formatter. Every byte the loader prints goes lp_Print -> console_write -> uart_put_char.
#pragma once

#include <cstdint>

namespace console {

// One argument word of lp_Print. The target's words are 32 bits wide, the width of its
// pointers; a host build widens them to its pointer width so that an 's' word can carry
// a host address. Numbers and characters use only the low 32 bits.
using arg_word = std::uintptr_t;
#if defined(__mips__)
static_assert(sizeof(arg_word) == 4, "the target's argument words are 32 bits");
#endif

// Longest literal run and longest formatted field; also the size of the work buffer.
constexpr std::int32_t field_limit = 256;

// The context value lp_Print hands to console_write; console_write never reads it.
constexpr std::uint32_t write_context = 0;

}  // namespace console

extern "C" {

// Sends one byte: waits for the transmitter to empty, stores the byte sign-extended into
// the transmit holding register, and waits for the transmitter to empty again.
void uart_put_char(std::int8_t character);

// Sends chunk[0 .. length-1], each LF followed by a CR. Sends nothing for a length of 0
// or less and for the one-byte NUL chunk (length 1, byte 0), whose byte alone is read.
void console_write(std::uint32_t context, const char* chunk, std::int32_t length);

// Prints a format through console_write, taking one word from `arguments` for each of
// the conversions b o O d D u U x X c s. Halts after "fatal error in lp_Print!" when a
// literal run or a field would exceed console::field_limit bytes.
void lp_Print(const char* format, const console::arg_word* arguments);

// lp_Print over the variadic words, which follow the format as 32-bit words.
void console_printf(const char* format, ...);

// Builds one number field at buffer[0 ..] and returns its length: the digits of `value`
// in `base` (2, 8, 10 or 16), '-' when `negative`, padded to `field_width`.
std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base, std::uint32_t negative,
                           std::int32_t field_width, std::uint32_t left_adjust, char pad,
                           std::uint32_t upper_case);
}
